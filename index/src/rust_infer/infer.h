// The Rust type inference: evaluates the walker's hints against a world of the repository's Rust
// definitions and built-in knowledge of the standard library. An Infer and its world serve one
// thread at a time (the symbol-graph build that owns them); nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rust_infer/notation.h"

namespace calvorine_index::rust_infer {

// A definition of the symbol graph, by its node index.
using NodeId = std::uint32_t;

// An evaluated type.
struct Ty {
  enum class Kind : std::uint8_t { Unknown, Def, Traits, Variant, Maybe, Seq, Map, Entry, Cell, Guard, Collect, Tuple, Named };
  Kind kind = Kind::Unknown;
  NodeId node = 0;              // Def, Variant
  std::vector<NodeId> traits;   // Traits
  // Def and Named arguments, Tuple items; the one inner type of Maybe, Seq, Entry, Cell, Guard and
  // Collect; key and value of Map.
  std::vector<Ty> args;
  std::string name;  // Named
  bool operator==(const Ty&) const = default;

  static Ty unknown() { return {}; }
  static Ty def(NodeId n, std::vector<Ty> args = {}) { Ty t; t.kind = Kind::Def; t.node = n; t.args = std::move(args); return t; }
  static Ty variant(NodeId n) { Ty t; t.kind = Kind::Variant; t.node = n; return t; }
  static Ty with_traits(std::vector<NodeId> traits) { Ty t; t.kind = Kind::Traits; t.traits = std::move(traits); return t; }
  static Ty wrap(Kind k, Ty inner) { Ty t; t.kind = k; t.args.push_back(std::move(inner)); return t; }
  static Ty map(Ty key, Ty value) {
    Ty t; t.kind = Kind::Map; t.args.push_back(std::move(key)); t.args.push_back(std::move(value)); return t;
  }
  static Ty tuple(std::vector<Ty> items) { Ty t; t.kind = Kind::Tuple; t.args = std::move(items); return t; }
  static Ty named(std::string name, std::vector<Ty> args = {}) {
    Ty t; t.kind = Kind::Named; t.name = std::move(name); t.args = std::move(args); return t;
  }
  bool is(Kind k) const { return kind == k; }
  const Ty& inner() const { return args.front(); }
};

// Where names are resolved: the module path of the scope, the file, and the world's flag byte.
struct At {
  std::vector<std::string> path;
  std::string file;
  std::uint8_t flag = 0;
  // 0 for the empty path, else an odd SipHash-1-3 of the segments.
  static std::uint64_t scope(const std::vector<std::string>& path);
};

// The repository's Rust definitions as the inference sees them; the symbol graph implements it.
class World {
 public:
  virtual ~World() = default;
  virtual At at(NodeId node) = 0;
  virtual std::vector<NodeId> blanket_methods(NodeId trait, std::string_view name) = 0;
  virtual std::vector<NodeId> foreign_methods(std::string_view type_name, std::string_view name) = 0;
  virtual std::optional<std::string> hint(NodeId node) = 0;
  // "class", "interface", "module", "method", "function", "field", "variant", "constant", "type", …;
  // empty for a vacant node.
  virtual std::string kind(NodeId node) = 0;
  virtual std::vector<NodeId> members(NodeId node, std::string_view name) = 0;
  virtual std::optional<NodeId> owner(NodeId node) = 0;
  virtual std::vector<NodeId> traits_of(NodeId node) = 0;
  virtual bool is_method_name(std::string_view name) = 0;
  // The definition a path names in the namespace "type", "value" or "call" at `at`.
  virtual std::optional<NodeId> lookup(const At& at, std::string_view ns, std::string_view path) = 0;
};

// What `$n` and `Self` stand for while a type expression is evaluated.
struct Generics {
  const std::vector<Ty>* args = nullptr;
  const Ty* self_ty = nullptr;
};

struct CallResult {
  std::vector<NodeId> targets;
  Ty ty;
  bool resolved = false;
};

struct FieldResult {
  std::optional<NodeId> field;
  Ty ty;
};

class Infer {
 public:
  // Evaluations nest at most this deep.
  static constexpr std::size_t kMaxDepth = 14;

  explicit Infer(World& world) : world_(world) {}

  // The type of a receiver hint read at `at`, memoised per (file, scope, text).
  Ty eval_str(const At& at, std::string_view text);
  CallResult call(const Ty& receiver, std::string_view name, const std::optional<Ty>& argument);
  FieldResult field_of(const Ty& receiver, std::string_view name);
  Ty eval_inner(const Te& te, const At& at, const Generics& generics);
  Ty eval_type(const TyExpr& ty, const At& at, const Generics& generics);
  Ty returns(NodeId node, const Generics& generics);
  Ty value_of(NodeId node);

  // How often eval_str answered from its memo, and how often it evaluated.
  std::size_t memo_hits() const { return memo_hits_; }
  std::size_t memo_misses() const { return memo_misses_; }
  std::size_t parses() const { return parses_; }

 private:
  struct Depth;
  Ty eval_call(const std::string& path, const At& at);
  Ty eval_positional(const Te& te, const At& at, const Generics& generics);
  std::optional<Ty> read_type_hint(NodeId node, const Generics& generics, bool tuple_only, std::size_t position);

  World& world_;
  std::unordered_map<std::string, std::unordered_map<std::string, Ty>> memo_;  // (file, scope) -> text -> type
  std::unordered_map<std::string, std::optional<Te>> parsed_;
  std::size_t depth_ = 0;
  std::size_t memo_hits_ = 0, memo_misses_ = 0, parses_ = 0;
};

// ---- standard-library knowledge ----

// The type of a standard or outside type by its last path segment.
Ty std_type(std::string_view name, std::vector<Ty> args);
// The result of a standard method on a standard shape; absent when the method is not known.
std::optional<Ty> std_method(const Ty& receiver, std::string_view name, const std::optional<Ty>& argument);
// The declared type with its unknown parts taken from the value.
Ty fill(const Ty& declared, const Ty& value);
// One item of iterating over a value of the type.
Ty element(const Ty& ty);
// value[i].
Ty indexed(const Ty& ty);
inline Ty seq(Ty t) { return Ty::wrap(Ty::Kind::Seq, std::move(t)); }
inline Ty maybe(Ty t) { return Ty::wrap(Ty::Kind::Maybe, std::move(t)); }

// SipHash with `c` compression and `d` finalisation rounds (the scope number uses 1 and 3).
std::uint64_t sip_hash(std::size_t c, std::size_t d, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// A readable form of a type for tests and reports: Def#3<…>, Seq(…), Named(String), ….
std::string describe(const Ty& ty);

}  // namespace calvorine_index::rust_infer
