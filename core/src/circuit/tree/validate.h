// Validation of a circuit of either form: the tree rules, the per-step checks of every leaf and,
// with a circuit lookup, a trial inlining; graph circuits go to the graph checks. Pure; any thread.
#pragma once

#include <vector>

#include "circuit/circuit.h"
#include "circuit/engine/validate.h"
#include "circuit/tree/inline.h"

namespace calvorine_core::circuit::tree {

// Every issue in a fixed order; `lookup` may be empty, and then nothing is inlined.
std::vector<engine::Issue> validate(const Circuit& circuit, const engine::HarnessCatalog& catalog,
                                    const CircuitLookup& lookup);

}  // namespace calvorine_core::circuit::tree
