/*
 * Turns a project's ledger into nodes and edges that can be drawn in layers. Readable tasks become
 * nodes first, then the foreign tasks they refer to, and only then are edges added, because the
 * layering looks up both ends of an edge by id and throws if one has no node. Layers, blocked
 * flags and cycle marks are computed last, over the complete edge list. The names of foreign
 * projects are filled in afterwards under a registry hold, once the ledger hold has ended.
 */
#include "cross_project/graph.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "domain/task.h"
#include "json/record.h"

namespace calvorine_core::json {
using namespace calvorine_lib::commands;
template <>
constexpr auto record<ExternalRef> =
    record_def("ExternalRef", field("project", &ExternalRef::project), field("projectKey", &ExternalRef::project_key),
               field("projectName", &ExternalRef::project_name),
               field("localProjectId", &ExternalRef::local_project_id), field("direction", &ExternalRef::direction));
// Leaving out an empty external means a reader can tell the project's own tasks from foreign ones
// by whether the key is there.
template <>
constexpr auto record<DependencyNode> = record_def(
    "DependencyNode", field("taskId", &DependencyNode::task_id), field("number", &DependencyNode::number),
    field("title", &DependencyNode::title), field("state", &DependencyNode::state),
    field("priority", &DependencyNode::priority), field("parentId", &DependencyNode::parent_id),
    field("layer", &DependencyNode::layer), field("blocked", &DependencyNode::blocked),
    field("inCycle", &DependencyNode::in_cycle), field("external", &DependencyNode::external).omit_none().or_default());
template <>
constexpr auto record<DependencyEdge> = record_def(
    "DependencyEdge", field("dependent", &DependencyEdge::dependent), field("dependency", &DependencyEdge::dependency),
    field("implicit", &DependencyEdge::implicit), field("inCycle", &DependencyEdge::in_cycle));
template <>
constexpr auto record<DependencyGraph> =
    record_def("DependencyGraph", field("nodes", &DependencyGraph::nodes), field("edges", &DependencyGraph::edges));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(ExternalRef)
CALVORINE_JSON_RECORD_IMPL(DependencyNode)
CALVORINE_JSON_RECORD_IMPL(DependencyEdge)
CALVORINE_JSON_RECORD_IMPL(DependencyGraph)

using calvorine_core::domain::ProjectTaskRef;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

namespace {

// Layers by a depth-first walk from each node in node order: a node sits one layer above the
// highest node it waits on. A dependency met again while its own walk is still open closes a
// cycle: that edge is left out of the layering, and only its two ends are marked, so the page can
// show where to cut rather than a whole knot.
void layer_graph(DependencyGraph& g) {
  const std::size_t n = g.nodes.size();
  std::unordered_map<std::string, std::size_t> index_of;
  for (std::size_t i = 0; i < n; ++i) index_of.emplace(g.nodes[i].task_id, i);
  std::vector<std::vector<std::size_t>> out(n);
  // at() throws on an unknown id, so an edge may only be added when both of its ends are nodes;
  // build_graph keeps to this.
  for (const auto& e : g.edges) out[index_of.at(e.dependent)].push_back(index_of.at(e.dependency));

  // An empty layer means the node's walk has not finished; walking is true from its first visit
  // until its layer is set.
  std::vector<std::optional<std::uint32_t>> layer(n);
  std::vector<bool> walking(n, false), in_cycle(n, false);
  // An explicit stack instead of recursion, so a long chain of waits does not use up the call
  // stack. A walked node appears once to be opened and once more, with expanded set, to be given
  // its layer.
  std::vector<std::pair<std::size_t, bool>> stack;  // (node, expanded)
  for (std::size_t root = 0; root < n; ++root) {
    if (layer[root]) continue;
    stack.assign(1, {root, false});
    while (!stack.empty()) {
      const auto [v, expanded] = stack.back();
      stack.pop_back();
      if (expanded) {
        std::uint32_t at = 0;
        for (std::size_t w : out[v]) {
          // A dependency without a layer here is still being walked, so it is the cycle-closing
          // edge and is skipped. For A waiting on B and B on C, C gets 0, B gets 1 and A gets 2.
          if (layer[w]) at = std::max(at, *layer[w] + 1);
        }
        walking[v] = false;
        layer[v] = at;
        continue;
      }
      // A node can be pushed by several dependents before its turn comes; the later copies end
      // here.
      if (layer[v] || walking[v]) continue;
      walking[v] = true;
      // Pushed beneath its dependencies, so it comes off the stack after they have been given
      // their layers.
      stack.emplace_back(v, true);
      for (std::size_t w : out[v]) {
        // An open node is v itself or lies on the path that led to v. With A waiting on B, B on C
        // and C on A, walked from A, the edge from C to A closes the cycle: C and A are marked, B
        // is not, and the layers are C 0, B 1, A 2.
        if (walking[w]) {
          in_cycle[w] = true;
          in_cycle[v] = true;
        } else if (!layer[w]) {
          stack.emplace_back(w, false);
        }
      }
    }
  }
  for (std::size_t v = 0; v < n; ++v) {
    auto& node = g.nodes[v];
    node.layer = layer[v].value_or(0);
    node.in_cycle = in_cycle[v];
    // Looks at direct waits only, but at all of them, including subtasks and edges left out of the
    // layering. Foreign nodes carry no state, so a wait on one counts as open.
    node.blocked = std::any_of(out[v].begin(), out[v].end(), [&](std::size_t w) {
      const auto& s = g.nodes[w].state;
      return !s || (*s != TaskState::Done && *s != TaskState::Canceled);
    });
  }
  for (auto& e : g.edges) e.in_cycle = in_cycle[index_of.at(e.dependent)] && in_cycle[index_of.at(e.dependency)];
}

}  // namespace

LinkResult<DependencyGraph> build_graph(sqlite::Connection& ledger) {
  std::vector<Task> tasks;
  {
    // The order by number fixes the node order, and with it where each walk starts and which edge
    // of a cycle counts as the closing one.
    auto stmt = CV_TRY(ledger.prepare("SELECT id, data FROM task_state ORDER BY number ASC"));
    while (CV_TRY(stmt.step())) {
      auto data = CV_TRY(stmt.column_text(1));
      auto task = calvorine_core::json::from_text<Task>(data);
      if (!task) {
        std::cerr << "dependencies: skipping unreadable task_state row: " << task.error().display() << "\n";
        // One bad row does not cost the whole graph. The skipped id never enters local, so
        // depends_on and parent links to it yield no edge.
        continue;
      }
      tasks.push_back(std::move(*task));
    }
  }
  DependencyGraph g;
  std::set<std::string> local;
  for (const auto& t : tasks) {
    g.nodes.push_back({t.id, t.number, t.title, t.state, t.priority, t.parent_id, 0, false, false, std::nullopt});
    local.insert(t.id);
  }
  std::set<std::pair<std::string, std::string>> seen_edges;
  auto edge = [&](const std::string& dependent, const std::string& dependency, bool implicit) {
    // The first edge for a pair wins. If a parent also names its subtask in depends_on, the
    // explicit edge is already there and the implicit one is dropped.
    if (seen_edges.emplace(dependent, dependency).second) g.edges.push_back({dependent, dependency, implicit, false});
  };
  std::set<std::string> external_ids;
  auto external = [&](const ProjectTaskRef& ref, ExternalDirection dir) {
    // A reference to a task of this ledger needs no second node. Among foreign references to the
    // same task the first one met decides the texts and the direction.
    if (local.count(ref.task_id) || !external_ids.insert(ref.task_id).second) return;
    DependencyNode node{ref.task_id, ref.number, ref.title, std::nullopt, calvorine_core::domain::Priority::None,
                        std::nullopt, 0, false, false,
                        ExternalRef{ref.project, ref.project_key, ref.project_name, std::nullopt, dir}};
    g.nodes.push_back(std::move(node));
  };
  for (const auto& t : tasks) {
    for (const auto& ref : t.upstream_depends_on) external(ref, ExternalDirection::Upstream);
    if (t.requested_by) external(*t.requested_by, ExternalDirection::Requester);
  }
  for (const auto& t : tasks) {
    for (const auto& d : t.depends_on) {
      if (local.count(d)) edge(t.id, d, false);
    }
  }
  for (const auto& t : tasks) {
    // The edge runs against parent_id: the parent waits on its subtask, so an open subtask blocks
    // it and puts it on a higher layer.
    if (t.parent_id && local.count(*t.parent_id)) edge(*t.parent_id, t.id, true);
  }
  for (const auto& t : tasks) {
    for (const auto& ref : t.upstream_depends_on) edge(t.id, ref.task_id, false);
    // The foreign requester is the dependent here, which places it above the task it asked for.
    if (t.requested_by) edge(t.requested_by->task_id, t.id, false);
  }
  layer_graph(g);
  return g;
}

// A project the registry does not know, or whose lookup fails, keeps the key and name stored in
// the ledger's reference and stays without a local id.
void resolve_external_nodes(sqlite::Connection& reg, DependencyGraph& graph) {
  // Misses are remembered too, so several nodes of one foreign project cost a single lookup.
  std::map<std::string, std::optional<store::registry::Project>> found;
  for (auto& node : graph.nodes) {
    if (!node.external) continue;
    auto it = found.find(node.external->project);
    if (it == found.end()) {
      auto looked = store::registry::project_by_scope_key(reg, node.external->project);
      it = found.emplace(node.external->project, looked ? *looked : std::nullopt).first;
    }
    if (!it->second) continue;
    node.external->local_project_id = it->second->id;
    node.external->project_key = it->second->key;
    node.external->project_name = it->second->name;
  }
}

LinkResult<DependencyGraph> dependency_graph(AppState& state, const std::string& project_id) {
  auto graph = with_project_ledger(state, project_id, [](sqlite::Connection& conn) { return build_graph(conn); });
  if (!graph) return graph;
  auto done = state.with_registry([&](store::Registry& reg) -> LinkResult<void> {
    resolve_external_nodes(reg, *graph);
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return graph;
}

}  // namespace calvorine_lib::commands
