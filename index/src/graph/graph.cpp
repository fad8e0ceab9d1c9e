/*
 * Builds and queries a graph whose nodes are files and definitions and whose edges carry a kind
 * and a confidence. DiGraph appends nodes and edges and threads each edge into two linked lists,
 * one per endpoint, which SymbolGraph walks to list neighbours and co-changed files. Other lookups
 * go through maps keyed by path or node, which must be filled before they return results.
 * Enclosing is built from one file's definitions and answers repeated byte-range lookups without
 * rescanning them. Several results hold pointers into the graph, so they must not outlive it or be
 * kept across changes to it.
 */
#include "graph/graph.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "graph/span_nesting.h"

namespace calvorine_index::graph {

std::string_view resolution_name(Resolution r) {
  switch (r) {
    case Resolution::Local: return "local";
    case Resolution::Imported: return "imported";
    case Resolution::Scoped: return "scoped";
    case Resolution::Unscoped: return "unscoped";
  }
  // Reached only when the value is none of the four enumerators, for example after a cast from a
  // bad integer.
  return "";
}

std::string_view resolution_wording(Resolution r) {
  switch (r) {
    case Resolution::Local: return "same file";
    case Resolution::Imported: return "imported";
    case Resolution::Scoped: return "in scope";
    case Resolution::Unscoped: return "by name only";
  }
  return "";
}

// The base falls as the link gets weaker, from 0.95 for the same file to 0.5 for a match by name
// alone, so results can be ranked across tiers.
double tier_base(Resolution r) {
  switch (r) {
    case Resolution::Local: return 0.95;
    case Resolution::Imported: return 0.9;
    case Resolution::Scoped: return 0.7;
    case Resolution::Unscoped: return 0.5;
  }
  return 0;
}

namespace {
// The accessors below return references, so a null label needs a string that outlives the call; a
// temporary would dangle.
const std::string kNoText;
}
const std::string& EdgeKind::rule() const { return label ? label->rule : kNoText; }
const std::string& EdgeKind::edge() const { return label ? label->edge : kNoText; }
const std::string& EdgeKind::key() const { return label ? label->key : kNoText; }

std::string_view EdgeKind::text() const {
  switch (tag) {
    case Tag::Reference: return "reference";
    case Tag::Test: return "test";
    case Tag::Rule: return "rule";
    // Tags without a fixed word, such as CoChange, give an empty view.
    default: return "";
  }
}

Family family_of(language::Language language) {
  // Indexed by the enumerator's numeric value, so the entries must stay in the order of Language,
  // and a new language needs an entry here. Two languages share the TypeScript family.
  static constexpr Family kTable[4] = {Family::Rust, Family::TypeScript, Family::TypeScript, Family::Clojure};
  return kTable[static_cast<std::size_t>(language)];
}

// Gives the share of x's commits that are also in the shared count, so the result depends on
// direction. With 4 shared commits, a file with 10 commits gets 0.4 while its partner with 5 gets
// 0.8. An unknown path or a zero count gives 0, which also avoids dividing by zero.
double CoChangeStats::confidence(const std::string& x, const std::string&, std::uint32_t shared) const {
  auto it = commits.find(x);
  if (it == commits.end() || it->second == 0) return 0;
  return static_cast<double>(shared) / static_cast<double>(it->second);
}

NodeIndex DiGraph::add_node(Node n) {
  // The last index stands for "no node"; running into it is a fault of the caller.
  if (nodes_.size() >= kNoNode) std::abort();
  nodes_.push_back(NodeRecord{std::move(n)});
  return static_cast<NodeIndex>(nodes_.size() - 1);
}

std::uint32_t DiGraph::add_edge(NodeIndex from, NodeIndex to, Edge e) {
  // kEnd terminates the edge lists, so no real edge may be given that index.
  if (edges_.size() >= kEnd) std::abort();
  auto ix = static_cast<std::uint32_t>(edges_.size());
  // The new edge becomes the head of both lists: it stores the old heads as its next links before
  // they are overwritten below. Walks therefore see the newest edge first; after edges 0 and 1
  // leave the same node, its list reads 1, 0. Both endpoints must already exist, as the indices
  // are not range-checked.
  edges_.push_back(EdgeRecord{from, to, std::move(e), nodes_[from].out, nodes_[to].in});
  nodes_[from].out = ix;
  nodes_[to].in = ix;
  return ix;
}

// Adding a known path returns the existing node and ignores the new test flag.
NodeIndex SymbolGraph::add_file(const std::string& path, bool test) {
  if (auto it = files.find(path); it != files.end()) return it->second;
  NodeIndex ix = graph.add_node(Node{FileNode{path, test}});
  files.emplace(path, ix);
  return ix;
}

const std::vector<NodeIndex>& SymbolGraph::definitions_in(const std::string& path) const {
  // A shared empty list lets callers loop over an unknown path without a separate check.
  static const std::vector<NodeIndex> kNone;
  auto it = defs_by_file.find(path);
  return it == defs_by_file.end() ? kNone : it->second;
}

std::vector<NodeIndex> SymbolGraph::definition(const std::string& path, std::string_view name) const {
  std::vector<NodeIndex> out;
  for (NodeIndex ix : definitions_in(path)) {
    const Definition* d = definition_of(ix);
    if (d && d->name == name) out.push_back(ix);
  }
  return out;
}

// Scans all nodes, so the cost grows with the whole graph. Results are ordered by path, then start
// line, and the stable sort keeps node order for definitions starting on the same line.
std::vector<NodeIndex> SymbolGraph::definitions_named(std::string_view name) const {
  std::vector<NodeIndex> out;
  for (std::size_t i = 0; i < graph.node_count(); ++i) {
    const Definition* d = definition_of(static_cast<NodeIndex>(i));
    if (d && d->name == name) out.push_back(static_cast<NodeIndex>(i));
  }
  std::stable_sort(out.begin(), out.end(), [&](NodeIndex a, NodeIndex b) {
    const Definition& x = *definition_of(a);
    const Definition& y = *definition_of(b);
    if (x.path != y.path) return x.path < y.path;
    return x.span.start_line < y.span.start_line;
  });
  return out;
}

namespace {
// Variants and fields are passed over, so a position inside one resolves to the definition around
// it.
bool counts_as_container(const Definition& d) { return d.kind != "variant" && d.kind != "field"; }
}  // namespace

std::optional<NodeIndex> SymbolGraph::definition_at(const std::string& path, std::size_t line) const {
  std::optional<NodeIndex> best;
  std::size_t best_size = 0;
  for (NodeIndex ix : definitions_in(path)) {
    const Definition* d = definition_of(ix);
    if (!d || !counts_as_container(*d) || d->span.start_line > line || d->span.end_line < line) continue;
    std::size_t size = d->span.end_byte - d->span.start_byte;
    if (!best || size < best_size) {
      best = ix;
      best_size = size;
    }
  }
  return best;
}

std::optional<NodeIndex> SymbolGraph::enclosing_definition(const std::string& path, std::size_t start_byte,
                                                           std::size_t end_byte) const {
  std::optional<NodeIndex> best;
  std::size_t best_size = 0;
  for (NodeIndex ix : definitions_in(path)) {
    const Definition* d = definition_of(ix);
    // The whole byte range must fit, so a definition that covers just part of it is rejected.
    // Equal bounds count as fitting.
    if (!d || !counts_as_container(*d) || d->span.start_byte > start_byte || end_byte > d->span.end_byte) continue;
    std::size_t size = d->span.end_byte - d->span.start_byte;
    if (!best || size < best_size) {
      best = ix;
      best_size = size;
    }
  }
  return best;
}

// Both line bounds are inclusive. The pointers refer to elements of the stored list and dangle if
// that list is reallocated.
std::vector<const Site*> SymbolGraph::sites_in(const std::string& path, std::uint64_t first, std::uint64_t last) const {
  std::vector<const Site*> out;
  auto it = sites.find(path);
  if (it == sites.end()) return out;
  for (const auto& s : it->second) {
    if (s.line >= first && s.line <= last) out.push_back(&s);
  }
  return out;
}

std::vector<SymbolGraph::CoChanged> SymbolGraph::co_changed_with(const std::string& path) const {
  std::vector<CoChanged> out;
  auto it = files.find(path);
  if (it == files.end()) return out;
  for (auto e = graph.first_out(it->second); e != DiGraph::kEnd; e = graph.edge(e).next_out) {
    const auto& rec = graph.edge(e);
    // The same list also holds edges of other kinds. Only outgoing edges are followed, so a pair
    // shows up from a file only if an edge leaves it.
    if (rec.weight.kind.tag != EdgeKind::Tag::CoChange) continue;
    out.push_back(CoChanged{node(rec.to).path(), rec.weight.kind.count, rec.weight.confidence});
  }
  // Strongest confidence first, then the higher count; the path settles what remains so the order
  // is repeatable.
  std::stable_sort(out.begin(), out.end(), [](const CoChanged& a, const CoChanged& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    if (a.count != b.count) return a.count > b.count;
    return a.path < b.path;
  });
  return out;
}

std::vector<Neighbour> SymbolGraph::incoming(NodeIndex ix) const {
  std::vector<Neighbour> out;
  for (auto e = graph.first_in(ix); e != DiGraph::kEnd; e = graph.edge(e).next_in) {
    // The weight pointer refers to the stored edge, so a later add_edge may invalidate it.
    out.push_back(Neighbour{graph.edge(e).from, &graph.edge(e).weight});
  }
  return out;
}

std::vector<Neighbour> SymbolGraph::outgoing(NodeIndex ix) const {
  std::vector<Neighbour> out;
  for (auto e = graph.first_out(ix); e != DiGraph::kEnd; e = graph.edge(e).next_out) {
    out.push_back(Neighbour{graph.edge(e).to, &graph.edge(e).weight});
  }
  return out;
}

// Reads the users_of table instead of walking edges, so the pointers refer to that table's
// entries.
std::vector<Neighbour> SymbolGraph::users(NodeIndex ix) const {
  std::vector<Neighbour> out;
  auto it = users_of.find(ix);
  if (it == users_of.end()) return out;
  for (const auto& [from, edge] : it->second) out.push_back(Neighbour{from, &edge});
  return out;
}

namespace {

// Finds the smallest definition of the given kinds in the same file whose span contains that of
// ix. Skipping ix keeps a definition from being its own answer.
std::optional<NodeIndex> narrowest_around(const SymbolGraph& g, NodeIndex ix, std::initializer_list<std::string_view> kinds) {
  const Definition* self = g.definition_of(ix);
  if (!self) return std::nullopt;
  std::optional<NodeIndex> best;
  std::size_t best_size = 0;
  for (NodeIndex other : g.definitions_in(self->path)) {
    if (other == ix) continue;
    const Definition* d = g.definition_of(other);
    if (!d || std::find(kinds.begin(), kinds.end(), d->kind) == kinds.end() || !contains(d->span, self->span)) continue;
    std::size_t size = d->span.end_byte - d->span.start_byte;
    if (!best || size < best_size) {
      best = other;
      best_size = size;
    }
  }
  return best;
}
}  // namespace

// Yields the span of the nearest function, method or test around the definition, or nothing when
// it sits outside them all.
std::optional<tags::Span> SymbolGraph::local_to(NodeIndex ix) const {
  auto around = narrowest_around(*this, ix, {"function", "method", "test"});
  if (!around) return std::nullopt;
  return definition_of(*around)->span;
}

// The narrowest match wins, so a field inside a variant belongs to the variant and not to the
// class around both.
std::optional<NodeIndex> SymbolGraph::part_owner(NodeIndex ix) const { return narrowest_around(*this, ix, {"class", "variant"}); }

std::vector<LocalSite> SymbolGraph::local_sites_in(const std::string& path, std::uint64_t first, std::uint64_t last) const {
  std::vector<LocalSite> out;
  auto it = local_sites.find(path);
  if (it == local_sites.end()) return out;
  for (const auto& s : it->second) {
    if (s.line >= first && s.line <= last) out.push_back(s);
  }
  return out;
}

std::optional<std::string> SymbolGraph::module_file_of(NodeIndex ix) const {
  const Definition* d = definition_of(ix);
  if (!d || d->kind != "module") return std::nullopt;
  auto it = module_files.find(d->path);
  if (it == module_files.end()) return std::nullopt;
  for (const auto& m : it->second) {
    // The name alone is not enough: a file may hold modules of the same name at different places,
    // and the span check tells them apart.
    if (m.name == d->name && contains(d->span, m.span)) return m.file;
  }
  return std::nullopt;
}

Enclosing Enclosing::of(const SymbolGraph& g, const std::string& path) {
  Enclosing out;
  for (NodeIndex ix : g.definitions_in(path)) {
    const Definition* d = g.definition_of(ix);
    if (!d || !counts_as_container(*d)) continue;
    out.entries_.push_back(Entry{d->span.start_byte, d->span.end_byte, ix, std::nullopt});
  }
  // At equal starts the longer span comes first, so an outer definition precedes what it contains.
  // Parents are stored as positions in this list, so sorting must finish before they are linked.
  std::stable_sort(out.entries_.begin(), out.entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.start_byte != b.start_byte) return a.start_byte < b.start_byte;
    return a.end_byte > b.end_byte;
  });
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < out.entries_.size(); ++i) {
    auto& e = out.entries_[i];
    // Pops whatever cannot contain e, leaving a stack where each entry contains those above it.
    // For 0-100, 10-40 and 50-90, the third pops 10-40 and takes 0-100 as parent. An entry ending
    // before e does is dropped even if they overlap; the second test matters for an empty span
    // sitting exactly at an entry's end.
    while (!stack.empty() && (out.entries_[stack.back()].end_byte < e.end_byte || out.entries_[stack.back()].end_byte <= e.start_byte)) {
      stack.pop_back();
    }
    if (!stack.empty()) e.parent = stack.back();
    stack.push_back(i);
  }
  return out;
}

