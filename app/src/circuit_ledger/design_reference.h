// The reference texts of the circuit design agent's prompt: the graph form, and the tree form in a
// plain and a review variant with the taught idioms, all assembled from the designer's catalogues.
// Pure and rebuilt on every call; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"

namespace calvorine_lib::circuit::design {

// One worked example the tree reference teaches: a title, the rule, and the JSON of one tree node.
struct Idiom {
  std::string_view title;
  std::string_view text;
  std::string_view example;
};

// The six idioms the plain tree reference teaches, in order.
const std::vector<Idiom>& taught_idioms();
// The idiom only the review form teaches.
Idiom review_panel_idiom();

std::string reference();
// The review form lists only what a review circuit may hold.
std::string tree_reference_with(bool review);
// The idiom's example applied to a blank review circuit; none when it does not read, is refused,
// or holds a step a review cannot run.
std::optional<calvorine_core::circuit::Circuit> idiom_as_review_circuit(const Idiom& idiom);

}  // namespace calvorine_lib::circuit::design
