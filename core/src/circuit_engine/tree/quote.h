// How the tree engine's messages show a node's name: in double quotes, as written.
// Internal to circuit_engine/tree: its validation and its walker include it, nothing else.
#pragma once

#include <string>

namespace calvorine_core::circuit_engine::tree {

inline std::string q(const std::string& s) { return "\"" + s + "\""; }

}  // namespace calvorine_core::circuit_engine::tree
