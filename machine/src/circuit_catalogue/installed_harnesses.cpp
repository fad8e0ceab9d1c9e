/*
 * Answers circuit validation's questions about agent names by mapping each name to a driver id and
 * reading the rest from that driver. Both validation functions pass the same shared catalogue to
 * the core validator and differ only in the circuit lookup they give it.
 */
#include "circuit_catalogue/installed_harnesses.h"

#include "circuit_engine/tree/validate.h"
#include "harness/harness.h"

namespace calvorine_machine::circuit {

namespace core = calvorine_core::circuit;

namespace {

std::optional<harness::HarnessId> id_of(std::string_view name) {
  if (name == "claude") return harness::HarnessId::Claude;
  if (name == "codex") return harness::HarnessId::Codex;
  if (name == "pi") return harness::HarnessId::Pi;
  return std::nullopt;
}

}  // namespace

// An unknown name returns before harness::driver() is asked, so that call gets only ids from
// id_of().
std::optional<InstalledHarnesses::Harness> InstalledHarnesses::lookup(std::string_view name) const {
  const auto id = id_of(name);
  if (!id) return std::nullopt;
  const harness::Harness& h = harness::driver(*id);
  return Harness{std::string(h.display_name()), h.capabilities().plan_mode};
}

std::optional<std::string> InstalledHarnesses::opposite(std::string_view name) const {
  if (name == "claude") return "codex";
  if (name == "codex") return "claude";
  // Only claude and codex are paired; pi is known to lookup() but has no opposite, just like an
  // unknown name.
  return std::nullopt;
}

const InstalledHarnesses& InstalledHarnesses::instance() {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // race for it.
  static const InstalledHarnesses catalog;
  return catalog;
}

std::vector<calvorine_core::circuit_engine::Issue> validate(const core::Circuit& circuit) {
  return calvorine_core::circuit_engine::tree::validate(circuit, InstalledHarnesses::instance(), {});
}

std::vector<calvorine_core::circuit_engine::Issue> validate_with(const core::Circuit& circuit,
                                                                 const core::tree::CircuitLookup& lookup) {
  return calvorine_core::circuit_engine::tree::validate(circuit, InstalledHarnesses::instance(), lookup);
}

}  // namespace calvorine_machine::circuit
