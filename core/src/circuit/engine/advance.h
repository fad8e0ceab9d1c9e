// The state of one run of a graph circuit, replayed from its records: step runs, ready steps,
// status and reason. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "circuit/circuit.h"
#include "circuit/run_record.h"
#include "circuit/run_state.h"

namespace calvorine_core::circuit::engine {

RunState advance(std::string_view run_id, const Circuit& circuit, std::span<const RunRecord> records,
                 std::int64_t started_at, std::string_view started_by);

}  // namespace calvorine_core::circuit::engine
