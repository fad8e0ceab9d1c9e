// The walker's record: coordinates, writing into the symbol map, type notation and paths.
#include "rust_sema/walker.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "text/utf8.h"

namespace calvorine_index::rust_sema {

using tags::Role;

namespace {

// Turns the syntax nodes of one Rust tree into path references and type hints, written into the
// symbol map the walker points at. ty() and bounds() call each other, and path(), to build a
// compact notation in which "_" means unknown; a type parameter is replaced by what
// push_generics() noted for it. path_pass() finds the nodes that hold paths and hands them to
// paths(), whose calls to path_ref() end in emit(). Positions are mapped through the walker's
// bases before they become map keys, so those must be set before anything is written.
constexpr std::size_t kWalkerPattern = std::numeric_limits<std::size_t>::max();

bool is_comment(std::string_view k) { return k == "line_comment" || k == "block_comment"; }

// Takes an unsigned char because std::isalnum is undefined for the negative values a plain char
// can hold.
bool path_char(unsigned char c) { return std::isalnum(c) || c == ':' || c == '_'; }

std::string_view trim(std::string_view s) { return text::trim_ascii(s); }

// "std::iter::Iterator" gives "Iterator". The result is a view into the argument and lives no
// longer than it.
std::string_view after_last_colons(std::string_view s) {
  auto p = s.rfind("::");
  return p == std::string_view::npos ? s : s.substr(p + 2);
}

}  // namespace

std::string_view kind(TSNode node) { return ts_node_type(node); }

namespace {

// The grammar's field ids by name, read once: a lookup by name otherwise scans every field name.
const std::unordered_map<std::string_view, TSFieldId>& field_ids() {
  static const auto ids = [] {
    std::unordered_map<std::string_view, TSFieldId> out;
    const TSLanguage* rust = tags::grammar(language::Language::Rust);
    const std::uint32_t n = ts_language_field_count(rust);
    // Field ids start at 1; 0 is tree-sitter's value for no field.
    for (TSFieldId id = 1; id <= n; ++id) {
      if (const char* name = ts_language_field_name_for_id(rust, id)) out.emplace(name, id);
    }
    return out;
  }();
  return ids;
}

// One cursor per thread for walking children: asking a node for its i-th child walks from the
// first each time, which makes wide nodes quadratic.
struct CursorSlot {
  TSTreeCursor cursor{};
  bool made = false;
  // Moves the one shared cursor, so a reference returned earlier now walks the new node too. The
  // functions that list children therefore copy everything into a vector before they return, and
  // callers recurse over that copy.
  TSTreeCursor& at(TSNode node) {
    if (!made) {
      cursor = ts_tree_cursor_new(node);
      made = true;
    } else {
      ts_tree_cursor_reset(&cursor, node);
    }
    return cursor;
  }
  ~CursorSlot() {
    if (made) ts_tree_cursor_delete(&cursor);
  }
};
thread_local CursorSlot slot;

}  // namespace

// A name the grammar does not know and a node without such a child both give nullopt; a misspelt
// field name therefore looks like an absent child.
std::optional<TSNode> field(TSNode node, std::string_view name) {
  const auto& ids = field_ids();
  auto it = ids.find(name);
  if (it == ids.end()) return std::nullopt;
  TSNode c = ts_node_child_by_field_id(node, it->second);
  if (ts_node_is_null(c)) return std::nullopt;
  return c;
}

std::vector<std::pair<TSNode, const char*>> all_children(TSNode node) {
  std::vector<std::pair<TSNode, const char*>> out;
  TSTreeCursor& c = slot.at(node);
  if (!ts_tree_cursor_goto_first_child(&c)) return out;
  do {
    out.emplace_back(ts_tree_cursor_current_node(&c), ts_tree_cursor_current_field_name(&c));
  } while (ts_tree_cursor_goto_next_sibling(&c));
  return out;
}

std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> out;
  TSTreeCursor& c = slot.at(node);
  if (!ts_tree_cursor_goto_first_child(&c)) return out;
  do {
    TSNode n = ts_tree_cursor_current_node(&c);
    if (ts_node_is_named(n) && !is_comment(kind(n))) out.push_back(n);
  } while (ts_tree_cursor_goto_next_sibling(&c));
  return out;
}

