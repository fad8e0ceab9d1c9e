// Expression typing, pattern bindings, closures and locals of the Rust walker.
#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "rust_sema/walker.h"
#include "text/utf8.h"

namespace calvorine_index::rust_sema {

using tags::Role;

namespace {

// The result is a view into s, so it lives only as long as the text behind s. A name without "::"
// comes back whole, and "std::sync::Arc" gives "Arc".
std::string_view last_segment(std::string_view s) {
  auto p = s.rfind("::");
  return p == std::string_view::npos ? s : s.substr(p + 2);
}

bool any_of(std::string_view s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// Whether the first character is an upper-case letter (ASCII, or a Unicode capital the common
// alphabets have: Latin-1, Latin Extended, Greek and Cyrillic capitals).
bool upper_initial(std::string_view n) {
  if (n.empty()) return false;
  unsigned char c = static_cast<unsigned char>(n[0]);
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  // Beyond ASCII only two-byte UTF-8 sequences are decoded; a lone lead byte or a longer sequence
  // counts as not upper-case. "É" is C3 89, which gives (3 << 6) | 9 = 0xC9 and passes the Latin-1
  // test.
  if (n.size() < 2) return false;
  unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(n[1]) & 0x3Fu);
  if ((c & 0xE0u) != 0xC0u) return false;
  // 0xD7 is the multiplication sign, which sits among the Latin-1 capitals without being a letter.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return true;
  if (cp >= 0x100 && cp <= 0x17F) return cp % 2 == 0;
  if (cp >= 0x391 && cp <= 0x3AB) return true;
  if (cp >= 0x400 && cp <= 0x42F) return true;
  return false;
}

}  // namespace

// Looks for an underscore that stands alone as a type placeholder, with no letter, digit or
// underscore beside it. "Vec<_>" has one; "my_type", "_x" and "__" do not.
bool has_hole(std::string_view t) {
  auto word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '_') continue;
    if (i > 0 && word(t[i - 1])) continue;
    if (i + 1 < t.size() && word(t[i + 1])) continue;
    return true;
  }
  return false;
}

// Succeeds only when the callee is an access to a named field. For plain functions and paths the
// result is nullopt, which sends te_call and call on to their function branches.
std::optional<MethodCall> method_call(TSNode call) {
  auto f = field(call, "function");
  if (!f) return std::nullopt;
  std::optional<TSNode> turbofish;
  // With explicit type arguments, as in x.collect::<Vec<u8>>(), the field expression sits one
  // level deeper, so the node is unwrapped and the arguments are kept for the caller.
  if (kind(*f) == "generic_function") {
    turbofish = field(*f, "type_arguments");
    f = field(*f, "function");
    if (!f) return std::nullopt;
  }
  if (kind(*f) != "field_expression") return std::nullopt;
  auto name = field(*f, "field");
  auto value = field(*f, "value");
  if (!name || kind(*name) != "field_identifier" || !value) return std::nullopt;
  return MethodCall{*value, *name, turbofish};
}

// ---- expression typing ----

