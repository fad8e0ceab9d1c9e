/*
 * Writes the model's records as nested JSON and answers lookups on symbol graphs. Types maps a
 * definition to the data type around it, and its edges method sends both ends of each accepted
 * edge through that mapping to total the counts. Node indexes belong to the graph they came from,
 * so one must pass through twin before it is used with another graph.
 */
#include "data_model/data_model.h"

#include <algorithm>

#include "json/write.h"

namespace calvorine_index::data_model {
namespace json = calvorine_core::json;

namespace {

bool is_type_kind(const std::string& k) { return k == "type" || k == "class" || k == "interface"; }
bool is_member_kind(const std::string& k) { return k == "field" || k == "variant"; }

void write_opt_u32(std::string& out, const std::optional<std::uint32_t>& v) {
  if (v) json::write_u64(out, *v);
  else out += "null";
}

}  // namespace

// The flag given to write_key is false for an object's first key and true for later ones, so a key
// moved to or from the front needs its flag changed.
std::string to_json(const ModelLine& l) {
  std::string out = "{";
  json::write_key(out, "mark", false);
  json::write_string(out, std::string_view(&l.mark, 1));
  json::write_key(out, "text", true);
  json::write_string(out, l.text);
  json::write_key(out, "line", true);
  write_opt_u32(out, l.line);
  json::write_key(out, "old", true);
  write_opt_u32(out, l.old);
  out += '}';
  return out;
}

std::string to_json(const ModelType& t) {
  std::string out = "{";
  json::write_key(out, "id", false);
  json::write_string(out, t.id);
  json::write_key(out, "path", true);
  json::write_string(out, t.path);
  json::write_key(out, "name", true);
  json::write_string(out, t.name);
  json::write_key(out, "kind", true);
  json::write_string(out, t.kind);
  json::write_key(out, "line", true);
  json::write_u64(out, t.line);
  json::write_key(out, "endLine", true);
  json::write_u64(out, t.end_line);
  json::write_key(out, "module", true);
  json::write_string(out, t.module);
  json::write_key(out, "test", true);
  out += t.test ? "true" : "false";
  json::write_key(out, "status", true);
  json::write_string(out, t.status);
  json::write_key(out, "added", true);
  json::write_u64(out, t.added);
  json::write_key(out, "removed", true);
  json::write_u64(out, t.removed);
  json::write_key(out, "lines", true);
  out += '[';
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    if (i) out += ',';
    out += to_json(t.lines[i]);
  }
  out += ']';
  json::write_key(out, "clipped", true);
  json::write_u64(out, t.clipped);
  json::write_key(out, "hidden", true);
  json::write_u64(out, t.hidden);
  out += '}';
  return out;
}

std::string to_json(const ModelEdge& e) {
  std::string out = "{";
  json::write_key(out, "from", false);
  json::write_string(out, e.from);
  json::write_key(out, "to", true);
  json::write_string(out, e.to);
  json::write_key(out, "count", true);
  json::write_u64(out, e.count);
  json::write_key(out, "status", true);
  json::write_string(out, e.status);
  out += '}';
  return out;
}

std::string to_json(const DataModel& m) {
  std::string out = "{";
  json::write_key(out, "base", false);
  json::write_string(out, m.base);
  json::write_key(out, "head", true);
  json::write_string(out, m.head);
  json::write_key(out, "types", true);
  out += '[';
  for (std::size_t i = 0; i < m.types.size(); ++i) {
    if (i) out += ',';
    out += to_json(m.types[i]);
  }
  out += ']';
  json::write_key(out, "edges", true);
  out += '[';
  for (std::size_t i = 0; i < m.edges.size(); ++i) {
    if (i) out += ',';
    out += to_json(m.edges[i]);
  }
  out += "]}";
  return out;
}

std::optional<graph::NodeIndex> Types::of(graph::NodeIndex node) {
  // A stored none is a hit as well, so a node's file is scanned once; the memo holds only while
  // the graph stays unchanged.
  if (auto it = memo_.find(node); it != memo_.end()) return it->second;
  std::optional<graph::NodeIndex> answer;
  const auto* d = g_.definition_of(node);
  if (d && (is_type_kind(d->kind) || is_member_kind(d->kind))) {
    std::size_t best_size = 0;
    for (auto c : g_.definitions_in(d->path)) {
      const auto* cd = g_.definition_of(c);
      if (!cd || !is_type_kind(cd->kind)) continue;
      if (cd->span.start_line > d->span.start_line || d->span.end_line > cd->span.end_line) continue;
      std::size_t size = cd->span.end_byte - cd->span.start_byte;
      // The outermost wins; on equal spans the later one in the file's list.
      if (!answer || size >= best_size) {
        answer = c;
        best_size = size;
      }
    }
  }
  memo_.emplace(node, answer);
  return answer;
}

