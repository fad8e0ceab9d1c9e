// A stored workflow definition (circuit) as it travels in events, commands and the registry:
// identity, step limit, time stamps and its body, a graph of steps and edges or a tree.
// Plain value; any thread (look-ups read only; steps_mut needs the circuit to itself).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/edge.h"
#include "circuit/step.h"
#include "circuit/tree/node.h"
#include "json/codec.h"

namespace calvorine_core::circuit {

struct Circuit {
  std::string id{};
  std::string name{};
  std::string description{};
  std::optional<std::string> project_id{};  // always written, null when none
  std::vector<Step> steps{};                // the graph form's body
  std::vector<Edge> edges{};
  std::optional<tree::TreeNode> tree{};     // the tree form's root; left out when none
  std::uint32_t max_step_runs = 100;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const Circuit&) const = default;

  bool is_tree() const { return tree.has_value(); }
  // Graph: the first step with that id. Tree: the first node with that id, when it is a leaf.
  const Step* step(std::string_view step_id) const;
  // Graph: the steps in order. Tree: the leaves' steps in walk order.
  std::vector<const Step*> all_steps() const;
  std::vector<Step*> steps_mut();
  // Whether a run may wait for a person: a wait_for_user step reachable from the start step; in a
  // tree, any wait_for_user leaf or use_circuit node.
  bool asks_somebody() const;
};
CALVORINE_JSON_RECORD_CODEC(Circuit)

// Indented text (two spaces per level), members in the same order as the compact writer.
std::string to_text_pretty(const Circuit& c);

// The instruction about rebasing onto the local base branch that rebase prompts carry.
std::string local_base_rule(std::string_view branch);

}  // namespace calvorine_core::circuit
