// Step references: {{node.<id>.reason}}, {{node.<id>.port}}, {{node.<id>.output.<key>}},
// {{failure}} and {{task.harness}} in a step's texts, filled in from the run so far just before
// the step runs, and the warnings validation gives for references that cannot work. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/run_state.h"
#include "circuit_engine/validate.h"
#include "json/codec.h"

namespace calvorine_core::circuit_engine::reference {

struct NodeField {
  enum class Kind : std::uint8_t { Reason, Port, Output };
  Kind kind = Kind::Reason;
  std::string key{};  // Output only: a key or dotted path
  bool operator==(const NodeField&) const = default;
};

struct RefTarget {
  enum class Kind : std::uint8_t { Failure, Node, TaskHarness, Unrecognised };
  Kind kind = Kind::Unrecognised;
  std::string id{};     // Node: the step or tree node id
  NodeField field{};    // Node
  std::string text{};   // Unrecognised: the trimmed inner text
  bool operator==(const RefTarget&) const = default;
};

// One reference of a text, recognised or not, with the bytes it covers ("{{" to "}}" included).
struct Found {
  RefTarget target{};
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Found&) const = default;
};

std::vector<Found> scan(std::string_view text);

// The text fields of a step kind that may hold references, as (label, text), in a fixed order.
// A create_task argument is labelled "arguments." and its name.
std::vector<std::pair<std::string, std::string>> texts(const circuit::StepKind& kind);

// The text with each recognised reference replaced by its value in `run`; `step_id` is the step
// being expanded (for {{failure}}), `harness` the task's coding agent when known.
std::string expand_for(std::string_view text, const circuit::RunState& run, std::string_view step_id,
                       const std::optional<std::string>& harness);

// The step with every field that holds a recognised reference expanded, and the expanded texts by
// field key; none when nothing was expanded.
std::optional<std::pair<circuit::Step, json::StringMap>> expand_step_for(const circuit::Step& step,
                                                                         const circuit::RunState& run,
                                                                         const std::optional<std::string>& harness);

// Warnings about the references in a tree's leaves (never blocking). A graph has none.
std::vector<circuit_engine::Issue> issues(const circuit::tree::TreeNode& root);
std::vector<circuit_engine::Issue> issues(const circuit::Circuit& circuit);

// How a path leaves a parent on its way down to a node.
struct Way {
  enum class Kind : std::uint8_t { Child, BeforeRetrying, OnFailure };
  Kind kind = Kind::Child;
  std::size_t index = 0;  // Child only
};
using Path = std::vector<std::pair<const circuit::tree::TreeNode*, Way>>;

// The path from `node` down to the node with `id`; empty when `node` has it, none when absent.
std::optional<Path> ancestry(const circuit::tree::TreeNode& node, std::string_view id);
// The ids of the nodes that can have finished before the node with `id` starts.
std::unordered_set<std::string> could_run_before(const circuit::tree::TreeNode& root, std::string_view id);
// The node whose failure the node with `id` handles; none outside any failure handler.
const circuit::tree::TreeNode* failure_source(const circuit::tree::TreeNode& root, std::string_view id);

// Node states by id, a later state replacing an earlier one.
using NodeStates = std::unordered_map<std::string_view, const circuit::NodeRun*>;
NodeStates index_states(const circuit::RunState& run);
// The deepest failed nodes at or below `node`, appended in child order.
void blame(const circuit::tree::TreeNode& node, const NodeStates& states,
           std::vector<const circuit::tree::TreeNode*>& out);
// One blamed node's failure text.
std::string render_failure(const circuit::tree::TreeNode& node, const NodeStates& states, const circuit::RunState& run);

}  // namespace calvorine_core::circuit_engine::reference