// Edges of fields and variants count for their type: two fields of A that refer to B with counts 2
// and 3 give {A, B} a total of 5. An end without a data type, such as a function, drops the edge.
std::map<std::pair<graph::NodeIndex, graph::NodeIndex>, std::uint32_t> Types::edges() {
  using Tag = graph::EdgeKind::Tag;
  std::map<std::pair<graph::NodeIndex, graph::NodeIndex>, std::uint32_t> out;
  for (std::size_t e = 0; e < g_.graph.edge_count(); ++e) {
    const auto& rec = g_.graph.edge(static_cast<std::uint32_t>(e));
    const auto& w = rec.weight;
    if (w.kind.tag != Tag::Reference && w.kind.tag != Tag::Test) continue;
    if (w.kind.via == graph::Resolution::Unscoped || w.confidence < 0.5) continue;
    auto from = of(rec.from);
    auto to = of(rec.to);
    if (!from || !to || *from == *to) continue;
    out[{*from, *to}] += w.kind.count;
  }
  return out;
}

std::optional<graph::NodeIndex> twin(const graph::SymbolGraph& a, graph::NodeIndex node, const graph::SymbolGraph& b,
                                     const std::string& path, std::optional<std::uint64_t> hint) {
  const auto* d = a.definition_of(node);
  if (!d) return std::nullopt;
  const std::uint64_t target = hint ? *hint : d->span.start_line;
  std::optional<graph::NodeIndex> best;
  std::uint64_t best_distance = 0;
  for (auto c : b.definition(path, d->name)) {
    const auto* cd = b.definition_of(c);
    if (!cd || cd->kind != d->kind) continue;
    std::uint64_t start = cd->span.start_line;
    std::uint64_t distance = start > target ? start - target : target - start;
    if (!best || distance < best_distance) {
      best = c;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<graph::NodeIndex> nearest(const std::map<graph::NodeIndex, std::uint32_t>& counts) {
  std::vector<std::pair<graph::NodeIndex, std::uint32_t>> entries(counts.begin(), counts.end());
  // The map yields nodes in ascending order and the stable sort keeps that order among equal
  // counts: {1: 2, 4: 5, 7: 2} gives 4, 1, 7.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  std::vector<graph::NodeIndex> out;
  out.reserve(entries.size());
  for (const auto& [n, _] : entries) out.push_back(n);
  return out;
}

// A list that fits is returned whole, however far its lines are from a change. With 200 lines and
// one change at index 20, indexes 0 to 7 and 17 to 23 stay: 15 lines, and a count of 185. With 200
// changed lines the first 160 stay and the count is 40.
std::pair<std::vector<ModelLine>, std::uint32_t> cap(std::vector<ModelLine> lines) {
  if (lines.size() <= kLineCap) return {std::move(lines), 0};
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].mark != ' ') changed.push_back(i);
  }
  const std::size_t given = lines.size();
  std::size_t kept = 0;
  std::size_t next_changed = 0;  // the first noted position not more than 3 behind i
  for (std::size_t i = 0; i < given && kept < kLineCap; ++i) {
    while (next_changed < changed.size() && changed[next_changed] + 3 < i) ++next_changed;
    bool near = next_changed < changed.size() && changed[next_changed] <= i + 3;
    if (i < 8 || near) {
      // Kept lines move down in place; kept never passes i, so no unread line is overwritten.
      if (kept != i) lines[kept] = std::move(lines[i]);
      ++kept;
    }
  }
  lines.resize(kept);
  return {std::move(lines), static_cast<std::uint32_t>(given - kept)};
}

// Passes on a null from definition_of, which callers must test for.
const graph::Definition* symbol(const graph::SymbolGraph& g, graph::NodeIndex node) { return g.definition_of(node); }

}  // namespace calvorine_index::data_model