std::string Walker::te(TSNode node, std::size_t depth) {
  // A hint is a small term in text form, built from the hints of the sub-expressions, and "_"
  // means that nothing is known. Past the depth limit the answer is "_", which ends the recursion
  // on deeply nested code.
  if (depth > kMaxTypingDepth) return "_";
  const std::size_t d = depth + 1;
  std::string_view k = kind(node);
  std::string out = "_";
  if (k == "self") {
    out = self_value.value_or("_");
  } else if (k == "identifier") {
    std::string n = name_of(node);
    // The locals are asked first because a local shadows an item of the same name. A name that is
    // neither local nor generic is kept as a K term.
    if (auto h = local(n)) out = *h;
    else if (generic(n)) out = "_";
    else out = "K(" + n + ")";
  } else if (k == "scoped_identifier") {
    if (auto p = path(node)) out = "K(" + *p + ")";
  } else if (k == "integer_literal") {
    out = "T(i32)";
  } else if (k == "float_literal") {
    out = "T(f64)";
  } else if (k == "boolean_literal") {
    out = "T(bool)";
  } else if (k == "char_literal") {
    out = "T(char)";
  } else if (k == "string_literal" || k == "raw_string_literal") {
    out = "T(str)";
  } else if (k == "reference_expression" || k == "await_expression" || k == "parenthesized_expression" ||
             k == "async_block" || k == "const_block" || k == "unsafe_block") {
    if (auto v = field(node, "value")) {
      out = te(*v, d);
    } else {
      auto kids = named_children(node);
      // Searching from the last child and stepping over the mutable specifier finds the operand,
      // so x, &x and &mut x all get the same hint.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        if (kind(*it) == "mutable_specifier") continue;
        out = te(*it, d);
        break;
      }
    }
  } else if (k == "unary_expression") {
    auto kids = named_children(node);
    if (!kids.empty()) out = te(kids.back(), d);
  } else if (k == "try_expression") {
    auto kids = named_children(node);
    std::string v = kids.empty() ? std::string("_") : te(kids.front(), d);
    // An unknown operand stays a bare "_" and is not wrapped, so that callers can test for "_"
    // alone.
    if (v != "_") out = "U(" + v + ")";
  } else if (k == "type_cast_expression") {
    if (auto t = field(node, "type")) out = "T(" + ty(*t) + ")";
  } else if (k == "binary_expression") {
    auto op = field(node, "operator");
    // Comparisons and logical operators give bool whatever their operands are. Other operators
    // take the hint of the left side, so a + b is typed as a.
    if (op && any_of(text(*op), {"<", ">", "==", "!=", "<=", ">=", "&&", "||"})) {
      out = "T(bool)";
    } else if (auto l = field(node, "left")) {
      out = te(*l, d);
    }
  } else if (k == "field_expression") {
    auto v = field(node, "value");
    auto f = field(node, "field");
    if (v && f) {
      std::string r = te(*v, d);
      if (r != "_") out = "F(" + r + "," + name_of(*f) + ")";
    }
  } else if (k == "index_expression") {
    auto kids = named_children(node);
    if (!kids.empty()) {
      std::string v = te(kids.front(), d);
      // Slicing by a range keeps the container's hint, while a single index wraps it. With v as
      // T(Foo), v[1..3] is T(Foo) and v[0] is I(T(Foo)).
      if (kids.size() > 1 && kind(kids[1]) == "range_expression") out = v;
      else if (v != "_") out = "I(" + v + ")";
    }
  } else if (k == "tuple_expression") {
    // Unknown elements keep their place as "_", so positions stay right: (1, x) with a local x of
    // unknown type gives P(T(i32),_).
    out = "P(";
    bool first = true;
    for (TSNode c : named_children(node)) {
      if (!first) out += ',';
      first = false;
      out += te(c, d);
    }
    out += ')';
  } else if (k == "array_expression") {
    auto kids = named_children(node);
    out = "L(" + (kids.empty() ? std::string("_") : te(kids.front(), d)) + ")";
  } else if (k == "struct_expression") {
    if (auto n = field(node, "name")) {
      std::string t = ty(*n);
      if (t != "_") out = "S(" + t + ")";
    }
  } else if (k == "call_expression") {
    out = te_call(node, d);
  } else if (k == "macro_invocation") {
    out = te_macro(node);
  } else if (k == "block") {
    auto kids = named_children(node);
    if (kids.empty()) {
      out = "()";
    } else {
      std::string_view lk = kind(kids.back());
      // A block whose last child is a statement, declaration or item has no tail expression to
      // take a type from.
      if (lk.ends_with("_statement") || lk.ends_with("_declaration") || lk.ends_with("_item")) out = "_";
      else out = te_block(kids, kids.back(), d);
    }
  } else if (k == "if_expression") {
    // The scope keeps names bound by an "if let" visible while the consequence is typed and drops
    // them afterwards. The else branch is not consulted.
    scoped([&] {
      if (auto c = field(node, "condition")) te_conditions(*c, d);
      if (auto c = field(node, "consequence")) out = te(*c, d);
    });
  } else if (k == "match_expression") {
    auto v = field(node, "value");
    const std::string s = v ? te(*v, d) : std::string("_");
    std::size_t considered = 0;
    if (auto body = field(node, "body")) {
      for (TSNode arm : named_children(*body)) {
        if (kind(arm) != "match_arm") continue;
        // The first arm with a known hint decides, and at most four arms are tried, which bounds
        // the work on long matches. Each pattern is bound before its value is typed, and cutting
        // locals back to len removes those names before the next arm.
        if (++considered > 4) break;
        const std::size_t len = locals.size();
        if (auto p = field(arm, "pattern")) bind(*p, s);
        auto value = field(arm, "value");
        std::string r = value ? te(*value, d) : std::string("_");
        locals.resize(len);
        if (r != "_") {
          out = capped(std::move(r));
          break;
        }
      }
    }
  }
  return capped(std::move(out));
}

