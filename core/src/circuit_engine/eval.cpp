/*
 * Decides a condition tree against the step runs of one circuit run. eval walks the tree
 * recursively; its leaf tests look either at a value in a step's output, found by output_value and
 * judged by compare, or at how far the step's attempts have got. referenced_steps and
 * mentions_attempts walk the same tree without a run, to tell what a condition depends on. The run
 * is only read, and a value that can't be found makes its test false rather than raising an error.
 */
#include "circuit_engine/eval.h"

#include <algorithm>
#include <optional>

namespace calvorine_core::circuit_engine {

using circuit::CmpOp;
using circuit::Expr;
using circuit::RunState;
using circuit::StepRun;
using circuit::StepStatus;
using circuit::json_equal;

namespace {

const json::Value* member(const json::Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  // Outputs may be held content (input order), so search rather than rely on sorting.
  for (const auto& [k, m] : v.as_object())
    if (k == name) return &m;
  return nullptr;
}

std::optional<std::size_t> array_index(std::string_view seg) {
  if (!seg.empty() && seg.front() == '+') seg.remove_prefix(1);
  if (seg.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : seg) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t d = static_cast<std::size_t>(c - '0');
    // Tests for overflow before multiplying, so a segment too large for size_t is no index instead
    // of wrapping round to a small one that may exist.
    if (n > (SIZE_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

double as_double(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::U64: return static_cast<double>(v.as_u64());
    case json::Kind::I64: return static_cast<double>(v.as_i64());
    default: return v.as_f64();
  }
}

bool ordered(CmpOp cmp, double a, double b) {
  switch (cmp) {
    case CmpOp::Lt: return a < b;
    case CmpOp::Lte: return a <= b;
    case CmpOp::Gt: return a > b;
    case CmpOp::Gte: return a >= b;
    default: return false;
  }
}

bool compare(CmpOp cmp, const json::Value& found, const json::Value& value) {
  if (cmp == CmpOp::Eq) return json_equal(found, value);
  if (cmp == CmpOp::Ne) return !json_equal(found, value);
  // Order exists only between numbers: for the string "5" and the number 3, Gt and Lte are both
  // false.
  if (!found.is_number() || !value.is_number()) return false;
  return ordered(cmp, as_double(found), as_double(value));
}

bool compare_count(CmpOp cmp, std::uint32_t n, std::uint32_t value) {
  if (cmp == CmpOp::Eq) return n == value;
  if (cmp == CmpOp::Ne) return n != value;
  return ordered(cmp, static_cast<double>(n), static_cast<double>(value));
}

void collect(const Expr& e, std::vector<std::string>& out) {
  if (e.op == Expr::Op::StepOutput || e.op == Expr::Op::Attempts) {
    out.push_back(e.step);
    return;
  }
  for (const Expr& a : e.args) collect(a, out);
}

}  // namespace

const json::Value* output_value(const json::Value& output, std::string_view key) {
  // A whole-key match wins over the path: in {"a.b": 1, "a": {"b": 2}} the key "a.b" gives 1.
  // Without such a member, "items.1" steps into items and takes its second element.
  if (const json::Value* whole = member(output, key)) return whole;
  const json::Value* at = &output;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = key.find('.', pos);
    const std::string_view seg = key.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (at->is_array()) {
      const auto i = array_index(seg);
      if (!i || *i >= at->as_array().size()) return nullptr;
      at = &at->as_array()[*i];
    } else {
      at = member(*at, seg);
      if (!at) return nullptr;
    }
    if (dot == std::string_view::npos) return at;
    pos = dot + 1;
  }
}

bool eval(const Expr& e, const RunState& run) {
  switch (e.op) {
    case Expr::Op::Not:
      // Only the first argument counts, and a Not without arguments is true; likewise an empty All
      // is true and an empty Any false.
      return e.args.empty() || !eval(e.args.front(), run);
    case Expr::Op::All:
      return std::all_of(e.args.begin(), e.args.end(), [&](const Expr& a) { return eval(a, run); });
    case Expr::Op::Any:
      return std::any_of(e.args.begin(), e.args.end(), [&](const Expr& a) { return eval(a, run); });
    case Expr::Op::StepOutput: {
      const StepRun* latest = run.current(e.step);
      if (!latest) return false;
      const json::Value* found = output_value(latest->output, e.key);
      // A missing value fails every comparison, Ne included.
      return found && compare(e.cmp, *found, e.value);
    }
    case Expr::Op::Attempts: {
      // Takes the highest attempt number, not the number of runs: attempts 1 and 2 plus a skipped
      // 3 give 2. A step with no run counts as 0.
      std::uint32_t n = 0;
      for (const StepRun& r : run.steps)
        if (r.step_id == e.step && r.status != StepStatus::Skipped) n = std::max(n, r.attempt);
      return compare_count(e.cmp, n, e.count);
    }
  }
  return false;
}

std::vector<std::string> referenced_steps(const Expr& expr) {
  std::vector<std::string> out;
  collect(expr, out);
  return out;
}

bool mentions_attempts(const Expr& e) {
  if (e.op == Expr::Op::Attempts) return true;
  if (e.op == Expr::Op::StepOutput) return false;
  return std::any_of(e.args.begin(), e.args.end(), [](const Expr& a) { return mentions_attempts(a); });
}

}  // namespace calvorine_core::circuit_engine
