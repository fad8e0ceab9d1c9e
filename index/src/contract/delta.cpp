/*
 * Works out which contract items differ between two revisions and which users of them in the base
 * revision the change leaves untouched. Each changed file is read at both revisions, its shapes
 * are paired and compared, and the differing pairs become items. Items that had a base shape are
 * then looked up in the base graph, whose incoming edges lead to callers, tests and rules. One
 * blob reader, the file listings, the queries and the texts of using files are shared within a
 * run. Sorting comes last, because items and their base shapes are matched by index until then.
 */
#include "contract/delta.h"

#include <algorithm>
#include <chrono>
#include <compare>
#include <map>
#include <memory>
#include <unordered_map>

#include "contract/queries.h"
#include "facade/repo_graph.h"
#include "git_reads/git.h"
#include "impact/between.h"
#include "json/write.h"
#include "text/utf8.h"
#include "util/text.h"

namespace calvorine_index::contract {

namespace {

namespace json = calvorine_core::json;
namespace util = calvorine_core::util;

void write_opt(std::string& out, const std::optional<std::string>& s) {
  if (s) json::write_string(out, *s);
  else out += "null";
}

// Decides what may not stand next to a name in contains_word(); letters beyond ASCII count too, so
// a name inside a longer accented word is no match.
bool word_or_underscore(std::int32_t c) {
  return c == '_' || (c >= '0' && c <= '9') || util::is_alphabetic(c);
}

// The code point that ends just before byte `at` (none at the start).
std::optional<std::int32_t> before(std::string_view text, std::size_t at) {
  if (at == 0) return std::nullopt;
  // UTF-8 continuation bytes have the top bits 10, so the loop steps back over them to the lead
  // byte, at most four bytes in all. For a two-byte letter ending at byte 2 it starts at 1 and
  // stops at 0.
  std::size_t i = at - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80 && at - i < 4) --i;
  return util::next_code_point(text, i);
}

// The blobs of a revision's files, listed once per query and revision.
struct Listings {
  const Index& index;
  std::map<std::string, std::unordered_map<std::string, std::string>> by_revision;
  // The returned pointer stays good while other revisions are added, since std::map does not move
  // its elements. A failed listing is not stored, so the next call tries again.
  Result<const std::unordered_map<std::string, std::string>*> of(const std::string& revision) {
    auto it = by_revision.find(revision);
    if (it == by_revision.end()) {
      auto listed = git::ls_tree(index.repo(), revision);
      if (!listed) return std::unexpected(Error(listed.error()));
      std::unordered_map<std::string, std::string> blobs;
      for (auto& e : *listed) blobs.emplace(std::move(e.path), std::move(e.blob));
      it = by_revision.emplace(revision, std::move(blobs)).first;
    }
    return &it->second;
  }
};

// The bytes of a file at a revision through the one blob reader; none when it is missing.
Result<std::optional<std::string>> blob_at(git::BlobReader& reader, Listings& listings, const std::string& revision,
                                           const std::string& path) {
  auto blobs = listings.of(revision);
  if (!blobs) return std::unexpected(blobs.error());
  auto it = (*blobs)->find(path);
  // A path the revision does not have is an empty value, not an error, so callers can tell absence
  // from a failed read.
  if (it == (*blobs)->end()) return std::optional<std::string>{};
  auto bytes = reader.read(it->second);
  if (!bytes) return std::unexpected(Error(bytes.error()));
  return std::move(bytes->bytes);
}

// An empty list covers the cases with no shapes to offer: an unknown language, a missing or
// oversized file, no extraction or no contract query. Only failed reads become errors and end the
// whole delta. Symbols and captures must come from the same revision and path, since shapes()
// takes them together with one text.
Result<std::vector<Shape>> file_shapes(const Index& index, Queries& queries, git::BlobReader& reader,
                                       Listings& listings, const std::string& revision, const std::string& path) {
  auto l = language::of_path(path);
  if (!l) return std::vector<Shape>{};
  auto bytes = blob_at(reader, listings, revision, path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes || (*bytes)->size() > kSizeLimit) return std::vector<Shape>{};
  auto extracted = index.file(revision, path);
  if (!extracted) return std::unexpected(extracted.error());
  if (!*extracted) return std::vector<Shape>{};
  const ContractQuery* q = queries.of(*l);
  if (!q) return std::vector<Shape>{};
  auto captures = capture(*q, queries.parser(*l), **bytes);
  return shapes(**bytes, (*extracted)->symbols, captures);
}

// Lines are base lines, counted from 1, with the last one included; without a last line the place
// is a whole file, and one hunk is enough.
bool touched(const impact::ChangeSet& set, const std::string& path, std::uint64_t first, std::optional<std::uint64_t> last) {
  for (const auto& f : set.files) {
    if (f.path != path) continue;
    if (f.status == 'D') return true;
    if (!last) return !f.hunks.empty();
    for (const auto& h : f.hunks) {
      if (h.old_lines == 0 ? (first <= h.old_start && h.old_start < *last)
                           : (h.old_start <= *last && first < h.old_start + h.old_lines)) {
        return true;
      }
    }
    return false;
  }
  return false;
}

// Returns lines first to last, joined by single newlines with carriage returns dropped, so
// counting newlines in the result gives a line offset. From a, b, c the range 2 to 3 gives b and
// c. An unread text gives an empty body, and a last line past the end is clipped.
std::string body_of(const std::optional<std::string>& text, std::uint64_t first, std::optional<std::uint64_t> last) {
  if (!text) return {};
  std::vector<std::string_view> lines;
  std::string_view t(*text);
  for (std::size_t i = 0; i < t.size();) {
    auto nl = t.find('\n', i);
    if (nl == std::string_view::npos) nl = t.size();
    std::string_view l = t.substr(i, nl - i);
    if (l.ends_with('\r')) l.remove_suffix(1);
    lines.push_back(l);
    i = nl + 1;
  }
  std::size_t from = first == 0 ? 0 : first - 1;
  std::size_t to = last ? std::min<std::size_t>(*last, lines.size()) : lines.size();
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// The untouched places of one item with its base shape, at most kUntouchedCap, and how many more.
std::pair<std::vector<Untouched>, std::size_t> untouched_of(const ContractItem& item, const Shape& s, const RepoGraph& rg,
                                                            const impact::ChangeSet& set, git::BlobReader& reader,
                                                            Listings& listings,
                                                            std::unordered_map<std::string, std::optional<std::string>>& texts) {
  using Tag = graph::EdgeKind::Tag;
  // The graph must be of the base revision: the node is found by the base shape's name and start
  // byte, and a graph of another revision could have moved that byte. Without a node there are no
  // places to report.
  const auto& g = rg.graph;
  const std::string& base_path = item.old_path ? *item.old_path : item.path;
  std::optional<graph::NodeIndex> node;
  for (auto ix : g.definitions_in(base_path)) {
    const auto* d = g.definition_of(ix);
    if (d && d->name == s.name && d->span.start_byte == s.start) {
      node = ix;
      break;
    }
  }
  if (!node) return {};
  const bool variants = std::any_of(s.members.begin(), s.members.end(), [](const ShapeMember& m) { return m.kind == "variant"; });
  std::map<std::pair<std::string, std::uint64_t>, Untouched> found;
  for (auto e = g.graph.first_in(*node); e != graph::DiGraph::kEnd; e = g.graph.edge(e).next_in) {
    const auto& rec = g.graph.edge(e);
    const auto tag = rec.weight.kind.tag;
    // Only these three edge kinds map to a reach below; a new one admitted here would be written
    // as a rule unless that choice is extended too.
    if (tag != Tag::Reference && tag != Tag::Test && tag != Tag::Rule) continue;
    if (rec.weight.confidence < 0.1) continue;
    const auto& place = g.node(rec.from);
    const auto* d = place.definition();
    const std::string& path = place.path();
    const std::uint64_t first = d ? d->span.start_line : 1;
    const std::optional<std::uint64_t> last = d ? std::optional<std::uint64_t>(d->span.end_line) : std::nullopt;
    // Uses inside the item's own lines, such as a type that refers to itself, are not users of it.
    // A whole-file place has no last line and so passes this check.
    if (path == base_path && first >= s.line && last && *last <= s.end_line) continue;
    if (touched(set, path, first, last)) continue;
    // The cache is shared by all items of the run, and an unreadable file is stored as an empty
    // value, so it is not tried again for each edge.
    auto text = texts.find(path);
    if (text == texts.end()) {
      std::optional<std::string> read;
      // Best effort: a file that cannot be read only loses its line and branch marks.
      if (auto bytes = blob_at(reader, listings, set.base, path); bytes && *bytes) read = text::lossy_utf8(**bytes);
      text = texts.emplace(path, std::move(read)).first;
    }
    const std::string body = body_of(text->second, first, last);
    std::uint64_t line = first;
    if (auto at = contains_word(body, s.name)) line += static_cast<std::uint64_t>(std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(*at), '\n'));
    auto l = language::of_path(path);
    // Branch marks are sought only when the base shape has variants, as a case analysis matters
    // only for those.
    const bool branches = variants && l && branches_on(body, s.name, *l);
    UntouchedReach reach = tag == Tag::Reference ? UntouchedReach::Caller : tag == Tag::Test ? UntouchedReach::Test : UntouchedReach::Rule;
    Untouched u{path, line, d ? std::optional(d->name) : std::nullopt, d ? std::optional(d->kind) : std::nullopt, reach, branches,
                rec.weight.confidence};
    // Several edges from one place become one entry, the most confident, and the first one on a
    // tie. The entry takes its reach from that edge as well.
    auto [it, fresh] = found.try_emplace({path, first}, u);
    if (!fresh && u.confidence > it->second.confidence) it->second = std::move(u);
  }
  std::vector<Untouched> out;
  for (auto& [_, u] : found) out.push_back(std::move(u));
  // Places that branch on the item come first, so the cap below drops them last; then higher
  // confidence, path and line. std::strong_order gives doubles a total order, which the sort needs
  // even for a NaN.
  std::stable_sort(out.begin(), out.end(), [](const Untouched& a, const Untouched& b) {
    if (a.branches != b.branches) return a.branches;
    if (auto c = std::strong_order(b.confidence, a.confidence); c != 0) return c < 0;
    if (a.path != b.path) return a.path < b.path;
    return a.line < b.line;
  });
  // The surplus is counted before the list is cut; afterwards the size would no longer tell.
  std::size_t more = out.size() > kUntouchedCap ? out.size() - kUntouchedCap : 0;
  if (more) out.resize(kUntouchedCap);
  return {std::move(out), more};
}

}  // namespace

