// One step of a graph circuit: its id, canvas label, kind with settings, canvas position and
// join rule, with its JSON form. Plain value; any thread.
#pragma once

#include <string>

#include "circuit/edge.h"
#include "circuit/step_kind.h"
#include "json/codec.h"

namespace calvorine_core::circuit {

struct Step {
  std::string id{};
  std::string name{};
  StepKind kind{};  // nested under the step's own "kind" member
  float x = 0;
  float y = 0;
  Join join = Join::All;
  bool operator==(const Step&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Step)

}  // namespace calvorine_core::circuit