// Replays the let declarations before the tail in source order, so that the tail can refer to
// them; a written type wins over the value's hint. For { let a = 1; a } the declaration binds a to
// T(i32), and the tail finds it there.
std::string Walker::te_block(const std::vector<TSNode>& kids, TSNode last, std::size_t depth) {
  std::string out;
  scoped([&] {
    for (std::size_t i = 0; i + 1 < kids.size(); ++i) {
      TSNode c = kids[i];
      if (kind(c) != "let_declaration") continue;
      std::string h = "_";
      if (auto t = field(c, "type")) h = "T(" + ty(*t) + ")";
      else if (auto v = field(c, "value")) h = te(*v, depth);
      if (auto p = field(c, "pattern")) bind(*p, h);
    }
    out = te(last, depth);
  });
  return out;
}

void Walker::te_conditions(TSNode node, std::size_t depth) {
  std::string_view k = kind(node);
  if (k == "let_condition") {
    auto v = field(node, "value");
    std::string h = v ? te(*v, depth) : std::string("_");
    if (auto p = field(node, "pattern")) bind(*p, h);
  } else if (k == "let_chain") {
    // Conditions are taken from left to right, because a later one may use names bound by an
    // earlier one.
    for (TSNode c : named_children(node)) te_conditions(c, depth);
  }
}

std::string Walker::te_call(TSNode node, std::size_t depth) {
  std::vector<TSNode> args;
  if (auto a = field(node, "arguments")) args = named_children(*a);
  if (auto mc = method_call(node)) {
    const std::string r = te(mc->receiver, depth);
    if (r == "_") return "_";
    const std::string m = name_of(mc->method);
    std::optional<std::string> x;
    if (mc->turbofish) {
      auto targs = named_children(*mc->turbofish);
      if (!targs.empty()) x = "T(" + ty(targs.front()) + ")";
    } else {
      std::optional<TSNode> arg;
      // The result of these methods depends on what the passed function returns, so that is typed
      // too and becomes the third part of the term. With v as T(Foo), v.map(|x| 1) gives
      // M(T(Foo),map,T(i32)).
      if (any_of(m, {"map", "then", "or_else", "and_then", "find_map", "flat_map", "filter_map", "unwrap_or_else"})) {
        if (!args.empty()) arg = args[0];
      } else if (any_of(m, {"map_or", "map_or_else"})) {
        // The first argument is the default here; the function applied to the contained value
        // comes second.
        if (args.size() >= 2) arg = args[1];
      }
      if (arg) {
        std::string_view ak = kind(*arg);
        if (ak == "closure_expression") {
          std::size_t k = 0;
          if (auto ps = field(*arg, "parameters")) k = pattern_parts(*ps).size();
          auto inputs = closure_inputs(m, r, k);
          if (auto body = field(*arg, "body")) {
            // The parameters must be bound before the body is typed, and the scope removes them
            // again so that they don't leak into the enclosing code.
            scoped([&] {
              closure_params(*arg, inputs);
              x = te(*body, depth);
            });
          }
        } else if (ak == "scoped_identifier") {
          if (auto p = path(*arg)) x = "C(" + *p + ")";
        } else if (ak == "identifier") {
          std::string n = name_of(*arg);
          // A local variable may hold a closure, which has no item name to look up, so only a
          // non-local name becomes a C term.
          if (!local(n)) x = "C(" + n + ")";
        }
      }
    }
    // An argument that tells nothing is left out, which gives the same two-part term as a method
    // without one.
    if (!x || *x == "_" || *x == "T(_)") return "M(" + r + "," + m + ")";
    return "M(" + r + "," + m + "," + *x + ")";
  }
  auto f = field(node, "function");
  if (!f) return "_";
  if (kind(*f) == "generic_function") {
    if (auto inner = field(*f, "function")) f = inner;
  }
  std::string_view fk = kind(*f);
  if (fk == "identifier") {
    std::string n = name_of(*f);
    // The payload of Ok or Some is wrapped in O. An Err says nothing about the success value,
    // hence O(_).
    if (n == "Ok" || n == "Some") return "O(" + (args.empty() ? std::string("_") : te(args[0], depth)) + ")";
    if (n == "Err") return "O(_)";
    if (local(n)) return "_";
    return "C(" + n + ")";
  }
  if (fk == "scoped_identifier") {
    auto p = path(*f);
    if (!p) return "_";
    std::string_view pv = *p;
    auto last = pv.rfind("::");
    if (last != std::string_view::npos && !args.empty()) {
      std::string_view seg = pv.substr(last + 2);
      std::string_view before = last_segment(pv.substr(0, last));
      // These smart pointers are treated as transparent: Arc::new(x) takes the hint of x, so later
      // field and method terms build on the contents. With an unknown argument the ordinary C term
      // is used.
      if (any_of(seg, {"new", "pin", "from"}) && any_of(before, {"Box", "Rc", "Arc"})) {
        std::string v = te(args[0], depth);
        if (v != "_") return v;
      }
    }
    return "C(" + *p + ")";
  }
  return "_";
}

