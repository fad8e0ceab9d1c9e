// How an end step finishes a circuit run.
// Plain value; any thread.
#pragma once

#include <cstdint>

#include "json/codec.h"

namespace calvorine_core::circuit {

enum class RunOutcome : std::uint8_t { Success, Failure };
CALVORINE_JSON_ENUM(RunOutcome, "success", "failure")

}  // namespace calvorine_core::circuit
