// Validation of a circuit of either form: the tree rules, the per-step checks of every leaf and,
// with a circuit lookup, a trial inlining; graph circuits go to the graph checks. Pure; any thread.
#pragma once

#include <vector>

#include "circuit/circuit.h"
#include "circuit/tree/inline.h"
#include "circuit_engine/validate.h"

namespace calvorine_core::circuit_engine::tree {

// Every issue in a fixed order; `lookup` may be empty, and then nothing is inlined.
std::vector<circuit_engine::Issue> validate(const circuit::Circuit& circuit,
                                            const circuit_engine::HarnessCatalog& catalog,
                                            const circuit::tree::CircuitLookup& lookup);

}  // namespace calvorine_core::circuit_engine::tree
