// Gate conditions: tests over earlier steps' outputs and attempt counts, combined with all, any
// and not, with their JSON form ({"op", "arg"}). Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/codec.h"

namespace calvorine_core::circuit {

enum class CmpOp : std::uint8_t { Eq, Ne, Lt, Lte, Gt, Gte };
CALVORINE_JSON_ENUM(CmpOp, "eq", "ne", "lt", "lte", "gt", "gte")

// One condition. Only the members of its form are meaningful: `step`, `key`, `cmp`, `value` for
// StepOutput; `step`, `cmp`, `count` for Attempts; `args` for All and Any (any length) and Not
// (exactly one).
struct Expr {
  enum class Op : std::uint8_t { StepOutput, Attempts, All, Any, Not };
  Op op = Op::All;
  std::string step{};
  std::string key{};
  CmpOp cmp = CmpOp::Eq;
  json::Value value{};
  std::uint32_t count = 0;
  std::vector<Expr> args{};

  static Expr step_output(std::string step, std::string key, CmpOp cmp, json::Value value);
  static Expr attempts(std::string step, CmpOp cmp, std::uint32_t count);
  static Expr all(std::vector<Expr> args);
  static Expr any(std::vector<Expr> args);
  static Expr negate(Expr operand);

  // Structural: same form, same members; JSON values compare by kind (1 differs from 1.0) and
  // objects regardless of member order; list order counts.
  bool operator==(const Expr& other) const;
};
CALVORINE_JSON_CODEC(Expr)

// How deeply conditions may nest when read; copying, comparing and evaluating descend the
// nesting, so a hostile circuit must not be able to exhaust the stack.
inline constexpr int kMaxExprDepth = 64;

// JSON equality of gate values: numbers equal only within one kind (non-negative whole, negative
// whole, fractional), objects whatever their member order.
bool json_equal(const json::Value& a, const json::Value& b);

}  // namespace calvorine_core::circuit
