/*
 * Turns impact findings into an answer: it reads a node's path and symbol out of the graph, orders
 * and trims the impacted items, attaches module names and writes the result as JSON. Items pass
 * through group, which merges duplicates, applies the caps and buckets the rest by directory, with
 * rank_before deciding what survives. name_modules then works on those finished groups, so it has
 * to run after group. The to_json for a whole Impact nests the ones for Changed and Impacted, and
 * the private writers append to a string their caller owns. No state is kept between calls.
 */
#include "impact/records.h"

#include <algorithm>
#include <compare>
#include <map>

#include "json/write.h"

namespace calvorine_index::impact {
namespace json = calvorine_core::json;

namespace {

// A path without a slash and one whose last slash is its first character both map to ".":
// "a/b/c.rs" gives "a/b", while "c.rs" and "/c.rs" give ".".
std::string parent_dir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ".";
  return path.substr(0, slash);
}

void write_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) json::write_string(out, *s);
  else out += "null";
}

// An absent symbol becomes a JSON null, so the key its caller has already written still gets a
// value.
void write_symbol(std::string& out, const std::optional<SymbolRef>& s) {
  if (!s) {
    out += "null";
    return;
  }
  out += '{';
  // The last argument is false for the first key of an object and true for later ones, so putting
  // a new member in front means changing this call too.
  json::write_key(out, "name", false);
  json::write_string(out, s->name);
  json::write_key(out, "kind", true);
  json::write_string(out, s->kind);
  json::write_key(out, "line", true);
  json::write_u64(out, s->line);
  json::write_key(out, "endLine", true);
  json::write_u64(out, s->end_line);
  out += '}';
}

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

}  // namespace

// A node with no definition yields its path and no symbol, which is how a whole-file item is
// represented.
std::pair<std::string, std::optional<SymbolRef>> describe(const graph::SymbolGraph& g, graph::NodeIndex node) {
  const auto& n = g.node(node);
  const auto* d = n.definition();
  if (!d) return {n.path(), std::nullopt};
  return {d->path, SymbolRef{d->name, d->kind, d->span.start_line, d->span.end_line}};
}

// The path comes from the node itself in both cases, and only the name depends on there being a
// definition.
Step step(const graph::SymbolGraph& g, graph::NodeIndex node) {
  const auto& n = g.node(node);
  const auto* d = n.definition();
  return Step{n.path(), d ? std::optional<std::string>(d->name) : std::nullopt};
}

bool rank_before(const Impacted& a, const Impacted& b) {
  // The operands are swapped so that higher confidence comes first. strong_order is a total order
  // over doubles, NaN included, which the sorts need to stay well defined.
  if (auto c = std::strong_order(b.confidence, a.confidence); c != 0) return c < 0;
  if (a.depth != b.depth) return a.depth < b.depth;
  if (a.path != b.path) return a.path < b.path;
  // Two symbols that start on the same line compare as equal here, and the stable sorts in group
  // then keep their incoming order.
  if (a.symbol.has_value() != b.symbol.has_value()) return !a.symbol.has_value();
  if (a.symbol && b.symbol) return a.symbol->line < b.symbol->line;
  return false;
}

// Merges duplicates, ranks items within each file and files against each other, cuts both by the
// caps, then ranks the survivors together and splits them by directory. Empty input gives no
// groups and a count of zero.
std::pair<std::vector<ImpactGroup>, std::size_t> group(std::vector<Impacted> items, const ImpactOptions& options) {
  using Key = std::tuple<std::string, bool, std::string, std::uint64_t>;
  std::map<Key, std::size_t> seen;
  std::vector<Impacted> distinct;
  for (auto& item : items) {
    Key key{item.path, item.symbol.has_value(), item.symbol ? item.symbol->name : "", item.symbol ? item.symbol->line : 0};
    auto [it, fresh] = seen.emplace(key, distinct.size());
    // A stronger duplicate replaces the whole record, its reach and via included, but stays in the
    // slot of the first one. At equal confidence the first one stays.
    if (fresh) distinct.push_back(std::move(item));
    else if (item.confidence > distinct[it->second].confidence) distinct[it->second] = std::move(item);
  }
  // Counted after merging, so duplicates are not reported as truncated.
  const std::size_t total = distinct.size();

  struct File {
    std::vector<Impacted> items;
    double score = 0;
  };
  std::map<std::string, File> by_path;
  for (auto& item : distinct) by_path[item.path].items.push_back(std::move(item));
  std::vector<File> files;
  files.reserve(by_path.size());
  for (auto& [path, f] : by_path) {
    std::stable_sort(f.items.begin(), f.items.end(), rank_before);
    // Combines the confidences as if they were independent chances: 0.5 and 0.4 give a miss of 0.5
    // * 0.6 = 0.3 and a score of 0.7. The clamp stops a value outside 0 to 1 from flipping the
    // sign. Items that the per-file cap drops later still count toward the score.
    double miss = 1.0;
    for (const auto& i : f.items) miss *= 1.0 - std::clamp(i.confidence, 0.0, 1.0);
    f.score = 1.0 - miss;
    files.push_back(std::move(f));
  }
  std::stable_sort(files.begin(), files.end(), [](const File& x, const File& y) {
    if (auto c = std::strong_order(y.score, x.score); c != 0) return c < 0;
    // front() needs a non-empty list, which holds because a path enters by_path only together with
    // an item.
    return rank_before(x.items.front(), y.items.front());
  });
  if (files.size() > options.file_cap) files.resize(options.file_cap);
  std::vector<Impacted> kept;
  for (auto& f : files) {
    if (f.items.size() > options.per_file_cap) f.items.resize(options.per_file_cap);
    for (auto& i : f.items) kept.push_back(std::move(i));
  }
  // The list is still ordered file by file, so it is ranked again across files before grouping.
  std::stable_sort(kept.begin(), kept.end(), rank_before);
  const std::size_t truncated = total - kept.size();

  std::vector<ImpactGroup> groups;
  std::map<std::string, std::size_t> group_of;
  // Groups appear in the order their directories are first met, so the directory of the best item
  // leads and items inside a group stay ranked.
  for (auto& item : kept) {
    std::string dir = parent_dir(item.path);
    auto [it, fresh] = group_of.emplace(dir, groups.size());
    if (fresh) groups.push_back(ImpactGroup{dir, {}});
    groups[it->second].items.push_back(std::move(item));
  }
  return {std::move(groups), truncated};
}

