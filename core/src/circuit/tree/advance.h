// The state of one run of a circuit of either form, replayed from its records: a tree circuit
// through a fresh walker, a graph circuit through the graph engine. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "circuit/circuit.h"
#include "circuit/outcome.h"
#include "circuit/run_record.h"
#include "circuit/run_state.h"
#include "circuit/step_kind.h"

namespace calvorine_core::circuit::tree {

RunState advance(std::string_view run_id, const Circuit& circuit, std::span<const RunRecord> records,
                 std::int64_t started_at, std::string_view started_by);

// A step run that has just started.
StepRun running(std::string step_run_id, std::string step_id, std::uint32_t attempt, std::int64_t started_at);

// What a leaf's finished step yields: the step's own error text, else the node's failure
// sentence, else the kind's default sentence.
Outcome leaf_outcome(const StepKind& kind, const std::optional<std::string>& failure_reason, std::string_view port,
                     const json::Value& output);

}  // namespace calvorine_core::circuit::tree
