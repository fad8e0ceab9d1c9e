// The circuit designer's two catalogues: one row per step kind and one per control step of tree
// circuits, with the title new steps are named by and the texts the design agent reads. Pure and
// rebuilt on every call; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "circuit/step_kind.h"
#include "circuit/tree/node.h"

namespace calvorine_lib::circuit::design {

struct KindDoc {
  calvorine_core::circuit::StepKind kind;  // only its tag is read
  std::string_view title;
  std::string_view does;
  std::string_view fields;
  // The text fields that may quote earlier steps ({{node.<id>...}}), in order.
  std::vector<std::string_view> reference_fields;
};

struct ControlDoc {
  calvorine_core::circuit::tree::Control control;  // only its tag is read
  std::string_view title;
  std::string_view does;
  std::string_view children;
  std::string_view fields;
};

// The 19 step kinds, `start` first, in the order every text lists them.
std::vector<KindDoc> catalogue();
// The 15 controls, in the order every text lists them.
std::vector<ControlDoc> control_catalogue();

}  // namespace calvorine_lib::circuit::design