// Returns the byte offset of the first mention with no word character on either side. Looking for
// Id in "userId Id", the hit at 4 follows an r and is passed over, and the search goes on from 6
// and returns 7.
std::optional<std::size_t> contains_word(std::string_view text, std::string_view word) {
  for (std::size_t from = 0; from <= text.size();) {
    auto at = text.find(word, from);
    if (at == std::string_view::npos) return std::nullopt;
    auto prev = before(text, at);
    std::size_t after = at + word.size();
    std::optional<std::int32_t> next;
    if (after < text.size()) {
      std::size_t i = after;
      next = util::next_code_point(text, i);
    }
    if ((prev && word_or_underscore(*prev)) || (next && word_or_underscore(*next))) {
      from = after;
      continue;
    }
    return at;
  }
  return std::nullopt;
}

// A hint from text search, not a parse: the switch and the tested property need not belong
// together. The patterns are compared with normalized text, so they must be spelled the way
// normalize() leaves spaces. TypeScript is judged by a test on kind, type or tag, whatever the
// name; Rust also needs the name followed by two colons.
bool branches_on(std::string_view text, std::string_view name, language::Language language) {
  const std::string t = normalize(text);
  auto has = [&](const std::string& s) { return t.find(s) != std::string::npos; };
  switch (language) {
    case language::Language::TypeScript:
    case language::Language::Tsx:
      for (const char* word : {"kind", "type", "tag"}) {
        const std::string p = std::string(".") + word;
        if (has(p + "===") || has(p + "!==") || has(p + "==") || has(p + "!=") || (has("switch(") && has(p + ")"))) return true;
      }
      return false;
    case language::Language::Rust:
      return (has("match ") || has("if let ") || has("matches!")) && has(std::string(name) + "::");
    default:
      return false;
  }
}

