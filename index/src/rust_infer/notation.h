// The type-hint notation the Rust walker writes and the inference reads back: type expressions,
// value expressions and their byte-wise reader. Pure values; any thread, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_index::rust_infer {

// A Rust type as written: `_`, `$n`, `(…)`, `[T]`, `~A+B`, `a::B<…>`.
struct TyExpr {
  enum class Kind : std::uint8_t { Unknown, Param, Tuple, Slice, Bounds, Path };
  Kind kind = Kind::Unknown;
  std::size_t index = 0;            // Param
  std::string name;                 // Path
  std::vector<TyExpr> items;        // Tuple items, Path arguments, the one Slice element
  std::vector<std::string> traits;  // Bounds
  bool operator==(const TyExpr&) const = default;

  static TyExpr unknown() { return {}; }
  static TyExpr param(std::size_t i) { TyExpr t; t.kind = Kind::Param; t.index = i; return t; }
  static TyExpr tuple(std::vector<TyExpr> items) { TyExpr t; t.kind = Kind::Tuple; t.items = std::move(items); return t; }
  static TyExpr slice(TyExpr element) { TyExpr t; t.kind = Kind::Slice; t.items.push_back(std::move(element)); return t; }
  static TyExpr bounds(std::vector<std::string> traits) { TyExpr t; t.kind = Kind::Bounds; t.traits = std::move(traits); return t; }
  static TyExpr path(std::string name, std::vector<TyExpr> args = {}) {
    TyExpr t; t.kind = Kind::Path; t.name = std::move(name); t.items = std::move(args); return t;
  }
  const TyExpr& element() const { return items.front(); }
};

// What an expression evaluates to, built from one-letter operators over type expressions.
struct Te {
  enum class Kind : std::uint8_t {
    Unknown, Typed, Struct, Value, Call, Method, Field, Unwrap, Element, Index, Optional, List, Tuple, Annotated,
    Positional
  };
  Kind kind = Kind::Unknown;
  TyExpr ty;              // Typed, Struct, Annotated
  std::string text;       // the path of Value, Call, Positional; the name of Method, Field
  std::vector<Te> subs;   // receiver / inner / scrutinee first; a Method's argument second; Tuple items
  bool has_argument = false;  // Method
  std::size_t n = 0;          // Positional
  bool operator==(const Te&) const = default;

  const Te& inner() const { return subs.front(); }
  const Te* argument() const { return has_argument ? &subs[1] : nullptr; }
};

// A cursor over one hint text. Every failure is an absent result; the position only moves forward.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}
  std::optional<Te> te();
  std::optional<TyExpr> ty();
  // A comma-separated list up to and including `close`; a trailing comma is accepted.
  std::optional<std::vector<TyExpr>> list(char close);
  // The longest run of [A-Za-z0-9_] (and extra's first byte, when given); may be empty.
  std::string_view word(std::string_view extra);
  std::size_t position() const { return pos_; }
  std::size_t length() const { return s_.size(); }
  bool at_end() const { return pos_ >= s_.size(); }

 private:
  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  std::string_view s_;
  std::size_t pos_ = 0;
  // Nesting of the read in progress; texts nested deeper than any hint the walker writes fail
  // instead of exhausting the stack.
  std::size_t nest_ = 0;
};

// One type expression that is the whole text.
std::optional<TyExpr> parse_type(std::string_view text);
// One value expression that is the whole text.
std::optional<Te> parse_value(std::string_view text);

// The notation of a parsed expression; reading it back gives the same expression.
std::string print(const TyExpr& t);
std::string print(const Te& t);

// A run of decimal digits as a number; none for anything else or on overflow.
std::optional<std::size_t> decimal(std::string_view w);

}  // namespace calvorine_index::rust_infer
