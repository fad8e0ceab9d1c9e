// Which circuit a review run uses: a circuit saved on this machine, an unsaved draft, or the
// built-in panel built from the request; with its one-key JSON form. Plain value; any thread.
#pragma once

#include <string>
#include <variant>

#include "circuit/circuit.h"
#include "json/codec.h"

namespace calvorine_lib::review_run {

struct CircuitRef {
  struct Id {
    std::string id;
    bool operator==(const Id&) const = default;
  };
  struct Draft {
    calvorine_core::circuit::Circuit circuit;
    bool operator==(const Draft&) const = default;
  };
  // The content of {"panel": {...}} is ignored.
  struct Panel {
    bool operator==(const Panel&) const = default;
  };
  std::variant<Id, Draft, Panel> v;
  bool operator==(const CircuitRef&) const = default;
};
// An object with exactly one key, "id" (a string), "draft" (a circuit) or "panel" (an object).
CALVORINE_JSON_CODEC(CircuitRef)

}  // namespace calvorine_lib::review_run