std::vector<TSNode> pattern_parts(TSNode node) {
  std::vector<TSNode> out;
  TSTreeCursor& c = slot.at(node);
  if (!ts_tree_cursor_goto_first_child(&c)) return out;
  do {
    TSNode n = ts_tree_cursor_current_node(&c);
    const bool named = ts_node_is_named(n);
    // Keeping the bare "_" token preserves positions: (_, x) lists two parts, with x second.
    if ((named && !is_comment(kind(n))) || (!named && kind(n) == "_")) out.push_back(n);
  } while (ts_tree_cursor_goto_next_sibling(&c));
  return out;
}

// ---- coordinates ----

std::size_t Walker::map_byte(std::size_t b) const {
  // With byte_base 100 and byte_cut 12, byte 20 maps to 108. A sum at or below the cut gives 0
  // instead of wrapping around the unsigned type.
  const std::size_t up = b + byte_base;
  return up > byte_cut ? up - byte_cut : 0;
}

std::size_t Walker::map_col(std::size_t row, std::size_t col) const {
  // Only the first row shares its line with text ahead of the snippet; later rows start at their
  // own column 0. Columns count bytes in tree-sitter, which is why byte_cut can be taken off them
  // below.
  if (row != 0) return col;
  const std::size_t up = col + col_base;
  return up > byte_cut ? up - byte_cut : 0;
}

tags::Span Walker::span(TSNode node) const {
  TSPoint s = ts_node_start_point(node), e = ts_node_end_point(node);
  // Tree-sitter rows count from 0 and the span's from 1, hence the + 1; columns stay zero-based.
  return tags::Span{map_byte(ts_node_start_byte(node)), map_byte(ts_node_end_byte(node)), s.row + row_base + 1,
                    map_col(s.row, s.column), e.row + row_base + 1, map_col(e.row, e.column)};
}

// ---- texts ----

std::string Walker::text(TSNode node) const {
  std::string_view t = tags::node_text(node, source);
  // Invalid UTF-8 turns into an empty string, which emit() later takes as a reason to record
  // nothing.
  if (!text::valid_utf8(t)) return {};
  return std::string(t);
}

std::string Walker::name_of(TSNode node) const {
  std::string t = text(node);
  // r#type and type name the same thing in Rust, so both are recorded as "type".
  if (t.size() >= 2 && t.starts_with("r#")) t.erase(0, 2);
  return t;
}

const std::pair<std::string, std::string>* Walker::generic(std::string_view name) const {
  // Searched from the back so that an inner item's parameter hides an outer one of the same name.
  // The pointer returned goes stale once generics grows or shrinks.
  for (auto it = generics.rbegin(); it != generics.rend(); ++it) {
    if (it->first == name) return &*it;
  }
  return nullptr;
}

// An overlong notation is replaced whole, since cutting it could leave brackets open.
std::string Walker::capped(std::string t) { return t.size() <= kMaxHint ? t : std::string("_"); }

// ---- the symbol map ----

void Walker::emit(std::string_view k, TSNode name, TSNode whole, std::optional<std::string> qualifier,
                  std::optional<std::string> h) {
  // The mapped byte range of the name plus the role identifies a symbol, so a name reached twice
  // yields one entry and the second call can at most supply a missing hint.
  tags::SymbolKey key{map_byte(ts_node_start_byte(name)), map_byte(ts_node_end_byte(name)), Role::Reference};
  if (auto it = symbols->find(key); it != symbols->end()) {
    // The first hint wins; the query's own record stays as it is otherwise.
    if (!it->second.second.hint && h && *h != "_") it->second.second.hint = std::move(h);
    return;
  }
  std::string n = name_of(name);
  if (n.empty()) return;
  tags::Symbol s;
  s.role = Role::Reference;
  s.kind = std::string(k);
  s.name = std::move(n);
  // For a::b::c the span covers the whole path while name_span covers only c.
  s.span = span(whole);
  s.name_span = span(name);
  s.qualifier = std::move(qualifier);
  // A stored "_" would count as a hint and keep a later emit() from filling in a real one.
  if (h && *h != "_") s.hint = std::move(h);
  symbols->emplace(key, std::make_pair(kWalkerPattern, std::move(s)));
}

// Annotates a symbol already in the map and does nothing when there is none, so the record has to
// exist first. Unlike emit(), it replaces an earlier hint.
void Walker::hint(TSNode node, Role role, const std::string& t) {
  // Declared types are written out whole by ty(), so the bound every derived hint obeys is kept here.
  if (t == "_" || t.size() > kMaxHint) return;
  tags::SymbolKey key{map_byte(ts_node_start_byte(node)), map_byte(ts_node_end_byte(node)), role};
  auto it = symbols->find(key);
  if (it == symbols->end()) return;
  it->second.second.hint = t;
}