// Overwrites the module of each item, and a path that belongs to no module ends with none.
void name_modules(const modules::Modules& modules, std::vector<Changed>& changed, std::vector<ImpactGroup>& groups) {
  auto name = [&](const std::string& path) -> std::optional<std::string> {
    const auto* m = modules.of(path);
    if (!m) return std::nullopt;
    return m->name;
  };
  for (auto& c : changed) c.module = name(c.path);
  for (auto& g : groups) {
    for (auto& i : g.items) i.module = name(i.path);
  }
}

std::string to_json(const Changed& c) {
  std::string out = "{";
  json::write_key(out, "path", false);
  json::write_string(out, c.path);
  json::write_key(out, "change", true);
  json::write_string(out, change_name(c.change));
  json::write_key(out, "symbol", true);
  write_symbol(out, c.symbol);
  json::write_key(out, "analyzed", true);
  write_bool(out, c.analyzed);
  json::write_key(out, "test", true);
  write_bool(out, c.test);
  json::write_key(out, "tested", true);
  write_bool(out, c.tested);
  json::write_key(out, "module", true);
  write_opt_string(out, c.module);
  out += '}';
  return out;
}

std::string to_json(const Impacted& i) {
  std::string out = "{";
  json::write_key(out, "path", false);
  json::write_string(out, i.path);
  json::write_key(out, "symbol", true);
  write_symbol(out, i.symbol);
  json::write_key(out, "reach", true);
  out += '{';
  json::write_key(out, "kind", false);
  // Only rules and co-changes carry extra members. There is no default case, so a new kind needs
  // its own case or the "kind" key is left without a value.
  switch (i.reach.kind) {
    case Reach::Kind::Caller: json::write_string(out, "caller"); break;
    case Reach::Kind::Test: json::write_string(out, "test"); break;
    case Reach::Kind::Rule:
      json::write_string(out, "rule");
      json::write_key(out, "rule", true);
      json::write_string(out, i.reach.rule);
      json::write_key(out, "edge", true);
      json::write_string(out, i.reach.edge);
      break;
    case Reach::Kind::CoChange:
      json::write_string(out, "coChange");
      json::write_key(out, "support", true);
      json::write_u64(out, i.reach.support);
      break;
  }
  out += '}';
  json::write_key(out, "confidence", true);
  json::write_f64(out, i.confidence);
  json::write_key(out, "depth", true);
  json::write_u64(out, i.depth);
  json::write_key(out, "test", true);
  write_bool(out, i.test);
  json::write_key(out, "via", true);
  out += '[';
  // Steps are written in stored order, and one without a name gets a null.
  for (std::size_t k = 0; k < i.via.size(); ++k) {
    if (k) out += ',';
    out += '{';
    json::write_key(out, "path", false);
    json::write_string(out, i.via[k].path);
    json::write_key(out, "name", true);
    write_opt_string(out, i.via[k].name);
    out += '}';
  }
  out += ']';
  json::write_key(out, "module", true);
  write_opt_string(out, i.module);
  out += '}';
  return out;
}

std::string to_json(const Impact& impact) {
  std::string out = "{";
  json::write_key(out, "base", false);
  json::write_string(out, impact.base);
  json::write_key(out, "head", true);
  json::write_string(out, impact.head);
  json::write_key(out, "changed", true);
  out += '[';
  for (std::size_t k = 0; k < impact.changed.size(); ++k) {
    if (k) out += ',';
    out += to_json(impact.changed[k]);
  }
  out += ']';
  json::write_key(out, "groups", true);
  out += '[';
  for (std::size_t k = 0; k < impact.groups.size(); ++k) {
    if (k) out += ',';
    out += '{';
    json::write_key(out, "dir", false);
    json::write_string(out, impact.groups[k].dir);
    json::write_key(out, "items", true);
    out += '[';
    for (std::size_t j = 0; j < impact.groups[k].items.size(); ++j) {
      if (j) out += ',';
      out += to_json(impact.groups[k].items[j]);
    }
    out += "]}";
  }
  out += ']';
  json::write_key(out, "truncated", true);
  json::write_u64(out, impact.truncated);
  json::write_key(out, "parsed", true);
  json::write_u64(out, impact.parsed);
  json::write_key(out, "millis", true);
  json::write_u64(out, impact.millis);
  json::write_key(out, "problems", true);
  out += '[';
  for (std::size_t k = 0; k < impact.problems.size(); ++k) {
    if (k) out += ',';
    json::write_string(out, impact.problems[k]);
  }
  out += ']';
  json::write_key(out, "modules", true);
  out += '[';
  for (std::size_t k = 0; k < impact.modules.size(); ++k) {
    if (k) out += ',';
    // A module summary supplies its own JSON text, which is inserted as it is.
    out += impact.modules[k].json();
  }
  out += "]}";
  return out;
}

}  // namespace calvorine_index::impact