std::string Walker::te_macro(TSNode node) {
  auto m = field(node, "macro");
  if (!m) return "_";
  std::string name(text::trim_ascii(last_segment(text(*m))));
  if (name == "format") return "T(String)";
  if (name == "assert" || name == "matches" || name == "cfg") return "T(bool)";
  if (name != "vec") return "_";
  // Macro arguments are raw tokens and not expressions, so only a leading identifier that names a
  // local gives an element hint. With x as T(i32), vec![x; 3] gives L(T(i32)).
  for (auto [c, _] : all_children(node)) {
    if (kind(c) != "token_tree") continue;
    auto kids = named_children(c);
    if (!kids.empty() && kind(kids.front()) == "identifier") {
      if (auto h = local(name_of(kids.front()))) return "L(" + *h + ")";
    }
    break;
  }
  return "L(_)";
}

// ---- bindings ----

void Walker::bind(TSNode p, const std::string& h) {
  // Walks the pattern with h as the hint of the matched value and appends a local for each name it
  // binds. The names stay until the caller cuts locals back, so bind belongs inside a scope or
  // between a saved length and a resize.
  Nesting guard(nest);
  if (guard.deep()) return;
  std::string_view k = kind(p);
  auto derived = [&](std::string text) { return h == "_" ? std::string("_") : capped(std::move(text)); };
  if (k == "identifier") {
    std::string n = name_of(p);
    // A bare name in a pattern can be a constant or unit variant, and the capital letter is the
    // test for that. None is therefore emitted as a value reference and never becomes a local.
    if (upper_initial(n)) {
      emit("value", p, p, std::nullopt, std::nullopt);
      return;
    }
    if (n == "_") return;
    bind_name(p, h);
  } else if (k == "parameter") {
    std::string v = h;
    // A written parameter type replaces the hint passed in. T(_) is then reduced to "_", the one
    // form that the checks for an unknown hint look for.
    if (auto t = field(p, "type")) v = "T(" + ty(*t) + ")";
    if (v == "T(_)") v = "_";
    if (auto pat = field(p, "pattern")) bind(*pat, v);
  } else if (k == "captured_pattern") {
    auto kids = named_children(p);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      // The name before "@" is a binding by syntax, so it bypasses the upper-case test.
      if (i == 0 && kind(kids[0]) == "identifier") bind_name(kids[0], h);
      else bind(kids[i], h);
    }
  } else if (k == "or_pattern") {
    auto kids = named_children(p);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      // The alternatives of an or-pattern bind the same names, so only the locals of the first are
      // kept. The others are still walked so that the fields and constants in them are emitted.
      const std::size_t len = locals.size();
      bind(kids[i], h);
      if (i > 0) locals.resize(len);
    }
  } else if (k == "ref_pattern" || k == "mut_pattern" || k == "reference_pattern" || k == "parenthesized_pattern") {
    for (TSNode c : named_children(p)) {
      if (kind(c) != "mutable_specifier") bind(c, h);
    }
  } else if (k == "scoped_identifier") {
    scoped_value(p);
  } else if (k == "tuple_pattern") {
    auto parts = pattern_parts(p);
    for (std::size_t i = 0; i < parts.size(); ++i) bind(parts[i], derived("F(" + h + "," + std::to_string(i) + ")"));
  } else if (k == "slice_pattern") {
    for (TSNode part : pattern_parts(p)) bind(part, derived("E(" + h + ")"));
  } else if (k == "tuple_struct_pattern") {
    auto t = field(p, "type");
    if (!t) return;
    std::string v(text::trim_ascii(last_segment(text(*t))));
    auto tp = path(*t);
    std::size_t i = 0;
    for (TSNode part : pattern_parts(p)) {
      // The variant's own path can be among the parts; without this test it would be bound like a
      // payload and would shift the index i.
      if (ts_node_eq(part, *t)) continue;
      std::string ph;
      if (v == "Some" || v == "Ok") ph = i == 0 ? derived("U(" + h + ")") : std::string("_");
      else if (v == "Err") ph = "_";
      else if (!tp) ph = "_";
      else ph = capped("X(" + h + "," + *tp + "," + std::to_string(i) + ")");
      bind(part, ph);
      ++i;
    }
  } else if (k == "struct_pattern") {
    std::optional<std::string> s;
    if (auto t = field(p, "type")) {
      std::string tn = ty(*t);
      if (tn != "_") s = "S(" + tn + ")";
    }
    for (TSNode c : named_children(p)) {
      if (kind(c) != "field_pattern") continue;
      auto name = field(c, "name");
      if (!name) continue;
      emit("field", *name, c, std::nullopt, s);
      std::string fh = s ? capped("F(" + *s + "," + name_of(*name) + ")") : std::string("_");
      // In the shorthand Point { x } there is no sub-pattern, and the field name itself becomes
      // the local.
      if (auto sub = field(c, "pattern")) bind(*sub, fh);
      else bind_name(*name, fh);
    }
  } else if (k == "match_pattern") {
    // The guard is a child of the pattern node but an expression, so it is passed over here; visit
    // handles it once the names are bound.
    auto cond = field(p, "condition");
    for (TSNode c : named_children(p)) {
      if (cond && ts_node_eq(c, *cond)) continue;
      bind(c, h);
      break;
    }
  }
}

