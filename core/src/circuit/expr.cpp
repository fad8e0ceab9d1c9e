/*
 * Builds and compares gate conditions and turns them into JSON and back. Writing has two parallel
 * paths, one straight to text and one to a json::Value. Reading starts in read_expr, which accepts
 * either an object with "op" and "arg" in any order or a two-element array; read_content then
 * fills the members that the form needs and calls read_expr again for each nested condition. The
 * depth passed along that loop is what bounds the recursion.
 */
#include "circuit/expr.h"

#include <algorithm>
#include <optional>

#include "json/record.h"

namespace calvorine_core::circuit {

namespace {

// Indexed by Expr::Op when writing and cast back to it when reading, so the names must stay in the
// order of the enum: position 3 is "any" and Op::Any. A new form also needs the "i < 5" text in
// read_positional_op changed.
constexpr std::string_view kOpNames[] = {"step_output", "attempts", "all", "any", "not"};
constexpr std::string_view kExpectation = "adjacently tagged enum Expr";

}  // namespace

// Like the other builders, sets only the members its form uses and leaves the rest at their
// defaults.
Expr Expr::step_output(std::string step, std::string key, CmpOp cmp, json::Value value) {
  Expr e;
  e.op = Op::StepOutput;
  e.step = std::move(step);
  e.key = std::move(key);
  e.cmp = cmp;
  e.value = std::move(value);
  return e;
}

Expr Expr::attempts(std::string step, CmpOp cmp, std::uint32_t count) {
  Expr e;
  e.op = Op::Attempts;
  e.step = std::move(step);
  e.cmp = cmp;
  e.count = count;
  return e;
}

Expr Expr::all(std::vector<Expr> args) {
  Expr e;
  e.op = Op::All;
  e.args = std::move(args);
  return e;
}

Expr Expr::any(std::vector<Expr> args) {
  Expr e;
  e.op = Op::Any;
  e.args = std::move(args);
  return e;
}

// The operand is stored as the single element of `args`, where the writers look for it with
// front().
Expr Expr::negate(Expr operand) {
  Expr e;
  e.op = Op::Not;
  e.args.push_back(std::move(operand));
  return e;
}

bool json_equal(const json::Value& a, const json::Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Kind::Array: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      // Arrays of different length differ, and this check also keeps y[i] below within bounds.
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!json_equal(x[i], y[i])) return false;
      return true;
    }
    case json::Kind::Object: {
      // Held content keeps input order, so match members by name; a name given twice matches
      // its occurrences in order, so that such an object still equals itself.
      const auto& x = a.as_object();
      const auto& y = b.as_object();
      // With equal sizes, finding a separate partner in y for each member of x is enough: y can
      // then have no member left over.
      if (x.size() != y.size()) return false;
      for (auto at = x.begin(); at != x.end(); ++at) {
        const auto& k = at->first;
        auto same_name = [&](const auto& m) { return m.first == k; };
        // Counts how many members of this name come earlier in x, then passes over as many in y.
        // For {"a":1,"a":2}, the second "a" has one before it, so it is compared with the second
        // "a" of y.
        auto occurrence = std::count_if(x.begin(), at, same_name);
        auto it = std::find_if(y.begin(), y.end(), same_name);
        while (it != y.end() && occurrence-- > 0) it = std::find_if(std::next(it), y.end(), same_name);
        if (it == y.end() || !json_equal(at->second, it->second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// Members that don't belong to the form are ignored, so a leftover `key` on an Attempts condition
// does not make two conditions differ.
bool Expr::operator==(const Expr& o) const {
  if (op != o.op) return false;
  switch (op) {
    case Op::StepOutput:
      return step == o.step && key == o.key && cmp == o.cmp && json_equal(value, o.value);
    case Op::Attempts:
      return step == o.step && cmp == o.cmp && count == o.count;
    default:
      // All, Any and Not compare their operands in order, and the vector comparison comes back to
      // this operator for each one.
      return args == o.args;
  }
}

// ---- Writing ----------------------------------------------------------------------------------

namespace {

// Writes "op" before "arg", which lets read_expr parse the argument directly instead of holding
// it. expr_value builds the same shape as a value, so a change to one must be made in the other.
void write_expr(std::string& out, const Expr& e) {
  out += "{\"op\":";
  json::write_string(out, kOpNames[static_cast<std::size_t>(e.op)]);
  out += ",\"arg\":";
  switch (e.op) {
    case Expr::Op::StepOutput:
      out += "{\"step\":";
      json::write_string(out, e.step);
      out += ",\"key\":";
      json::write_string(out, e.key);
      out += ",\"cmp\":";
      write_json(out, e.cmp);
      out += ",\"value\":";
      json::write_value(out, e.value);
      out += '}';
      break;
    case Expr::Op::Attempts:
      out += "{\"step\":";
      json::write_string(out, e.step);
      out += ",\"cmp\":";
      write_json(out, e.cmp);
      out += ",\"value\":";
      // The count is written under the name "value", as the compared value of a step output is:
      // {"op":"attempts","arg":{"step":"a","cmp":"lt","value":3}}.
      json::write_u64(out, e.count);
      out += '}';
      break;
    case Expr::Op::All:
    case Expr::Op::Any:
      out += '[';
      for (std::size_t i = 0; i < e.args.size(); ++i) {
        if (i) out += ',';
        write_expr(out, e.args[i]);
      }
      out += ']';
      break;
    case Expr::Op::Not:
      // An operand-less Not comes out as {"op":"not","arg":{"op":"all","arg":[]}}, which read_expr
      // can read back.
      if (e.args.empty()) write_expr(out, Expr::all({}));  // never built so; keeps the form whole
      else write_expr(out, e.args.front());
      break;
  }
  out += '}';
}

// Builds the value from the inside out: each nested condition becomes a complete value before its
// parent takes it in.
json::Value expr_value(const Expr& e) {
  json::Value arg;
  switch (e.op) {
    case Expr::Op::StepOutput:
      arg = json::Value::object({{"step", json::Value(e.step)},
                                 {"key", json::Value(e.key)},
                                 {"cmp", to_value(e.cmp)},
                                 {"value", e.value}});
      break;
    case Expr::Op::Attempts:
      arg = json::Value::object(
          {{"step", json::Value(e.step)}, {"cmp", to_value(e.cmp)}, {"value", json::Value(e.count)}});
      break;
    case Expr::Op::All:
    case Expr::Op::Any: {
      json::Array list;
      list.reserve(e.args.size());
      for (const Expr& a : e.args) list.push_back(expr_value(a));
      arg = json::Value(std::move(list));
      break;
    }
    case Expr::Op::Not:
      arg = expr_value(e.args.empty() ? Expr::all({}) : e.args.front());
      break;
  }
  return json::Value::object(
      {{"op", json::Value(kOpNames[static_cast<std::size_t>(e.op)])}, {"arg", std::move(arg)}});
}

// ---- Reading ----------------------------------------------------------------------------------

json::Result<void> read_expr(json::Source& src, Expr& out, int depth);

// The members of a comparison test, in any order; `with_key` for step_output.
json::Result<void> read_test(json::Source& src, Expr& out, bool with_key, std::string_view expected) {
  const json::Next next = CV_TRY(src.peek());
  if (next != json::Next::Object) return std::unexpected(json::invalid_type(src, next, expected));
  CV_TRY_VOID(src.begin_object());
  bool seen_step = false, seen_key = false, seen_cmp = false, seen_value = false;
  std::string key;
  // A member given twice is an error here, not a case of the last one winning; the flags also show
  // afterwards what was absent.
  auto once = [&](bool& seen) -> json::Result<void> {
    if (seen) return std::unexpected(json::duplicate_field(src, key));
    seen = true;
    return {};
  };
  auto located = [&](json::Result<void> r) {
    if (!r) src.locate(r.error());
    return r;
  };
  while (CV_TRY(src.next_key(key))) {
    if (key == "step") {
      CV_TRY_VOID(once(seen_step));
      CV_TRY_VOID(located(json::read_json(src, out.step)));
    } else if (key == "key" && with_key) {
      CV_TRY_VOID(once(seen_key));
      CV_TRY_VOID(located(json::read_json(src, out.key)));
    } else if (key == "cmp") {
      CV_TRY_VOID(once(seen_cmp));
      CV_TRY_VOID(located(read_json(src, out.cmp)));
    } else if (key == "value") {
      CV_TRY_VOID(once(seen_value));
      // The form decides the type: any JSON value for a step output, but a std::uint32_t count for
      // attempts.
      if (with_key) CV_TRY_VOID(located(json::read_json(src, out.value)));
      else CV_TRY_VOID(located(json::read_json(src, out.count)));
    } else {
      // Unknown members are passed over, and so is "key" in an attempts test, because the branch
      // above takes it only when `with_key` is set.
      CV_TRY_VOID(src.skip());
    }
  }
  // Checked in a fixed order, so with several members absent the error names the first of step,
  // key, cmp and value.
  if (!seen_step) return std::unexpected(json::missing_field(src, "step"));
  if (with_key && !seen_key) return std::unexpected(json::missing_field(src, "key"));
  if (!seen_cmp) return std::unexpected(json::missing_field(src, "cmp"));
  if (!seen_value) return std::unexpected(json::missing_field(src, "value"));
  return {};
}

json::Result<void> read_content(json::Source& src, Expr& out, std::size_t op, int depth) {
  // Starts from a fresh condition so that nothing a caller left in `out` survives into the new
  // form.
  out = Expr{};
  // The cast relies on `op` being a position in kOpNames; both ways of reading it yield one.
  out.op = static_cast<Expr::Op>(op);
  switch (out.op) {
    case Expr::Op::StepOutput:
      return read_test(src, out, true, "struct variant Expr::StepOutput");
    case Expr::Op::Attempts:
      return read_test(src, out, false, "struct variant Expr::Attempts");
    case Expr::Op::All:
    case Expr::Op::Any: {
      const json::Next next = CV_TRY(src.peek());
      if (next != json::Next::Array) return std::unexpected(json::invalid_type(src, next, "a sequence"));
      CV_TRY_VOID(src.begin_array());
      // An empty list is accepted and gives an All or Any without operands.
      while (CV_TRY(src.next_element())) {
        // The element is added first and filled in place; back() is taken anew each round because
        // growing the vector can move the earlier elements.
        out.args.emplace_back();
        CV_TRY_VOID(read_expr(src, out.args.back(), depth + 1));
      }
      return {};
    }
    case Expr::Op::Not:
      out.args.emplace_back();
      return read_expr(src, out.args.back(), depth + 1);
  }
  return {};
}

// The positional form's first element: the form's name, or its position 0 to 4.
json::Result<std::size_t> read_positional_op(json::Source& src) {
  const json::Next next = CV_TRY(src.peek());
  if (next == json::Next::Number) {
    const json::Number n = CV_TRY(src.number());
    // Only a non-negative whole number below 5 selects a form, so 2 means "all" while -1, 2.0 and
    // 5 are refused.
    if (n.kind == json::Kind::U64 && n.u < std::size(kOpNames)) return static_cast<std::size_t>(n.u);
    return std::unexpected(
        src.error("invalid value: " + json::word(n) + ", expected variant index 0 <= i < 5"));
  }
  if (next != json::Next::String) return std::unexpected(json::invalid_type(src, next, "variant identifier"));
  const std::string name = CV_TRY(src.string());
  return json::match_tag(src, name, kOpNames);
}

json::Result<void> read_expr(json::Source& src, Expr& out, int depth) {
  // The outermost condition has depth 1, so 64 nested levels are read and the 65th is refused. The
  // test comes before anything of that level is read, which stops the recursion at once.
  if (depth > kMaxExprDepth) {
    return std::unexpected(src.error("a gate condition nests more than " + std::to_string(kMaxExprDepth) +
                                     " levels deep"));
  }
  auto located = [&](json::Result<void> r) {
    if (!r) src.locate(r.error());
    return r;
  };
  const json::Next next = CV_TRY(src.peek());
  if (next == json::Next::Array) {
    CV_TRY_VOID(src.begin_array());
    // The two length errors tell how far the array got: [] has length 0, and ["all"] has length 1
    // because its argument is absent.
    if (!CV_TRY(src.next_element())) return std::unexpected(json::invalid_length(src, 0, kExpectation));
    const std::size_t op = CV_TRY(read_positional_op(src));
    if (!CV_TRY(src.next_element())) return std::unexpected(json::invalid_length(src, 1, kExpectation));
    CV_TRY_VOID(located(read_content(src, out, op, depth)));
    return src.end_array(2);
  }
  if (next != json::Next::Object) return std::unexpected(json::invalid_type(src, next, kExpectation));
  CV_TRY_VOID(src.begin_object());
  std::optional<std::size_t> op;
  bool has_arg = false;
  std::optional<json::Value> held;
  std::string key;
  while (CV_TRY(src.next_key(key))) {
    if (key == "op") {
      if (op) return std::unexpected(json::duplicate_field(src, key));
      auto i = json::read_variant_name(src, kOpNames);
      if (!i) {
        src.locate(i.error());
        return std::unexpected(std::move(i).error());
      }
      op = *i;
    } else if (key == "arg") {
      if (has_arg) return std::unexpected(json::duplicate_field(src, key));
      has_arg = true;
      // Content before the form is known is held until "op" has been read.
      if (op) CV_TRY_VOID(located(read_content(src, out, *op, depth)));
      else held = CV_TRY(src.hold());
    } else {
      CV_TRY_VOID(src.skip());
    }
  }
  // Tested only after the whole object is read, since either member may come last.
  if (!op) return std::unexpected(json::missing_field(src, "op"));
  if (!has_arg) return std::unexpected(json::missing_field(src, "arg"));
  // Reached when "arg" came before "op". The held content goes through the same read_content with
  // the same depth, so member order changes neither the result nor the nesting limit.
  if (held) {
    auto held_src = json::content_source(*held);
    return located(read_content(*held_src, out, *op, depth));
  }
  return {};
}

}  // namespace

void write_json(std::string& out, const Expr& e) { write_expr(out, e); }
json::Value to_value(const Expr& e) { return expr_value(e); }
json::Result<void> read_json(json::Source& src, Expr& out) {
  // Read into a local first, so that a failed read leaves the caller's condition untouched.
  Expr e;
  CV_TRY_VOID(read_expr(src, e, 1));
  out = std::move(e);
  return {};
}

}  // namespace calvorine_core::circuit