// The key order is fixed by the order of these calls, and the flag of write_key is false for the
// first key only. An unnamed whole-file place has null for name and kind.
std::string to_json(const Untouched& u) {
  std::string out = "{";
  json::write_key(out, "path", false);
  json::write_string(out, u.path);
  json::write_key(out, "line", true);
  json::write_u64(out, u.line);
  json::write_key(out, "name", true);
  write_opt(out, u.name);
  json::write_key(out, "kind", true);
  write_opt(out, u.kind);
  json::write_key(out, "reach", true);
  json::write_string(out, u.reach == UntouchedReach::Caller ? "caller" : u.reach == UntouchedReach::Test ? "test" : "rule");
  json::write_key(out, "branches", true);
  out += u.branches ? "true" : "false";
  json::write_key(out, "confidence", true);
  json::write_f64(out, u.confidence);
  out += '}';
  return out;
}

// An added item has null for before and a removed one null for after. The untouchedMore count
// tells a reader that the untouched list was cut.
std::string to_json(const ContractItem& i) {
  std::string out = "{";
  json::write_key(out, "path", false);
  json::write_string(out, i.path);
  json::write_key(out, "oldPath", true);
  write_opt(out, i.old_path);
  json::write_key(out, "name", true);
  json::write_string(out, i.name);
  json::write_key(out, "kind", true);
  json::write_string(out, i.kind);
  json::write_key(out, "visibility", true);
  json::write_string(out, visibility_json(i.visibility));
  json::write_key(out, "change", true);
  json::write_string(out, change_json(i.change));
  json::write_key(out, "line", true);
  json::write_u64(out, i.line);
  json::write_key(out, "before", true);
  write_opt(out, i.before);
  json::write_key(out, "after", true);
  write_opt(out, i.after);
  json::write_key(out, "members", true);
  out += '[';
  for (std::size_t k = 0; k < i.members.size(); ++k) {
    if (k) out += ',';
    out += to_json(i.members[k]);
  }
  out += ']';
  json::write_key(out, "untouched", true);
  out += '[';
  for (std::size_t k = 0; k < i.untouched.size(); ++k) {
    if (k) out += ',';
    out += to_json(i.untouched[k]);
  }
  out += ']';
  json::write_key(out, "untouchedMore", true);
  json::write_u64(out, i.untouched_more);
  out += '}';
  return out;
}