// Entries are only appended. A second binding of a name shadows the first because lookups run from
// the end.
void Walker::bind_name(TSNode node, const std::string& h) { locals.push_back(Local{name_of(node), h, span(node)}); }

// The pointer leads into locals, so use it before anything more is bound or cut back.
const Local* Walker::local_entry(std::string_view name) const {
  // A broken floor would let one function see another's locals.
  if (locals_floor > locals.size()) std::abort();
  for (std::size_t i = locals.size(); i > locals_floor; --i) {
    if (locals[i - 1].name == name) return &locals[i - 1];
  }
  return nullptr;
}

std::optional<std::string> Walker::local(std::string_view name) const {
  const Local* l = local_entry(name);
  if (!l) return std::nullopt;
  return l->hint;
}

void Walker::local_use(TSNode node) {
  const Local* l = local_entry(name_of(node));
  if (!l || l->span.start_line != l->span.end_line) return;
  const std::string h =
      "@" + std::to_string(l->span.start_line) + ":" + std::to_string(l->span.start_col) + ":" + std::to_string(l->span.end_col);
  // Takes out the plain reference at this position before the local entry is emitted. Symbol keys
  // hold mapped positions, so the node's own offsets must go through map_byte first.
  symbols->erase(tags::SymbolKey{map_byte(ts_node_start_byte(node)), map_byte(ts_node_end_byte(node)), Role::Reference});
  emit("local", node, node, std::nullopt, h);
}

std::vector<std::string> Walker::closure_inputs(std::string_view m, const std::string& r, std::size_t k) {
  // An empty list means that nothing is known about the parameters. Methods with "err" in their
  // name, such as map_err, hand over the error and not the element.
  if (r == "_" || m.find("err") != std::string_view::npos) return {};
  if (any_of(m, {"then", "with", "spawn", "or_else", "ok_or_else", "unwrap_or_else"})) return {};
  std::string e = capped("E(" + r + ")");
  if (k == 1) return {e};
  if (k == 2) {
    // The first parameter of a fold is the accumulator, which the receiver tells nothing about,
    // while the comparison methods receive two elements.
    if (any_of(m, {"fold", "rfold", "try_fold"})) return {"_", e};
    if (any_of(m, {"max_by", "min_by", "sort_by", "dedup_by", "is_sorted_by", "sort_unstable_by"})) return {e, e};
  }
  return {};
}

void Walker::closure_params(TSNode closure, const std::vector<std::string>& inputs) {
  auto ps = field(closure, "parameters");
  if (!ps) return;
  auto parts = pattern_parts(*ps);
  // Parameters beyond the end of inputs are bound to "_", so uses of them are still recognised as
  // locals.
  for (std::size_t i = 0; i < parts.size(); ++i) bind(parts[i], i < inputs.size() ? inputs[i] : std::string("_"));
}

void Walker::scoped_value(TSNode node) {
  auto p = field(node, "path");
  auto n = field(node, "name");
  if (!p || !n || kind(*n) != "identifier") return;
  // For a::B::C this emits the value C qualified by "a::B" and then the type B qualified by "a".
  // In B::C the type has no qualifier, and crate::f yields the value alone.
  emit("value", *n, node, text(*p), std::nullopt);
  if (kind(*p) == "identifier") {
    emit("type", *p, node, std::nullopt, std::nullopt);
  } else if (kind(*p) == "scoped_identifier") {
    auto ip = field(*p, "path");
    auto in = field(*p, "name");
    if (ip && in) emit("type", *in, node, text(*ip), std::nullopt);
  }
}

}  // namespace calvorine_index::rust_sema