// ---- generic parameters ----

std::size_t Walker::push_generics(TSNode item, const Override& override_text) {
  // The size before any push is returned as a mark: entries below it belong to enclosing items.
  const std::size_t start = generics.size();
  auto params = field(item, "type_parameters");
  if (!params) return start;
  std::size_t pushed = 0;
  for (TSNode p : named_children(*params)) {
    std::string_view k = kind(p);
    std::optional<TSNode> name_node, bound;
    if (k == "type_parameter" || k == "constrained_type_parameter" || k == "optional_type_parameter") {
      name_node = field(p, "name");
      if (!name_node) name_node = field(p, "left");
      if (!name_node) continue;
      bound = field(p, "bounds");
    } else if (k == "type_identifier") {
      name_node = p;
    } else {
      continue;
    }
    // Names of another kind, such as lifetimes, are skipped without raising pushed, so the
    // positions passed to override_text count type parameters alone.
    if (kind(*name_node) != "type_identifier") continue;
    std::string name = name_of(*name_node);
    std::optional<std::string> t = override_text(pushed, name);
    // The override comes first, then the written bounds: T: Read + Send is noted as "~Read", a
    // bare T as "_".
    if (!t) t = bound ? bounds({*bound}) : std::string("_");
    generics.emplace_back(std::move(name), std::move(*t));
    ++pushed;
  }
  for (auto [c, _] : all_children(item)) {
    if (kind(c) != "where_clause") continue;
    for (TSNode pred : named_children(c)) {
      auto left = field(pred, "left");
      auto b = field(pred, "bounds");
      if (!left || !b) continue;
      const std::string l = text(*left);
      std::string bt = bounds({*b});
      for (std::size_t j = start; j < generics.size(); ++j) {
        // A where clause fills only entries still unknown, so an override or an inline bound
        // stands. Starting at the mark keeps it from changing a parameter of an enclosing item.
        if (generics[j].first == l && generics[j].second == "_") {
          generics[j].second = std::move(bt);
          break;
        }
      }
    }
    break;
  }
  return start;
}

// ---- type notation ----

std::string Walker::ty(TSNode node) {
  Nesting guard(nest);
  // The guard has already counted this call, so with nest starting at 0 the 401st level is the
  // first to answer "_". The count is shared with path(), paths() and path_ref().
  if (guard.deep()) return "_";
  std::string_view k = kind(node);
  if (k == "unit_type") return "()";
  if (k == "tuple_type") {
    std::string out = "(";
    bool first = true;
    for (TSNode c : named_children(node)) {
      if (!first) out += ',';
      first = false;
      out += ty(c);
    }
    return out + ")";
  }
  if (k == "array_type" || k == "slice_type") {
    auto e = field(node, "element");
    if (!e) {
      auto kids = named_children(node);
      if (!kids.empty()) e = kids.front();
    }
    // The length is not kept: [u8; 4] and [u8] both become "[u8]".
    return "[" + (e ? ty(*e) : std::string("_")) + "]";
  }
  if (k == "type_identifier" || k == "identifier") {
    std::string n = name_of(node);
    if (n == "_") return "_";
    if (n == "Self") return self_ty.value_or("_");
    // The parameter's noted bound takes its place: under T: Read, the type T is written "~Read".
    if (const auto* g = generic(n)) return g->second;
    return n;
  }
  if (k == "generic_type") {
    auto t = field(node, "type");
    if (!t) return "_";
    // A simple base is taken by name because path() refuses a name that matches a type parameter.
    std::optional<std::string> base = kind(*t) == "type_identifier" ? std::optional<std::string>(name_of(*t)) : path(*t);
    if (!base) return "_";
    std::vector<std::string> args;
    if (auto ta = field(node, "type_arguments")) {
      for (TSNode a : named_children(*ta)) {
        std::string_view ak = kind(a);
        // Lifetimes and bindings leave no trace, so Cow<'a, str> becomes "Cow<str>" and a type
        // with only a lifetime argument is its bare name. An argument ty() cannot write still
        // holds its place as "_".
        if (ak == "type_binding" || ak == "lifetime") continue;
        args.push_back(ty(a));
      }
    }
    if (args.empty()) return *base;
    std::string out = *base + "<";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) out += ',';
      out += args[i];
    }
    return out + ">";
  }
  if (k == "scoped_type_identifier") return path(node).value_or("_");
  if (k == "primitive_type") return text(node);
  // References and pointers are erased: &mut Vec<u8> is written "Vec<u8>".
  if (k == "reference_type" || k == "pointer_type") {
    auto t = field(node, "type");
    return t ? ty(*t) : std::string("_");
  }
  if (k == "dynamic_type" || k == "abstract_type") {
    auto t = field(node, "trait");
    return t ? bounds({*t}) : std::string("_");
  }
  if (k == "bounded_type") return bounds(named_children(node));
  if (k == "parenthesized_type") {
    auto kids = named_children(node);
    return kids.empty() ? std::string("_") : ty(kids.front());
  }
  return "_";
}

