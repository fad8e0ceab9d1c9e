// The circuit designer's edit of the draft open in it: an agent's whole new graph (steps and edges)
// or whole new tree becomes a new version of the circuit with its validation issues, or a refusal
// meant for the agent; and the summary the agent reads. Pure (stores and emits nothing); any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "circuit_engine/validate.h"
#include "json/value.h"

namespace calvorine_lib::circuit::design {

struct Update {
  calvorine_core::circuit::Circuit circuit;
  std::vector<calvorine_core::circuit_engine::Issue> issues;
};

// `update` is the tool's arguments: `name`, `description`, `maxStepRuns`, and `steps` with `edges`
// for a graph circuit or `tree` for a tree circuit.
std::expected<Update, std::string> apply_update(const calvorine_core::circuit::Circuit& open,
                                                const calvorine_core::json::Value& update);

// "Updated "{name}": ..." with the size, that it is unsaved until Save, then the issues, blocking first.
std::string summarize(const Update& update);

// The kind's title in the step-kind catalogue ("Coding agent", "Condition", "End"...).
std::string default_name(const calvorine_core::circuit::StepKind& kind);

// The steps of an edit, for the references that apply idiom examples the same way.
// The kinds of a raw tree node and everything below it, depth first; the first refusal.
std::optional<std::string> check_kinds(const calvorine_core::json::Value& node);
// Blank names from the node of the same id in `open` (when named there), else the default name.
void fill_names(calvorine_core::circuit::tree::TreeNode& node, const calvorine_core::circuit::tree::TreeNode* open);
// `name`, `description` and `maxStepRuns` of the update, where each has the right type.
void apply_circuit_fields(calvorine_core::circuit::Circuit& circuit, const calvorine_core::json::Value& update);

}  // namespace calvorine_lib::circuit::design
