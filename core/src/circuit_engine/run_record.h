// One kept event of a circuit run with the time it was recorded: the input of every replay.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <variant>

#include "domain/event_payload.h"

namespace calvorine_core::circuit_engine {

struct RunRecord {
  using Event = std::variant<domain::payload::StepStarted, domain::payload::StepFinished, domain::payload::RunFinished,
                             domain::payload::NodeTimedOut, domain::payload::NodeOverBudget,
                             domain::payload::NodeReentered>;
  Event event;
  std::int64_t at = 0;
  bool operator==(const RunRecord&) const = default;
};

}  // namespace calvorine_core::circuit_engine
