// The catalogue of the coding agents this machine drives, as circuit validation asks for it, and
// the validation entry points every check of a circuit on this machine goes through.
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/tree/inline.h"
#include "circuit_engine/validate.h"

namespace calvorine_machine::circuit {

// The three drivers, installed or not: the catalogue is complete, so a name it lacks is reported
// as unknown. Names are compared exactly.
class InstalledHarnesses final : public calvorine_core::circuit_engine::HarnessCatalog {
 public:
  std::optional<Harness> lookup(std::string_view harness) const override;
  bool knows_which_exist() const override { return true; }
  std::optional<std::string> opposite(std::string_view harness) const override;

  // The one instance every validation uses.
  static const InstalledHarnesses& instance();
};

std::vector<calvorine_core::circuit_engine::Issue> validate(const calvorine_core::circuit::Circuit& circuit);
// With `lookup` the circuits that use_circuit nodes name are tried for inlining.
std::vector<calvorine_core::circuit_engine::Issue> validate_with(
    const calvorine_core::circuit::Circuit& circuit, const calvorine_core::circuit::tree::CircuitLookup& lookup);

}  // namespace calvorine_machine::circuit
