// The copy of its circuit that a run-start event carries. Circuits arrive from other machines
// unvalidated, possibly from a newer version; a copy this version cannot read is kept as given,
// so the event still reads and writes back and only that run shows as unreadable.
// Plain value; any thread.
#pragma once

#include <optional>
#include <string>

#include "circuit/circuit.h"
#include "json/codec.h"

namespace calvorine_core::circuit {

struct CircuitCopy {
  CircuitCopy() = default;
  CircuitCopy(Circuit c) : circuit(std::move(c)) {}

  Circuit circuit{};                        // meaningful only when readable
  std::optional<std::string> unreadable{};  // why the copy could not be read
  json::Value raw{};                        // the copy as given, when unreadable

  bool readable() const { return !unreadable; }
  // An unreadable copy equals another with the same JSON, whatever its member order (which of its
  // faults the reason names can depend on that order).
  bool operator==(const CircuitCopy& other) const;
};
CALVORINE_JSON_CODEC(CircuitCopy)

}  // namespace calvorine_core::circuit
