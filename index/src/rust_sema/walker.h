// The Rust walker's record and its operations over one file's tree (or one re-parsed macro
// snippet): included only by the walker's own sources; one walker per file on one thread.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tags/ts_impl.h"

namespace calvorine_index::rust_sema {

// Hints longer than this become "_".
inline constexpr std::size_t kMaxHint = 360;
// Expression typing answers "_" for calls deeper than this.
inline constexpr std::size_t kMaxTypingDepth = 24;
// Macro arguments are re-parsed while fewer snippets than this enclose them... plus one.
inline constexpr std::size_t kMaxMacroDepth = 3;
// Recursion over the syntax tree (visit, types, paths, patterns) stops this deep, so that a
// file of 10,000 nested expressions cannot exhaust a worker's stack.
inline constexpr std::size_t kMaxNest = 400;

struct Local {
  std::string name;
  std::string hint;
  tags::Span span;
};

std::vector<TSNode> named_children(TSNode node);
// Every child, named or not, with its field name (null when it has none).
std::vector<std::pair<TSNode, const char*>> all_children(TSNode node);
// Named children that are not comments, plus the anonymous "_" tokens.
std::vector<TSNode> pattern_parts(TSNode node);
// The node's field child, when there is one.
std::optional<TSNode> field(TSNode node, std::string_view name);
std::string_view kind(TSNode node);

// The optional third part of a method call: the receiver, the method name, the turbofish.
struct MethodCall {
  TSNode receiver;
  TSNode method;
  std::optional<TSNode> turbofish;
};
std::optional<MethodCall> method_call(TSNode call);
// Whether a type notation has an underscore standing alone as a word: Vec<_>, `_`, (u8, _), but
// not my_type.
bool has_hole(std::string_view notation);

class Walker {
 public:
  using Override = std::function<std::optional<std::string>(std::size_t position, const std::string& name)>;

  std::vector<Local> locals;
  std::vector<std::pair<std::string, std::string>> generics;
  std::optional<std::string> self_ty;
  std::optional<std::string> self_value;
  std::string_view source;
  TSParser* parser = nullptr;
  tags::SymbolMap* symbols = nullptr;
  const tags::TagStep* tag = nullptr;
  std::size_t locals_floor = 0;
  std::size_t macro_depth = 0;
  std::size_t byte_base = 0;
  std::size_t row_base = 0;
  std::size_t col_base = 0;
  std::size_t byte_cut = 0;

  // ---- record, coordinates, types (walker.cpp) ----
  std::size_t map_byte(std::size_t b) const;
  std::size_t map_col(std::size_t row, std::size_t col) const;
  tags::Span span(TSNode node) const;
  void emit(std::string_view kind, TSNode name, TSNode whole, std::optional<std::string> qualifier,
            std::optional<std::string> hint);
  void hint(TSNode node, tags::Role role, const std::string& text);
  std::string ty(TSNode node);
  std::string bounds(const std::vector<TSNode>& nodes);
  std::size_t push_generics(TSNode item, const Override& override_text);
  template <typename F>
  void scoped(F&& f) {
    const std::size_t n = locals.size();
    f();
    locals.resize(n);
  }
  std::string name_of(TSNode node) const;
  std::string text(TSNode node) const;
  const std::pair<std::string, std::string>* generic(std::string_view name) const;
  static std::string capped(std::string text);

  // ---- paths (walker.cpp) ----
  // The path pass over a whole tree (or snippet body): paths() on each node it reaches.
  void path_pass(TSNode root);
  void paths(TSNode node, const std::optional<std::string>& prefix);
  void path_ref(TSNode node, const std::optional<std::string>& prefix);
  std::optional<std::string> path(TSNode node);
  static std::optional<std::string> path_attribute(std::string_view source, TSNode module);

  // ---- expression typing and bindings (walker_expr.cpp) ----
  std::string te(TSNode node, std::size_t depth);
  std::string te_call(TSNode node, std::size_t depth);
  std::string te_macro(TSNode node);
  void te_conditions(TSNode node, std::size_t depth);
  std::string te_block(const std::vector<TSNode>& children, TSNode last, std::size_t depth);
  void bind(TSNode pattern, const std::string& h);
  void bind_name(TSNode node, const std::string& h);
  const Local* local_entry(std::string_view name) const;
  std::optional<std::string> local(std::string_view name) const;
  void local_use(TSNode node);
  static std::vector<std::string> closure_inputs(std::string_view m, const std::string& r, std::size_t k);
  void closure_params(TSNode closure, const std::vector<std::string>& inputs);
  void scoped_value(TSNode node);

  // ---- the visitor (walker_visit.cpp) ----
  void visit(TSNode node);
  void children(TSNode node);
  void fields(TSNode name, TSNode body);
  void function(TSNode node);
  void type_item(TSNode node);
  void impl_item(TSNode node);
  void trait_item(TSNode node);
  void macro_args(TSNode token_tree);
  void tagged(TSNode node);
  void call(TSNode node);
  void let_declaration(TSNode node);
  void closure(TSNode node);
  void salvage(TSNode node);

  // Depth of the recursion over the tree in progress (see kMaxNest).
  std::size_t nest = 0;
};

// Counts one level of recursion for as long as it lives; deep() tells when to stop.
struct Nesting {
  std::size_t& n;
  explicit Nesting(std::size_t& d) : n(d) { ++n; }
  ~Nesting() { --n; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool deep() const { return n > kMaxNest; }
};

}  // namespace calvorine_index::rust_sema