std::optional<NodeIndex> Enclosing::at(std::size_t start_byte, std::size_t end_byte) const {
  // Finds the last entry starting at or before start_byte, the innermost candidate, then climbs
  // through parents until one also covers the end. With the spans 0-100, 10-40 and 50-90, a lookup
  // of 45-48 starts at 10-40, fails, and climbs to 0-100. Parents always sit earlier in the list,
  // so the climb ends.
  auto k = static_cast<std::size_t>(std::upper_bound(entries_.begin(), entries_.end(), start_byte,
                                                     [](std::size_t v, const Entry& e) { return v < e.start_byte; }) -
                                    entries_.begin());
  if (k == 0) return std::nullopt;
  std::optional<std::size_t> cur = k - 1;
  while (cur) {
    const Entry& e = entries_[*cur];
    if (e.start_byte <= start_byte && end_byte <= e.end_byte) return e.node;
    cur = e.parent;
  }
  return std::nullopt;
}

bool is_rust_prelude(std::string_view name) {
  // Built once on first use; the views point at literals, which live for the whole run. Matching
  // is case-sensitive, hence both Vec and vec, and macro names are listed without their
  // exclamation mark.
  static const std::set<std::string_view> kNames{
      "Fn", "Eq", "Ok", "Box", "Ord", "Err", "Vec", "cfg", "dbg", "env", "vec", "Copy", "Send", "Sync", "Drop", "drop",
      "Into", "From", "Some", "None", "file", "line", "todo", "Sized", "Unpin", "FnMut", "Clone", "AsRef", "AsMut",
      "panic", "print", "write", "FnOnce", "Extend", "Option", "Result", "String", "Future", "assert", "column",
      "concat", "eprint", "format", "size_of", "ToOwned", "Default", "TryFrom", "TryInto", "include", "matches",
      "println", "writeln", "align_of", "Iterator", "ToString", "eprintln", "PartialEq", "assert_eq", "assert_ne",
      "stringify", "PartialOrd", "IntoFuture", "option_env", "size_of_val", "format_args", "include_str",
      "module_path", "unreachable", "align_of_val", "IntoIterator", "FromIterator", "debug_assert", "thread_local",
      "compile_error", "include_bytes", "unimplemented", "debug_assert_eq", "debug_assert_ne", "ExactSizeIterator",
      "DoubleEndedIterator"};
  return kNames.contains(name);
}

bool is_ident(std::string_view text) {
  if (text.empty()) return false;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fail
  // the first test. Those bytes are accepted undecoded, so UTF-8 names pass.
  for (unsigned char c : text) {
    // Setting bit 0x20 folds upper case onto lower, as in 'A' 0x41 becoming 'a' 0x61, so one range
    // covers both.
    bool ok = c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (!ok) return false;
  }
  return true;
}

}  // namespace calvorine_index::graph
