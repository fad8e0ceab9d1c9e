// A project's dependency graph as the graph view draws it: every task, the tasks of other
// projects its tasks wait on or were requested by, the edges between them and their layering.
// Any thread; built from a ledger connection the caller lends, then completed from the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project_commands/projects.h"
#include "json/codec.h"
#include "task_values/workflow.h"

namespace calvorine_lib::commands {

enum class ExternalDirection : std::uint8_t { Upstream, Requester };
CALVORINE_JSON_ENUM(ExternalDirection, "upstream", "requester")

struct ExternalRef {
  std::string project;
  std::string project_key;
  std::string project_name;
  std::optional<std::string> local_project_id;
  ExternalDirection direction = ExternalDirection::Upstream;
  bool operator==(const ExternalRef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ExternalRef)

struct DependencyNode {
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  std::optional<calvorine_core::domain::TaskState> state;
  calvorine_core::domain::Priority priority = calvorine_core::domain::Priority::None;
  std::optional<std::string> parent_id;
  std::uint32_t layer = 0;
  bool blocked = false;
  bool in_cycle = false;
  std::optional<ExternalRef> external;  // left out on the project's own tasks
  bool operator==(const DependencyNode&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(DependencyNode)

struct DependencyEdge {
  std::string dependent;
  std::string dependency;
  bool implicit = false;
  bool in_cycle = false;
  bool operator==(const DependencyEdge&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(DependencyEdge)

struct DependencyGraph {
  std::vector<DependencyNode> nodes;
  std::vector<DependencyEdge> edges;
  bool operator==(const DependencyGraph&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(DependencyGraph)

// The graph of the ledger's tasks. A node waits on the targets of its edges: its layer is one more
// than the highest layer it waits on (0 for none), it is blocked while it waits on a node that is
// not done or canceled (an unknown state counts as open). Where a cycle closes, the edge that
// closes it is left out of the layering, its two ends are marked, and so is every edge between
// two marked nodes.
LinkResult<DependencyGraph> build_graph(sqlite::Connection& ledger);
// Fills the key, name and local id of other projects' nodes from the registry; never fails.
void resolve_external_nodes(sqlite::Connection& reg, DependencyGraph& graph);

LinkResult<DependencyGraph> dependency_graph(AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::commands
