// Automatic placement of graph steps on the editor's canvas: rows by distance from the start
// step, each step under its first placed predecessor and pushed sideways off steps already there.
// Pure; any thread.
#pragma once

#include <string>
#include <unordered_set>

#include "circuit/circuit.h"

namespace calvorine_core::circuit::layout {

inline constexpr float kRowHeight = 140;
inline constexpr float kOverlapWidth = 260;
inline constexpr float kOverlapHeight = 100;
inline constexpr float kSidewaysStep = 320;
inline constexpr int kTriesPerSide = 16;
inline constexpr float kLastResort = 5440;  // 17 sideways steps, taken without testing

// Gives new positions to the steps whose ids are in `to_place`; every other step keeps its own.
void place(Circuit& circuit, const std::unordered_set<std::string>& to_place);

}  // namespace calvorine_core::circuit::layout
