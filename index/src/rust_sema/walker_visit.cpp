// The Rust walker's visitor: items and signatures, scopes, calls, struct literals, field
// accesses and the arguments of macro invocations, which it re-parses on their own.
#include <string>

#include "rust_sema/rust_sema.h"
#include "rust_sema/walker.h"

namespace calvorine_index::rust_sema {

using tags::Role;

namespace {

// Names the node kinds whose subtrees visit leaves out. The suffix test covers the type nodes
// ending in "_type"; the list adds type names without that ending, literals, comments and token
// trees, which visit reaches through macro_args instead.
bool skipped(std::string_view k) {
  static constexpr std::string_view kNotEntered[] = {
      "label", "crate", "super", "lifetime", "token_tree", "metavariable", "line_comment", "block_comment",
      "char_literal", "string_literal", "raw_string_literal", "integer_literal", "float_literal", "boolean_literal",
      "where_clause", "trait_bounds", "type_binding", "type_arguments", "type_parameters", "type_identifier",
      "scoped_type_identifier", "bracketed_type", "qualified_type", "associated_type", "attribute_item",
      "inner_attribute_item", "use_declaration", "extern_crate_declaration", "macro_definition",
      "visibility_modifier", "empty_statement"};
  if (k.ends_with("_type")) return true;
  for (std::string_view s : kNotEntered) {
    if (s == k) return true;
  }
  return false;
}

// The length of "fn f(){", the wrapper a macro snippet is parsed in.
constexpr std::size_t kWrapper = 7;

}  // namespace

// Source order matters: a let declaration must have bound its names before the statements after it
// are visited.
void Walker::children(TSNode node) {
  for (TSNode c : named_children(node)) visit(c);
}

void Walker::visit(TSNode node) {
  Nesting guard(nest);
  if (guard.deep()) return;
  std::string_view k = kind(node);
  if (skipped(k)) return;
  if (k == "self") {
    local_use(node);
  } else if (k == "identifier") {
    std::string n = name_of(node);
    if (n == "_") return;
    // A name found in the locals is linked to its binding; another name is emitted as a value to
    // be looked up.
    if (local(n)) local_use(node);
    else emit("value", node, node, std::nullopt, std::nullopt);
  } else if (k == "block" || k == "if_expression" || k == "while_expression") {
    // For if and while the scope covers the condition too, so names bound by a "let" in the
    // condition reach the body and end with the expression.
    scoped([&] { children(node); });
  } else if (k == "for_expression") {
    scoped([&] {
      std::string element = "_";
      if (auto v = field(node, "value")) {
        // The iterated value is visited before the pattern is bound, since in "for x in x" the
        // second x means the outer variable.
        visit(*v);
        std::string t = te(*v, 0);
        if (t != "_") element = capped("E(" + t + ")");
      }
      if (auto p = field(node, "pattern")) bind(*p, element);
      if (auto b = field(node, "body")) visit(*b);
    });
  } else if (k == "match_expression") {
    std::string s = "_";
    if (auto v = field(node, "value")) {
      visit(*v);
      s = te(*v, 0);
    }
    if (auto body = field(node, "body")) {
      for (TSNode arm : named_children(*body)) {
        if (kind(arm) != "match_arm") continue;
        // Each arm has its own scope, and the order inside is fixed: the pattern binds first,
        // because both the guard and the arm's value may use its names.
        scoped([&] {
          if (auto p = field(arm, "pattern")) {
            bind(*p, s);
            if (auto g = field(*p, "condition")) visit(*g);
          }
          if (auto v = field(arm, "value")) visit(*v);
        });
      }
    }
  } else if (k == "let_condition") {
    std::string t = "_";
    if (auto v = field(node, "value")) {
      // The value comes before the pattern, so that in "if let Some(x) = x" the right-hand x still
      // finds the earlier binding.
      visit(*v);
      t = te(*v, 0);
    }
    if (auto p = field(node, "pattern")) bind(*p, t);
  } else if (k == "let_declaration") {
    let_declaration(node);
  } else if (k == "call_expression") {
    call(node);
  } else if (k == "closure_expression") {
    closure(node);
  } else if (k == "scoped_identifier") {
    scoped_value(node);
  } else if (k == "struct_expression") {
    std::optional<std::string> sh;
    if (auto n = field(node, "name")) {
      std::string s = ty(*n);
      if (s != "_") sh = "S(" + s + ")";
    }
    if (auto body = field(node, "body")) {
      for (TSNode c : named_children(*body)) {
        std::string_view ck = kind(c);
        if (ck == "shorthand_field_initializer") {
          for (TSNode id : named_children(c)) {
            if (kind(id) != "identifier") continue;
            emit("field", id, c, std::nullopt, sh);
            break;
          }
        } else if (ck == "field_initializer") {
          auto f = field(c, "field");
          // Tuple structs can be written with number keys, as in P { 0: a }. Those are not field
          // identifiers, so only the value is visited.
          if (f && kind(*f) == "field_identifier") emit("field", *f, c, std::nullopt, sh);
          if (auto v = field(c, "value")) visit(*v);
        } else {
          // Reached by the base of an update such as ..base, whose expression is visited in the
          // normal way.
          children(c);
        }
      }
    }
  } else if (k == "field_expression") {
    auto v = field(node, "value");
    auto f = field(node, "field");
    if (!v || !f) return;
    // The field is recorded with the hint of its receiver. For a.b.c with a as T(Foo), c gets
    // F(T(Foo),b), and the visit below then records b with T(Foo).
    if (kind(*f) == "field_identifier") emit("field", *f, node, std::nullopt, te(*v, 0));
    visit(*v);
  } else if (k == "generic_function") {
    if (auto f = field(node, "function")) visit(*f);
  } else if (k == "macro_invocation") {
    for (auto [c, _] : all_children(node)) {
      if (kind(c) != "token_tree") continue;
      macro_args(c);
      break;
    }
  } else if (k == "function_item" || k == "function_signature_item") {
    function(node);
  } else if (k == "struct_item" || k == "union_item" || k == "enum_item" || k == "type_item") {
    type_item(node);
  } else if (k == "const_item" || k == "static_item") {
    auto name = field(node, "name");
    auto t = field(node, "type");
    if (name && t) hint(*name, Role::Definition, ty(*t));
    if (auto v = field(node, "value")) scoped([&] { visit(*v); });
  } else if (k == "impl_item") {
    impl_item(node);
  } else if (k == "trait_item") {
    trait_item(node);
  } else if (k == "mod_item") {
    // An inline module is walked in place. One without a body has nothing to walk, and only a
    // result from path_attribute is kept, as the hint of its name.
    if (auto body = field(node, "body")) {
      children(*body);
    } else if (auto name = field(node, "name")) {
      if (auto p = path_attribute(source, node)) hint(*name, Role::Definition, *p);
    }
  } else {
    children(node);
  }
}

void Walker::function(TSNode node) {
  // The returned length is the mark to which generics is cut back at the end, so the parameters
  // don't outlive the function.
  const std::size_t g = push_generics(node, [](std::size_t, const std::string&) { return std::optional<std::string>(); });
  const std::size_t floor = locals_floor, len = locals.size();
  // Raising the floor hides the locals of an enclosing function, which a nested fn cannot use in
  // Rust. Both the floor and the length are restored at the end.
  locals_floor = len;
  if (auto ps = field(node, "parameters")) {
    for (TSNode p : named_children(*ps)) {
      if (kind(p) == "parameter") {
        bind(p, "_");
      } else if (kind(p) == "self_parameter") {
        for (TSNode c : named_children(p)) {
          if (kind(c) != "self") continue;
          // self is bound so that its uses can be linked to the parameter. Its hint may stay "_",
          // because te takes the type of self from self_value.
          bind_name(c, "_");
          break;
        }
      }
    }
  }
  if (auto name = field(node, "name")) {
    auto r = field(node, "return_type");
    // A function without a written return type returns the unit type, which is stored as "()".
    hint(*name, Role::Definition, r ? ty(*r) : std::string("()"));
  }
  if (auto body = field(node, "body")) visit(*body);
  locals.resize(len);
  locals_floor = floor;
  generics.resize(g);
}

void Walker::type_item(TSNode node) {
  // A type's parameters are numbered by position, so the first becomes "$0". impl_item uses the
  // same scheme, which lets field types and methods agree even when the parameter names differ.
  const std::size_t g =
      push_generics(node, [](std::size_t i, const std::string&) { return std::optional<std::string>("$" + std::to_string(i)); });
  if (kind(node) == "type_item") {
    auto name = field(node, "name");
    auto t = field(node, "type");
    if (name && t) hint(*name, Role::Definition, ty(*t));
  } else if (auto body = field(node, "body")) {
    if (kind(*body) == "enum_variant_list") {
      for (TSNode v : named_children(*body)) {
        if (kind(v) != "enum_variant") continue;
        auto vn = field(v, "name");
        auto vb = field(v, "body");
        // Unit variants have no body and need no hint. For the others the variant's name takes the
        // place of the type's name in fields.
        if (vn && vb) fields(*vn, *vb);
      }
    } else if (auto name = field(node, "name")) {
      fields(*name, *body);
    }
  }
  generics.resize(g);
}

void Walker::fields(TSNode name, TSNode body) {
  std::string_view k = kind(body);
  if (k == "ordered_field_declaration_list") {
    std::string out = "(";
    bool first = true;
    for (auto [c, f] : all_children(body)) {
      // Tuple fields have no names, so they are found by their grammar role, which also steps over
      // visibility modifiers. They are joined into one hint on the type or variant: (pub u8, bool)
      // gives "(u8,bool)".
      if (!f || std::string_view(f) != "type") continue;
      if (!first) out += ',';
      first = false;
      out += ty(c);
    }
    hint(name, Role::Definition, out + ")");
  } else if (k == "field_declaration_list") {
    for (TSNode f : named_children(body)) {
      auto fname = field(f, "name");
      auto t = field(f, "type");
      if (fname && t) hint(*fname, Role::Definition, ty(*t));
    }
  }
}

void Walker::impl_item(TSNode node) {
  auto self_node = field(node, "type");
  if (!self_node) return;
  std::vector<std::string> arg_names;
  if (kind(*self_node) == "generic_type") {
    if (auto ta = field(*self_node, "type_arguments")) {
      for (TSNode a : named_children(*ta)) {
        // Lifetimes are left out so that they don't shift the positions of the type arguments.
        if (kind(a) != "lifetime") arg_names.push_back(text(a));
      }
    }
  }
  // Parameters are numbered by where they appear in the self type, not by the order in which the
  // impl declares them. In impl<B, A> Foo<A, B>, A becomes "$0" and B "$1"; one that is not a
  // direct argument gets no number.
  const std::size_t g = push_generics(node, [&arg_names](std::size_t, const std::string& n) -> std::optional<std::string> {
    for (std::size_t i = 0; i < arg_names.size(); ++i) {
      if (arg_names[i] == n) return "$" + std::to_string(i);
    }
    return std::nullopt;
  });
  auto saved_ty = std::move(self_ty);
  auto saved_value = std::move(self_value);
  // A moved-from optional still counts as holding a value, so both are reset. Otherwise the
  // header's type would be resolved with leftovers of an enclosing impl.
  self_ty.reset();
  self_value.reset();
  const std::string t = ty(*self_node);
  TSNode target = *self_node;
  // For Foo<T> the hint goes on the name Foo alone, not on the whole generic type.
  if (kind(*self_node) == "generic_type") {
    if (auto inner = field(*self_node, "type")) target = *inner;
  }
  hint(target, Role::Reference, t);
  self_ty = t;
  if (t != "_") self_value = "T(" + t + ")";
  if (auto body = field(node, "body")) children(*body);
  self_ty = std::move(saved_ty);
  self_value = std::move(saved_value);
  generics.resize(g);
}

void Walker::trait_item(TSNode node) {
  const std::size_t g = push_generics(node, [](std::size_t, const std::string&) { return std::optional<std::string>("_"); });
  auto saved_ty = std::move(self_ty);
  auto saved_value = std::move(self_value);
  self_ty = "Self";
  // Cleared first because the next line sets it only when the trait has a name. The "~" marks the
  // hint as standing for a trait and not a concrete type.
  self_value.reset();
  if (auto name = field(node, "name")) self_value = "T(~" + name_of(*name) + ")";
  if (auto body = field(node, "body")) children(*body);
  self_ty = std::move(saved_ty);
  self_value = std::move(saved_value);
  generics.resize(g);
}

void Walker::call(TSNode node) {
  std::vector<TSNode> args;
  if (auto a = field(node, "arguments")) args = named_children(*a);
  if (auto mc = method_call(node)) {
    const std::string r = te(mc->receiver, 0);
    // The method name carries the hint of its receiver.
    hint(mc->method, Role::Reference, r);
    visit(mc->receiver);
    const std::string m = name_of(mc->method);
    for (TSNode a : args) {
      if (kind(a) != "closure_expression") {
        visit(a);
        continue;
      }
      std::size_t k = 0;
      if (auto ps = field(a, "parameters")) k = pattern_parts(*ps).size();
      // Asks closure_inputs with the same arguments as te_call does, so the parameters get the
      // same hints when a body is visited as when it is typed.
      auto inputs = closure_inputs(m, r, k);
      scoped([&] {
        closure_params(a, inputs);
        if (auto body = field(a, "body")) visit(*body);
      });
    }
    return;
  }
  if (auto f = field(node, "function")) {
    if (kind(*f) == "generic_function") {
      if (auto inner = field(*f, "function")) f = inner;
    }
    std::string_view fk = kind(*f);
    // A callee that is a plain name gets an entry here only if it is a local, and a path gets
    // none. Other callees, such as a parenthesized expression, are visited like ordinary code.
    if (fk == "identifier") {
      if (local(name_of(*f))) local_use(*f);
    } else if (fk != "scoped_identifier") {
      visit(*f);
    }
  }
  for (TSNode a : args) visit(a);
}

void Walker::let_declaration(TSNode node) {
  auto value = field(node, "value");
  auto type = field(node, "type");
  // The value is visited before the pattern is bound, so in "let x = x + 1" the right-hand x is
  // linked to the earlier binding.
  if (value) visit(*value);
  std::string h = "_";
  if (type) {
    const std::string t = ty(*type);
    h = "T(" + t + ")";
    // A written type with a placeholder is only partly known, so the value's hint is kept beside
    // it: let v: Vec<_> = x, with x as T(Foo), can give H(Vec<_>,T(Foo)).
    if (value && has_hole(t)) {
      const std::string v = te(*value, 0);
      if (v != "_") h = capped("H(" + t + "," + v + ")");
    }
  } else if (value) {
    h = te(*value, 0);
  }
  if (auto p = field(node, "pattern")) bind(*p, h);
  if (auto alt = field(node, "alternative")) visit(*alt);
}

void Walker::closure(TSNode node) {
  scoped([&] {
    // No method call supplies inputs here, so only parameters with a written type get a hint.
    closure_params(node, {});
    if (auto body = field(node, "body")) visit(*body);
  });
}

void Walker::tagged(TSNode node) {
  tags::SymbolMap fresh;
  (*tag)(node, source, fresh);
  for (auto& [key, entry] : fresh) {
    tags::Symbol s = std::move(entry.second);
    for (tags::Span* sp : {&s.span, &s.name_span}) {
      // Both flags are read before row_base is added, because only the snippet's first line shares
      // its row with the wrapper and needs its columns mapped.
      const bool first_start = sp->start_line == 1, first_end = sp->end_line == 1;
      sp->start_byte = map_byte(sp->start_byte);
      sp->end_byte = map_byte(sp->end_byte);
      if (first_start) sp->start_col = map_col(0, sp->start_col);
      if (first_end) sp->end_col = map_col(0, sp->end_col);
      sp->start_line += row_base;
      sp->end_line += row_base;
    }
    // The key is rebuilt from the mapped name span, since the one from the tagger still holds
    // snippet offsets. The role is carried over unchanged.
    tags::SymbolKey k{s.name_span.start_byte, s.name_span.end_byte, std::get<2>(key)};
    auto it = symbols->find(k);
    // The entry with the lower number wins, and on a tie the one already stored stays.
    if (it != symbols->end() && it->second.first <= entry.first) continue;
    (*symbols)[k] = {entry.first, std::move(s)};
  }
}

// Descends until it meets subtrees without syntax errors and handles just those, so one broken
// part does not cost its intact siblings. A broken node without named children yields nothing.
void Walker::salvage(TSNode node) {
  if (!ts_node_has_error(node)) {
    tagged(node);
    visit(node);
    return;
  }
  for (TSNode c : named_children(node)) salvage(c);
}

void Walker::macro_args(TSNode tt) {
  if (macro_depth > kMaxMacroDepth) return;
  const auto kids = all_children(tt);
  if (kids.size() < 3) return;
  std::vector<std::vector<TSNode>> segments(1);
  // The first and last children are the delimiters. A nested group is a single child, so its
  // commas don't split: (a, f(b, c)) gives the segments "a" and "f(b, c)".
  for (std::size_t i = 1; i + 1 < kids.size(); ++i) {
    TSNode c = kids[i].first;
    std::string_view k = kind(c);
    if (!ts_node_is_named(c) && (k == "," || k == ";" || k == "=>")) {
      segments.emplace_back();
      continue;
    }
    segments.back().push_back(c);
  }
  for (const auto& seg : segments) {
    if (seg.empty()) continue;
    // A single token needs no parse. An identifier is visited directly, and a literal has nothing
    // to record.
    if (seg.size() == 1 && kind(seg[0]) != "token_tree") {
      if (kind(seg[0]) == "identifier") visit(seg[0]);
      continue;
    }
    const std::size_t from = ts_node_start_byte(seg.front()), to = ts_node_end_byte(seg.back());
    if (to < from || to > source.size()) continue;
    std::string snippet = "fn f(){";
    snippet.append(source.substr(from, to - from));
    snippet += ";}";
    TSTree* tree = tags::parse_with_deadline(parser, snippet);
    if (!tree) continue;
    // The guard frees the tree on each "continue" below as well as at the end of the pass.
    struct TreeGuard {
      TSTree* t;
      ~TreeGuard() { ts_tree_delete(t); }
    } owned{tree};
    TSNode root = ts_tree_root_node(tree);
    const bool broken = ts_node_has_error(root);
    // A lone group that is no valid Rust by itself, such as {a => b}, is split again on its own
    // separators. The depth counter limits this recursion.
    if (seg.size() == 1 && broken) {
      ++macro_depth;
      macro_args(seg[0]);
      --macro_depth;
      continue;
    }
    if (ts_node_named_child_count(root) == 0) continue;
    auto body = field(ts_node_named_child(root, 0), "body");
    if (!body) continue;
    // The scope state is moved into the inner walker, so names from around the macro resolve
    // inside it, and is moved back after the walk. The length marks where the snippet's own
    // bindings begin.
    const std::size_t len = locals.size();
    Walker inner;
    inner.locals = std::move(locals);
    inner.generics = std::move(generics);
    inner.self_ty = std::move(self_ty);
    inner.self_value = std::move(self_value);
    locals.clear();
    generics.clear();
    self_ty.reset();
    self_value.reset();
    inner.parser = parser;
    inner.symbols = symbols;
    inner.tag = tag;
    // The floor is an index into locals, so it must travel with them.
    inner.locals_floor = locals_floor;
    inner.source = snippet;
    inner.macro_depth = macro_depth + 1;
    inner.nest = nest;
    TSPoint at = ts_node_start_point(seg.front());
    // Mapping the start through this walker first makes the offsets add up when macros are nested:
    // the inner walker's positions refer to the outermost source.
    inner.byte_base = map_byte(from);
    inner.row_base = row_base + at.row;
    // Only a segment on the first row of this source needs its column mapped; on later rows the
    // column is already that of the real line.
    inner.col_base = at.row == 0 ? map_col(0, at.column) : at.column;
    inner.byte_cut = kWrapper;
    if (broken) {
      for (TSNode c : named_children(*body)) inner.salvage(c);
    } else {
      // Tagging must come before the visit, because local_use removes references which the tagger
      // has stored. In the other order they would come back beside the local entries.
      inner.tagged(*body);
      inner.children(*body);
      inner.path_pass(*body);
    }
    locals = std::move(inner.locals);
    // Drops what the snippet bound, so a let inside a macro argument stays invisible outside. The
    // minimum keeps resize from adding blank entries.
    locals.resize(std::min(len, locals.size()));
    generics = std::move(inner.generics);
    self_ty = std::move(inner.self_ty);
    self_value = std::move(inner.self_value);
  }
}

// Results go into the symbol map that the context points to, and nothing is returned. The parser
// and the tagger are handed over as well, because macro arguments are parsed and tagged during the
// visit.
void walk(tags::SemanticContext& context) {
  Walker w;
  w.source = context.source;
  w.parser = context.parser;
  w.symbols = context.symbols;
  w.tag = context.tag;
  w.visit(context.root);
  w.path_pass(context.root);
}

}  // namespace calvorine_index::rust_sema