std::string to_json(const ContractDelta& d) {
  std::string out = "{";
  json::write_key(out, "base", false);
  json::write_string(out, d.base);
  json::write_key(out, "head", true);
  json::write_string(out, d.head);
  json::write_key(out, "items", true);
  out += '[';
  for (std::size_t k = 0; k < d.items.size(); ++k) {
    if (k) out += ',';
    out += to_json(d.items[k]);
  }
  out += ']';
  json::write_key(out, "millis", true);
  json::write_u64(out, d.millis);
  json::write_key(out, "problems", true);
  out += '[';
  for (std::size_t k = 0; k < d.problems.size(); ++k) {
    if (k) out += ',';
    json::write_string(out, d.problems[k]);
  }
  out += "]}";
  return out;
}

// The null graph lets the delta build the base graph itself, and only if some item needs it.
Result<ContractDelta> contract_delta(const Index& index, const std::string& base, const std::string& head) {
  auto set = impact::between(index.repo(), base, head);
  if (!set) return std::unexpected(set.error());
  return contract_delta_in(index, *set, nullptr);
}

// A graph passed in must be that of set.base and is only borrowed. A failure to list, read or
// build ends the run with its error, while problems noted by the graph are carried along in the
// result.
Result<ContractDelta> contract_delta_in(const Index& index, const impact::ChangeSet& set, const RepoGraph* base_graph) {
  const auto start = std::chrono::steady_clock::now();
  auto reader = git::BlobReader::start(index.repo());
  if (!reader) return std::unexpected(Error(reader.error()));
  Queries queries{index, {}, {}};
  Listings listings{index, {}};
  ContractDelta delta{set.base, set.head, {}, 0, {}};
  std::vector<std::optional<Shape>> base_shapes;  // beside delta.items
  for (const auto& f : set.files) {
    auto l = language::of_path(f.path);
    if (!l || !index.analyzers().contains(*l) || !queries.of(*l)) continue;
    // A renamed file is read under its old path at the base, or its shapes would all look added.
    const std::string& base_path = f.old_path ? *f.old_path : f.path;
    std::vector<Shape> before, after;
    // An added file has no base side and a deleted one no head side; the empty list then makes
    // pair() report each shape as added or removed.
    if (f.status != 'A') {
      auto s = file_shapes(index, queries, *reader, listings, set.base, base_path);
      if (!s) return std::unexpected(s.error());
      before = std::move(*s);
    }
    if (f.status != 'D') {
      auto s = file_shapes(index, queries, *reader, listings, set.head, f.path);
      if (!s) return std::unexpected(s.error());
      after = std::move(*s);
    }
    for (auto& [b, h] : pair(std::move(before), std::move(after))) {
      ContractItem item;
      item.old_path = f.old_path;
      // Name, kind, visibility and line describe the head shape when there is one, so only a
      // removed item carries base lines and the base path.
      const Shape& id = h ? *h : *b;
      item.path = h ? f.path : base_path;
      item.name = id.name;
      item.kind = id.kind;
      item.visibility = id.visibility;
      item.line = id.name_line;
      if (b && h) {
        auto cmp = compare(*b, *h);
        // Equal contracts leave no item, so a file with only body edits adds nothing.
        if (!cmp) continue;
        item.change = cmp->first;
        item.members = std::move(cmp->second);
      } else {
        item.change = h ? ContractChange::Added : ContractChange::Removed;
      }
      if (b) item.before = b->text;
      if (h) item.after = h->text;
      delta.items.push_back(std::move(item));
      // Pushed together with the item so that both lists keep the same index; adding to one alone
      // would give later items the wrong base shape.
      base_shapes.push_back(std::move(b));
    }
  }
  // The graph is fetched only if an item existed before, since new items have no earlier users. A
  // change that only adds items skips that work.
  bool needs_callers = false;
  for (std::size_t i = 0; i < delta.items.size(); ++i) {
    needs_callers |= delta.items[i].change != ContractChange::Added && base_shapes[i].has_value();
  }
  if (needs_callers) {
    std::optional<RepoGraph> built;
    const RepoGraph* rg = base_graph;
    if (!rg) {
      auto g = index.graph(set.base);
      if (!g) return std::unexpected(g.error());
      // Keeps a graph built here alive for the loop below, which reads it through the plain
      // pointer.
      built.emplace(std::move(*g));
      rg = &*built;
    }
    delta.problems.insert(delta.problems.end(), rg->problems.begin(), rg->problems.end());
    std::unordered_map<std::string, std::optional<std::string>> texts;
    for (std::size_t i = 0; i < delta.items.size(); ++i) {
      auto& item = delta.items[i];
      if (item.change == ContractChange::Added || !base_shapes[i]) continue;
      auto [list, more] = untouched_of(item, *base_shapes[i], *rg, set, *reader, listings, texts);
      item.untouched = std::move(list);
      item.untouched_more = more;
    }
  }
  // Must follow the loop above, which still matches base shapes to items by index.
  std::stable_sort(delta.items.begin(), delta.items.end(), [](const ContractItem& a, const ContractItem& b) {
    if (a.path != b.path) return a.path < b.path;
    if (a.line != b.line) return a.line < b.line;
    return a.name < b.name;
  });
  delta.millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return delta;
}

}  // namespace calvorine_index::contract
