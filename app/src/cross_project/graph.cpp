#include "cross_project/graph.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "domain/task.h"
#include "json/record.h"

namespace calvorine_core::json {
using namespace calvorine_lib::commands;
template <>
constexpr auto record<ExternalRef> =
    record_def("ExternalRef", field("project", &ExternalRef::project), field("projectKey", &ExternalRef::project_key),
               field("projectName", &ExternalRef::project_name),
               field("localProjectId", &ExternalRef::local_project_id), field("direction", &ExternalRef::direction));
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

// Strongly connected components (Tarjan), then layers over the condensed graph.
void layer_graph(DependencyGraph& g) {
  const std::size_t n = g.nodes.size();
  std::map<std::string, std::size_t> index_of;
  for (std::size_t i = 0; i < n; ++i) index_of.emplace(g.nodes[i].task_id, i);
  std::vector<std::vector<std::size_t>> out(n);
  for (const auto& e : g.edges) out[index_of.at(e.dependent)].push_back(index_of.at(e.dependency));

  std::vector<int> idx(n, -1), low(n, 0);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> stack, comp(n, 0), comp_size;
  int counter = 0;
  std::function<void(std::size_t)> strong = [&](std::size_t v) {
    idx[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = true;
    for (std::size_t w : out[v]) {
      if (idx[w] < 0) {
        strong(w);
        low[v] = std::min(low[v], low[w]);
      } else if (on_stack[w]) {
        low[v] = std::min(low[v], idx[w]);
      }
    }
    if (low[v] != idx[v]) return;
    const std::size_t c = comp_size.size();
    comp_size.push_back(0);
    while (true) {
      const std::size_t w = stack.back();
      stack.pop_back();
      on_stack[w] = false;
      comp[w] = c;
      ++comp_size[c];
      if (w == v) break;
    }
  };
  for (std::size_t v = 0; v < n; ++v) {
    if (idx[v] < 0) strong(v);
  }
  // Tarjan numbers components so that every edge leads to an equal or lower component.
  std::vector<std::uint32_t> comp_layer(comp_size.size(), 0);
  std::vector<std::vector<std::size_t>> members(comp_size.size());
  for (std::size_t v = 0; v < n; ++v) members[comp[v]].push_back(v);
  for (std::size_t c = 0; c < comp_size.size(); ++c) {
    for (std::size_t v : members[c]) {
      for (std::size_t w : out[v]) {
        if (comp[w] != c) comp_layer[c] = std::max(comp_layer[c], comp_layer[comp[w]] + 1);
      }
    }
  }
  for (std::size_t v = 0; v < n; ++v) {
    auto& node = g.nodes[v];
    node.layer = comp_layer[comp[v]];
    node.in_cycle = comp_size[comp[v]] > 1 ||
                    std::find(out[v].begin(), out[v].end(), v) != out[v].end();
    node.blocked = std::any_of(out[v].begin(), out[v].end(), [&](std::size_t w) {
      const auto& s = g.nodes[w].state;
      return !s || (*s != TaskState::Done && *s != TaskState::Canceled);
    });
  }
  for (auto& e : g.edges) {
    const std::size_t a = index_of.at(e.dependent), b = index_of.at(e.dependency);
    e.in_cycle = comp[a] == comp[b] && (comp_size[comp[a]] > 1 || a == b);
  }
}

}  // namespace

LinkResult<DependencyGraph> build_graph(sqlite::Connection& ledger) {
  std::vector<Task> tasks;
  {
    auto stmt = CV_TRY(ledger.prepare("SELECT id, data FROM task_state ORDER BY number ASC"));
    while (CV_TRY(stmt.step())) {
      auto data = CV_TRY(stmt.column_text(1));
      auto task = calvorine_core::json::from_text<Task>(data);
      if (!task) {
        std::cerr << "dependencies: skipping unreadable task_state row: " << task.error().display() << "\n";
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
    if (seen_edges.emplace(dependent, dependency).second) g.edges.push_back({dependent, dependency, implicit, false});
  };
  std::set<std::string> external_ids;
  auto external = [&](const ProjectTaskRef& ref, ExternalDirection dir) {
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
    if (t.parent_id && local.count(*t.parent_id)) edge(*t.parent_id, t.id, true);
  }
  for (const auto& t : tasks) {
    for (const auto& ref : t.upstream_depends_on) edge(t.id, ref.task_id, false);
    if (t.requested_by) edge(t.requested_by->task_id, t.id, false);
  }
  layer_graph(g);
  return g;
}

void resolve_external_nodes(sqlite::Connection& reg, DependencyGraph& graph) {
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
