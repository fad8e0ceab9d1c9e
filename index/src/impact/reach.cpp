/*
 * Finds what depends on a set of changed nodes by walking the symbol graph against its edges,
 * multiplying confidences along the way. reverse_reach starts from the changed nodes together and
 * keeps the best path to each node it reaches, while mark_tested runs a separate search per
 * changed node and stops at the first test. Both share the same queue order, edge rules and limits
 * on depth and confidence. co_changed does no walk: it collects files linked to the changed ones
 * by history. The graph is only read, and no state outlives a call.
 */
#include "impact/reach.h"

#include <compare>
#include <optional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

namespace calvorine_index::impact {

namespace {

struct Frontier {
  double confidence;
  graph::NodeIndex node;
};
// The heap's top is the highest confidence, the smaller node on a tie.
struct Worse {
  bool operator()(const Frontier& a, const Frontier& b) const {
    // std::strong_order is a total order on doubles, NaN included, which the heap needs to stay
    // consistent. The node tie-break makes the order of visits repeatable.
    if (auto c = std::strong_order(a.confidence, b.confidence); c != 0) return c < 0;
    return a.node > b.node;
  }
};
using Queue = std::priority_queue<Frontier, std::vector<Frontier>, Worse>;

// How an edge is walked backwards: its reach and factor; none for the kinds the walks pass over.
std::optional<std::pair<Reach, double>> followed(const graph::Edge& e, const ImpactOptions& options) {
  using Tag = graph::EdgeKind::Tag;
  // A link found by name alone is weakened: with a factor of 0.5, an edge of confidence 0.8
  // contributes 0.4. Rule edges keep their full confidence.
  const double by_name = e.kind.via == graph::Resolution::Unscoped ? options.name_only_factor : 1.0;
  switch (e.kind.tag) {
    case Tag::Reference: return std::pair{Reach{Reach::Kind::Caller, {}, {}, 0}, by_name};
    case Tag::Test: return std::pair{Reach{Reach::Kind::Test, {}, {}, 0}, by_name};
    case Tag::Rule: return std::pair{Reach{Reach::Kind::Rule, e.kind.rule(), e.kind.edge(), 0}, 1.0};
    default: return std::nullopt;
  }
}

template <class Visit>
void each_incoming(const graph::SymbolGraph& g, graph::NodeIndex n, Visit&& visit) {
  // Follows the chain of incoming edges to its end; the visitor cannot stop it early.
  for (auto e = g.graph.first_in(n); e != graph::DiGraph::kEnd; e = g.graph.edge(e).next_in) {
    const auto& rec = g.graph.edge(e);
    visit(rec.from, rec.weight);
  }
}

bool is_added(const ChangedNodes& changed, graph::NodeIndex n) {
  auto it = changed.find(n);
  return it != changed.end() && it->second == Change::Added;
}

}  // namespace

std::vector<Impacted> reverse_reach(const graph::SymbolGraph& g, const ChangedNodes& changed,
                                    const std::set<std::string>& changed_paths, const ImpactOptions& options) {
  struct Reached {
    Reach reach;
    double confidence;
    std::uint32_t depth;
    graph::NodeIndex parent;
  };
  Queue queue;
  // Starting nodes have no entry in reached, which is how they get depth 0 below.
  for (const auto& [node, _] : changed) queue.push({1.0, node});
  std::unordered_set<graph::NodeIndex> visited;
  std::unordered_map<graph::NodeIndex, Reached> reached;
  while (!queue.empty()) {
    auto [c, n] = queue.top();
    queue.pop();
    // A node whose score improved while it waited is queued more than once. The entry with the
    // best score comes out first, and the later ones are dropped here.
    if (!visited.insert(n).second) continue;
    auto here = reached.find(n);
    const std::uint32_t d = here == reached.end() ? 0 : here->second.depth;
    // A node at the depth limit stays in the result but is not expanded.
    if (d >= options.max_depth) continue;
    // A new definition's name may match old uses elsewhere that cannot refer to it yet.
    const bool added = is_added(changed, n);
    each_incoming(g, n, [&](graph::NodeIndex s, const graph::Edge& e) {
      auto how = followed(e, options);
      // Changed nodes are kept out of reached, so they are not reported as impacted, and the
      // parent chains below end at them.
      if (!how || changed.contains(s) || visited.contains(s)) return;
      if (added && !changed_paths.contains(g.node(s).path())) return;
      // Confidence falls with each step: edges of 0.9 and 0.8 give 0.72 for a caller two steps
      // away.
      const double conf = how->second * e.confidence * c;
      if (conf < options.min_confidence) return;
      // Only a strictly better path replaces an earlier one.
      if (auto it = reached.find(s); it != reached.end() && it->second.confidence >= conf) return;
      Reach reach = how->first;
      if (reach.kind == Reach::Kind::Caller && g.node(s).test()) reach.kind = Reach::Kind::Test;
      // The depth is that of the most confident path, which need not be the shortest.
      reached.insert_or_assign(s, Reached{std::move(reach), conf, d + 1, n});
      queue.push({conf, s});
    });
  }
  std::vector<Impacted> out;
  out.reserve(reached.size());
  // The map has no defined order, so the returned list is not ranked.
  for (const auto& [node, r] : reached) {
    auto [path, symbol] = describe(g, node);
    Impacted item{std::move(path), std::move(symbol), r.reach, r.confidence, r.depth, g.node(node).test(), {}, {}};
    // Lists the path from the nearest step back to the changed node. If C calls B and B calls the
    // changed A, the steps for C are B, then A.
    for (graph::NodeIndex p = r.parent;;) {
      item.via.push_back(step(g, p));
      auto up = reached.find(p);
      if (up == reached.end()) break;
      p = up->second.parent;
    }
    out.push_back(std::move(item));
  }
  return out;
}

void mark_tested(const graph::SymbolGraph& g, const ChangedNodes& changed, const std::set<std::string>& changed_paths,
                 const ImpactOptions& options, std::vector<Changed>& items) {
  std::unordered_map<graph::NodeIndex, bool> known;
  // Unlike reverse_reach, this search also passes through other changed nodes, so a test that
  // reaches the start by way of another changed definition counts.
  auto search = [&](graph::NodeIndex start) {
    const bool added = is_added(changed, start);
    struct Best {
      std::uint32_t depth;
      double confidence;
    };
    std::unordered_map<graph::NodeIndex, Best> best;
    std::unordered_set<graph::NodeIndex> visited;
    Queue queue;
    queue.push({1.0, start});
    best[start] = {0, 1.0};
    while (!queue.empty()) {
      auto [c, n] = queue.top();
      queue.pop();
      if (!visited.insert(n).second) continue;
      const std::uint32_t d = best[n].depth;
      if (d >= options.max_depth) continue;
      bool found = false;
      each_incoming(g, n, [&](graph::NodeIndex s, const graph::Edge& e) {
        // Skips the remaining edges once a test is found, since each_incoming runs to the end
        // regardless.
        if (found) return;
        auto how = followed(e, options);
        if (!how || visited.contains(s)) return;
        if (added && !changed_paths.contains(g.node(s).path())) return;
        const double conf = how->second * e.confidence * c;
        if (conf < options.min_confidence) return;
        if (auto it = best.find(s); it != best.end() && it->second.confidence >= conf) return;
        // Checked after the limits, so a test behind a path that is too weak does not count.
        // Either a test edge or a source node marked as test is enough.
        if (e.kind.tag == graph::EdgeKind::Tag::Test || g.node(s).test()) {
          found = true;
          return;
        }
        best[s] = {d + 1, conf};
        queue.push({conf, s});
      });
      if (found) return true;
    }
    return false;
  };
  for (auto& item : items) {
    // Removed definitions have no node in the head graph to search from.
    if (item.change == Change::Removed) continue;
    std::optional<graph::NodeIndex> node;
    if (!item.symbol) {
      auto it = g.files.find(item.path);
      if (it != g.files.end() && changed.contains(it->second)) node = it->second;
    } else {
      for (auto ix : g.definition(item.path, item.symbol->name)) {
        const auto* d = g.definition_of(ix);
        // Several definitions in a file can share a name; the start line picks the one this item
        // stands for.
        if (changed.contains(ix) && d && d->span.start_line == item.symbol->line) {
          node = ix;
          break;
        }
      }
    }
    if (!node) continue;
    auto it = known.find(*node);
    // Searches once per node and reuses the answer for items that share it.
    if (it == known.end()) it = known.emplace(*node, search(*node)).first;
    item.tested = it->second;
  }
}

std::vector<Impacted> co_changed(const graph::SymbolGraph& g, const modules::Modules& modules,
                                 const std::vector<std::string>& sorted_paths, const std::set<std::string>& changed_paths,
                                 const ChangedNodes& changed, const ImpactOptions& options) {
  struct Entry {
    double confidence;
    std::uint32_t support;
    std::string from;
  };
  // Keyed by partner path, so each file appears once and the result comes out in path order.
  std::map<std::string, Entry> partners;
  for (const auto& f : sorted_paths) {
    for (const auto& p : g.co_changed_with(f)) {
      if (changed_paths.contains(p.path) || p.confidence < options.co_change_min_confidence) continue;
      if (!modules.has_file(p.path)) continue;
      if (auto node = g.files.find(p.path); node != g.files.end() && changed.contains(node->second)) continue;
      auto it = partners.find(p.path);
      if (it == partners.end()) partners.emplace(p.path, Entry{p.confidence, p.count, f});
      else if (p.confidence > it->second.confidence) it->second = Entry{p.confidence, p.count, f};
    }
  }
  std::vector<Impacted> out;
  for (auto& [path, e] : partners) {
    auto node = g.files.find(path);
    // A partner without a node in the graph is reported as no test.
    bool test = node != g.files.end() && g.node(node->second).test();
    // A partner is a whole file at depth 1, and its single step names the changed file it was
    // linked to.
    out.push_back(Impacted{path, std::nullopt, Reach{Reach::Kind::CoChange, {}, {}, e.support}, e.confidence, 1, test,
                           {Step{e.from, std::nullopt}}, std::nullopt});
  }
  return out;
}

}  // namespace calvorine_index::impact
