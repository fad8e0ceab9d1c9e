// Gate conditions decided against a run's step runs, and values read out of a step's output by a
// key or dotted path. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "circuit/expr.h"
#include "circuit/run_state.h"

namespace calvorine_core::circuit_engine {

bool eval(const circuit::Expr& expr, const circuit::RunState& run);

// The member named by the whole key, else the value at the dotted path (array segments are
// decimal indexes, an optional leading "+"); nullptr when nothing is there.
const json::Value* output_value(const json::Value& output, std::string_view key);

// The step ids a condition names, in order, repeats kept.
std::vector<std::string> referenced_steps(const circuit::Expr& expr);
// Whether an attempts test occurs anywhere in the condition.
bool mentions_attempts(const circuit::Expr& expr);

}  // namespace calvorine_core::circuit_engine