std::string Walker::bounds(const std::vector<TSNode>& nodes) {
  std::vector<std::string> names;
  // Filled in reverse, here and when a group is expanded below, so that popping from the back
  // yields the bounds in source order.
  std::vector<TSNode> stack(nodes.rbegin(), nodes.rend());
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    std::string_view k = kind(n);
    if (k == "bounded_type" || k == "trait_bounds" || k == "higher_ranked_trait_bound") {
      auto kids = named_children(n);
      stack.insert(stack.end(), kids.rbegin(), kids.rend());
      continue;
    }
    if (k == "generic_type") {
      auto t = field(n, "type");
      if (!t) continue;
      // The string from text() lives until the end of this statement, just long enough to be
      // copied into word; keeping the view in a variable of its own would leave it dangling.
      std::string word(trim(after_last_colons(text(*t))));
      std::optional<TSNode> binding;
      if (auto ta = field(n, "type_arguments")) {
        for (TSNode a : named_children(*ta)) {
          if (kind(a) != "type_binding") continue;
          binding = field(a, "type");
          break;
        }
      }
      if (binding) {
        // An iterator is written like a slice of its items and ends the search at once:
        // Iterator<Item = u8> + Send gives "[u8]". Without a binding the trait is kept by name, as
        // "~Iterator".
        if (word == "Iterator" || word == "IntoIterator" || word == "ExactSizeIterator" ||
            word == "DoubleEndedIterator" || word == "Stream")
          return "[" + ty(*binding) + "]";
        // A future stands for its output: Future<Output = String> gives "String".
        if (word == "Future" || word == "IntoFuture") return ty(*binding);
      }
      // Only the trait's name is kept, so AsRef<str> contributes "AsRef".
      if (kind(*t) == "type_identifier") names.push_back(name_of(*t));
      else if (auto p = path(*t)) names.push_back(std::move(*p));
      continue;
    }
    if (k == "type_identifier") {
      names.push_back(name_of(n));
      continue;
    }
    if (k == "scoped_type_identifier") {
      if (auto p = path(n)) names.push_back(std::move(*p));
    }
  }
  static constexpr std::string_view kDropped[] = {"Send", "Sync", "Copy", "Self", "Sized", "Unpin", "Clone", "Debug"};
  // These names do not reach the notation: Clone + Read gives "~Read", and Clone + Send leaves
  // nothing, hence "_".
  std::erase_if(names, [](const std::string& s) {
    return std::find(std::begin(kDropped), std::end(kDropped), s) != std::end(kDropped);
  });
  if (names.empty()) return "_";
  std::string out = "~";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += '+';
    out += names[i];
  }
  return out;
}

// ---- paths ----

