// The circuit design agent's first prompt of a conversation: the designer's (graph or tree form,
// with the tree circuits it may use) and the review builder's. Pure apart from looking up which
// agent programs are installed; any thread.
#pragma once

#include <string>
#include <vector>

#include "circuit/circuit.h"

namespace calvorine_lib::circuit::design {

// `usable` lists the tree circuits a tree circuit may run with `use_circuit`; unused for a graph.
std::string circuit_design_prompt(const calvorine_core::circuit::Circuit& circuit, const std::string& message,
                                  const std::vector<calvorine_core::circuit::Circuit>& usable);
std::string review_circuit_design_prompt(const calvorine_core::circuit::Circuit& circuit, const std::string& message);

}  // namespace calvorine_lib::circuit::design
