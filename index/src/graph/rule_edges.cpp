/*
 * Turns raw end matches into weighted edges of the symbol graph. Matches first have their names
 * settled per rule and end, are then paired by equal name within one rule, and the pairs are
 * finally placed on graph nodes. The joining half only computes values, while the SymbolGraph
 * members change the graph. Because an end falls back to its file's node when no definition fits,
 * definitions have to be in the graph before rule edges are added. Co-change pairs take a separate
 * path and link file nodes directly.
 */
#include "graph/rule_edges.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "tests_of/tests_of.h"

namespace calvorine_index::graph {

std::optional<std::string> resolve_constant(const std::string& file,
                                            const std::vector<std::pair<std::string, std::string>>& definitions) {
  std::vector<const std::string*> values;
  for (const auto& [f, v] : definitions) {
    if (f == file) values.push_back(&v);
  }
  // Definitions elsewhere count only when the file has none of its own. With "x" defined in a.ts
  // and "y" in b.ts, a use in a.ts gets "x", while a use in c.ts sees both and gets nothing.
  if (values.empty()) {
    for (const auto& d : definitions) values.push_back(&d.second);
  }
  if (values.empty()) return std::nullopt;
  for (const auto* v : values) {
    if (*v != *values.front()) return std::nullopt;
  }
  return *values.front();
}

SettledEnds settle_ends(std::size_t rule_count,
                        const std::vector<std::pair<std::string, std::vector<rules::EndMatch>>>& files) {
  using End = rules::EndMatch::End;
  // (rule, end) → key → [(file, value)]
  std::map<std::pair<std::size_t, End>, std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>> constants;
  // Uses wait until every file has been read, since a constant may be defined in a file listed
  // after the one that uses it.
  std::vector<std::pair<const std::string*, const rules::EndMatch*>> uses;
  for (const auto& [path, matches] : files) {
    for (const auto& m : matches) {
      // The rule number later indexes the output vectors, so one out of range has to stop here.
      if (m.rule >= rule_count) continue;
      if (m.defines) {
        constants[{m.rule, m.end}][m.key].emplace_back(path, *m.defines);
      } else {
        uses.emplace_back(&path, &m);
      }
    }
  }
  SettledEnds out{std::vector<std::vector<RuleMatch>>(rule_count), std::vector<std::vector<RuleMatch>>(rule_count)};
  for (const auto& [path, m] : uses) {
    std::string name = m->key;
    if (m->named) {
      // Constants are looked up per rule and end, so one captured for a rule's from-end never
      // settles a to-end or another rule.
      auto table = constants.find({m->rule, m->end});
      if (table == constants.end()) continue;
      auto defs = table->second.find(m->key);
      if (defs == table->second.end()) continue;
      auto value = resolve_constant(*path, defs->second);
      if (!value) continue;
      name = *value;
    }
    RuleMatch rm{*path, std::move(name), m->start_byte, m->end_byte, m->start_line, m->end_line};
    (m->end == End::From ? out.from : out.to)[m->rule].push_back(std::move(rm));
  }
  return out;
}

std::vector<RuleEdge> join_rule_matches(const std::vector<RuleInfo>& rules,
                                        const std::vector<std::pair<std::string, std::vector<rules::EndMatch>>>& files) {
  auto [from, to] = settle_ends(rules.size(), files);
  std::vector<RuleEdge> out;
  for (std::size_t r = 0; r < rules.size(); ++r) {
    // The keys and pointers refer into to[r], which must stay unchanged while this map is in use.
    std::unordered_map<std::string_view, std::vector<const RuleMatch*>> by_name;
    for (const auto& t : to[r]) by_name[t.name].push_back(&t);
    for (const auto& f : from[r]) {
      auto hit = by_name.find(f.name);
      if (hit == by_name.end()) continue;
      // A name with three to-ends gives each edge 0.85 / 3, about 0.28; a broadcast rule gives
      // each the full 0.85.
      const double confidence = rules[r].broadcast ? 0.85 : 0.85 / static_cast<double>(hit->second.size());
      for (const RuleMatch* t : hit->second) out.push_back(RuleEdge{rules[r].id, rules[r].edge, f, *t, confidence});
    }
  }
  // Sorting goes by rule id rather than rule position, and full ties keep their join order, so the
  // same input yields the same list.
  std::stable_sort(out.begin(), out.end(), [](const RuleEdge& a, const RuleEdge& b) {
    return std::tie(a.rule, a.from.path, a.from.start_byte, a.to.path, a.to.start_byte) <
           std::tie(b.rule, b.from.path, b.from.start_byte, b.to.path, b.to.start_byte);
  });
  return out;
}

// Tries the definition around the match, then the first listed definition that starts inside it,
// then the file itself. A match over bytes 100 to 160 takes a definition starting at 120, but not
// one starting at 160, as the end is exclusive.
NodeIndex SymbolGraph::rule_end(const RuleMatch& m) {
  if (auto d = enclosing_definition(m.path, m.start_byte, m.end_byte)) return *d;
  for (NodeIndex n : definitions_in(m.path)) {
    const Definition* d = definition_of(n);
    if (d && m.start_byte <= d->span.start_byte && d->span.start_byte < m.end_byte) return n;
  }
  return add_file(m.path, tests_of::is_test_path(m.path));
}

void SymbolGraph::add_rule_edges(const std::vector<RuleEdge>& edges) {
  for (const auto& e : edges) {
    NodeIndex a = rule_end(e.from);
    NodeIndex b = rule_end(e.to);
    // Two ends that land on the same node would make a self-loop, so they add nothing.
    if (a == b) continue;
    EdgeKind kind;
    kind.tag = EdgeKind::Tag::Rule;
    kind.label = std::make_shared<const RuleLabel>(RuleLabel{e.rule, e.edge, e.to.name});
    graph.add_edge(a, b, Edge{std::move(kind), e.confidence});
  }
}

void SymbolGraph::add_co_change(const CoChangeStats& stats, std::uint32_t min_support) {
  std::vector<const CoChangePair*> pairs;
  for (const auto& p : stats.pairs) {
    if (p.count >= min_support) pairs.push_back(&p);
  }
  // Sorting makes the order in which nodes and edges are added independent of the order of the
  // statistics.
  std::stable_sort(pairs.begin(), pairs.end(), [](const CoChangePair* x, const CoChangePair* y) {
    return std::tie(x->a, x->b, x->count) < std::tie(y->a, y->b, y->count);
  });
  for (const auto* p : pairs) {
    NodeIndex fa = add_file(p->a, tests_of::is_test_path(p->a));
    NodeIndex fb = add_file(p->b, tests_of::is_test_path(p->b));
    EdgeKind kind;
    kind.tag = EdgeKind::Tag::CoChange;
    kind.count = p->count;
    // Both directions share the count, but confidence is asked with the paths swapped and may
    // differ. The kind is copied here because the second edge needs it too.
    graph.add_edge(fa, fb, Edge{kind, stats.confidence(p->a, p->b, p->count)});
    graph.add_edge(fb, fa, Edge{kind, stats.confidence(p->b, p->a, p->count)});
  }
}

}  // namespace calvorine_index::graph