std::optional<std::string> Walker::path(TSNode node) {
  Nesting guard(nest);
  if (guard.deep()) return std::nullopt;
  std::string_view k = kind(node);
  if (k == "self" || k == "crate" || k == "super") return text(node);
  if (k == "identifier" || k == "type_identifier") {
    std::string n = name_of(node);
    if (n == "Self") {
      if (!self_ty) return std::nullopt;
      std::string_view head = *self_ty;
      // Type arguments are cut off, so a self_ty of "Vec<u8>" gives "Vec". Notations such as
      // "[u8]" or "~Read" fail the character test below and have no path.
      head = head.substr(0, head.find('<'));
      if (head.empty() || !std::all_of(head.begin(), head.end(), [](char c) { return path_char(static_cast<unsigned char>(c)); }))
        return std::nullopt;
      return std::string(head);
    }
    // A type parameter names no item, so a path that starts with one has no result.
    if (generic(n)) return std::nullopt;
    return n;
  }
  if (k == "generic_type") {
    auto t = field(node, "type");
    if (!t) return std::nullopt;
    return path(*t);
  }
  if (k == "scoped_identifier" || k == "scoped_type_identifier") {
    auto name = field(node, "name");
    if (!name) return std::nullopt;
    std::string n = name_of(*name);
    auto p = field(node, "path");
    if (!p) return n;
    auto head = path(*p);
    // The failure is passed up rather than returning the last name alone: T::Item gives nothing,
    // not "Item".
    if (!head) return std::nullopt;
    return *head + "::" + n;
  }
  return std::nullopt;
}

void Walker::paths(TSNode node, const std::optional<std::string>& prefix) {
  Nesting guard(nest);
  if (guard.deep()) return;
  std::string_view k = kind(node);
  // path_pass() tests the same list of kinds before it descends; the two must be changed together.
  if (k == "token_tree" || k == "line_comment" || k == "block_comment" || k == "attribute_item" ||
      k == "inner_attribute_item" || k == "string_literal" || k == "raw_string_literal" || k == "macro_definition")
    return;
  if (k == "use_declaration") {
    if (auto a = field(node, "argument")) paths(*a, std::nullopt);
    return;
  }
  if (k == "use_list") {
    for (TSNode c : named_children(node)) paths(c, prefix);
    return;
  }
  if (k == "scoped_use_list") {
    std::optional<std::string> next = prefix;
    if (auto p = field(node, "path")) {
      path_ref(*p, prefix);
      // Nested groups accumulate their prefix. In use a::{b::{c::D}}, a is recorded plain, b with
      // qualifier "a", and c with qualifier "a::b".
      next = prefix ? *prefix + "::" + text(*p) : text(*p);
    }
    if (auto l = field(node, "list")) {
      for (TSNode c : named_children(*l)) paths(c, next);
    }
    return;
  }
  if (k == "use_wildcard") {
    auto kids = named_children(node);
    // The star takes the place of the last segment, so here the whole path is a reference: a::b::*
    // records both a and b.
    if (!kids.empty()) path_ref(kids.front(), prefix);
    return;
  }
  if (k == "use_as_clause") {
    if (auto p = field(node, "path")) {
      // Only the part before the last segment is recorded: use a::b as c yields a, and use b as c
      // yields nothing.
      if (auto pp = field(*p, "path")) path_ref(*pp, prefix);
    }
    return;
  }
  if (k == "scoped_identifier" || k == "scoped_type_identifier") {
    if (auto p = field(node, "path")) path_ref(*p, prefix);
    for (TSNode c : named_children(node)) {
      std::string_view ck = kind(c);
      // These kinds are either covered by path_ref() above or hold no further path. Other
      // children, such as a generic type with arguments, can contain paths of their own, which
      // start without the prefix.
      if (ck == "self" || ck == "crate" || ck == "super" || ck == "identifier" || ck == "type_identifier" ||
          ck == "scoped_identifier")
        continue;
      paths(c, std::nullopt);
    }
    return;
  }
  for (TSNode c : named_children(node)) paths(c, std::nullopt);
}

void Walker::path_pass(TSNode root) {
  // paths() on every node but the ones it records would allocate a child list per node of the
  // tree only to pass through; one cursor walks there instead, with the same order and depth bound.
  const std::size_t base = nest;
  // A cursor of its own is needed: paths() lists children through the thread's shared one and
  // would move it in mid-walk.
  TSTreeCursor c = ts_tree_cursor_new(root);
  struct CursorGuard {
    TSTreeCursor& c;
    // Also frees the cursor when an allocation throws during the walk.
    ~CursorGuard() { ts_tree_cursor_delete(&c); }
  } owned{c};
  // Whether to go below the node at this depth under root, having recorded its paths when it has any.
  auto step = [&](TSNode n, std::size_t depth) {
    // The + 1 counts the node itself, as the guard in paths() would, so both ways of walking stop
    // at the same depth.
    if (base + depth + 1 > kMaxNest) return false;
    std::string_view k = kind(n);
    if (k == "token_tree" || k == "line_comment" || k == "block_comment" || k == "attribute_item" ||
        k == "inner_attribute_item" || k == "string_literal" || k == "raw_string_literal" || k == "macro_definition")
      return false;
    if (k == "use_declaration" || k == "use_list" || k == "scoped_use_list" || k == "use_wildcard" ||
        k == "use_as_clause" || k == "scoped_identifier" || k == "scoped_type_identifier") {
      // paths() counts on from nest, so it is set as if the recursion had come down from root,
      // then put back. Returning false afterwards matters too: paths() has covered the whole
      // subtree.
      nest = base + depth;
      paths(n, std::nullopt);
      nest = base;
      return false;
    }
    return true;
  };
  std::size_t depth = 0;
  bool descend = step(root, 0);
  while (true) {
    if (descend && ts_tree_cursor_goto_first_child(&c)) {
      ++depth;
    } else {
      // Climbs until some ancestor has a next sibling. Reaching depth 0 means the walk is back at
      // root, whose own siblings are never visited.
      while (depth > 0 && !ts_tree_cursor_goto_next_sibling(&c)) {
        ts_tree_cursor_goto_parent(&c);
        --depth;
      }
      if (depth == 0) break;
    }
    TSNode n = ts_tree_cursor_current_node(&c);
    // Anonymous tokens are neither recorded nor entered, but the walk still steps over them to
    // their siblings.
    descend = ts_node_is_named(n) && step(n, depth);
  }
}

void Walker::path_ref(TSNode node, const std::optional<std::string>& prefix) {
  Nesting guard(nest);
  if (guard.deep()) return;
  std::string_view root = prefix ? std::string_view(*prefix) : tags::node_text(node, source);
  if (prefix || text::valid_utf8(root)) {
    // Standard library paths are not recorded. Under a prefix the prefix alone decides, so
    // everything inside use std::{...} is dropped; the "::" in the test keeps a crate named stdx
    // from matching.
    if (root == "std" || root == "core" || root == "alloc" || root.starts_with("std::") || root.starts_with("core::") ||
        root.starts_with("alloc::"))
      return;
  }
  std::string_view k = kind(node);
  if (k == "self" || k == "crate" || k == "super") {
    emit("path", node, node, prefix, std::nullopt);
    return;
  }
  if (k == "identifier") {
    std::string t = text(node);
    // Self and type parameters name no path segment that could be looked up, so T in T::new leaves
    // no reference.
    if (t == "Self") return;
    for (const auto& g : generics) {
      if (g.first == t) return;
    }
    emit("path", node, node, prefix, std::nullopt);
    return;
  }
  if (k == "scoped_identifier") {
    auto p = field(node, "path");
    auto n = field(node, "name");
    if (!p || !n) return;
    // Leading segments come first: a::b::c records a, then b with qualifier "a", then c with
    // qualifier "a::b".
    path_ref(*p, prefix);
    std::string q = text(*p);
    emit("path", *n, node, prefix ? *prefix + "::" + q : q, std::nullopt);
  }
}

std::optional<std::string> Walker::path_attribute(std::string_view source, TSNode module) {
  for (TSNode s = ts_node_prev_named_sibling(module); !ts_node_is_null(s); s = ts_node_prev_named_sibling(s)) {
    // Attributes precede their module as siblings, so the search runs backwards and ends at the
    // first node of another kind, a comment included.
    if (kind(s) != "attribute_item") return std::nullopt;
    std::string_view t = tags::node_text(s, source);
    while (true) {
      if (t.starts_with("#[")) {
        t.remove_prefix(2);
        continue;
      }
      break;
    }
    t = text::trim_ascii(t);
    // Leading white space only; the trim above also cut the end, which the rules below redo.
    if (!t.starts_with("path")) continue;
    // For #[path = "sub/a.rs"] the steps from here peel off the name, the equals sign, the closing
    // bracket and the quotes, leaving sub/a.rs.
    t.remove_prefix(4);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    // Another attribute that merely begins with "path" is passed over and the search goes on to
    // the one before it.
    if (!t.starts_with("=")) continue;
    t.remove_prefix(1);
    t = text::trim_ascii(t);
    while (!t.empty() && t.back() == ']') t.remove_suffix(1);
    // Trimmed again because white space may stand between the closing quote and the bracket.
    t = text::trim_ascii(t);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    // An empty or undecodable value ends the search; earlier attributes are not tried.
    if (t.empty() || !text::valid_utf8(t)) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

}  // namespace calvorine_index::rust_sema
