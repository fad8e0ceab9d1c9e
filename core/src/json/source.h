// Pull sources that typed readers read from: JSON text (streaming, with positions), an in-memory
// value, or held content. One source belongs to one reader on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/error.h"
#include "json/value.h"

namespace calvorine_core::json {

// The three reading settings; they differ in a few messages and in what they accept as a unit.
enum class Setting : std::uint8_t { Text, Value, Content };

// What the next value is, without consuming it.
enum class Next : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Number {
  Kind kind = Kind::U64;  // U64, I64 or F64
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Nesting limit of arrays and objects, the outermost counted as the first.
inline constexpr int kMaxDepth = 127;

class Source {
 public:
  virtual ~Source() = default;
  virtual Setting setting() const = 0;

  // Kind of the next value. Text: fails on malformed input or end of input.
  virtual Result<Next> peek() = 0;
  virtual Result<void> null() = 0;
  virtual Result<bool> boolean() = 0;
  virtual Result<Number> number() = 0;
  virtual Result<std::string> string() = 0;
  // Reads the next value into `out` when it is a string (true); anything else is left unread
  // (false). Lets a reader fill its own string, reusing what it holds, in one step.
  virtual Result<bool> string_into(std::string& out) {
    if (CV_TRY(peek()) != Next::String) return false;
    out = CV_TRY(string());
    return true;
  }

  virtual Result<void> begin_array() = 0;
  // True when another element follows (the source then stands before it); false after the end.
  virtual Result<bool> next_element() = 0;
  virtual Result<void> begin_object() = 0;
  // True with the key when another member follows (its value comes next); false after the end.
  virtual Result<bool> next_key(std::string& key) = 0;
  // As next_key, with the key as a view that stays valid until the next key is read: into the
  // text or the tree where the key stands as it is, else into `scratch`. Spares a record reader a
  // copy of every key it only compares.
  virtual Result<bool> next_key_view(std::string& scratch, std::string_view& key) {
    if (!CV_TRY(next_key(scratch))) return false;
    key = scratch;
    return true;
  }

  virtual Result<void> skip() = 0;
  // The next value as a JSON value (objects sorted, the last of duplicate keys kept).
  virtual Result<Value> take_value() = 0;
  // The next value as held content (input order, duplicates kept).
  virtual Result<Value> hold() = 0;

  // An error at the current place (text: with the position where reading stopped).
  virtual Error error(std::string message) const = 0;
  // Text: gives a position-less error the current position; other settings leave it alone.
  virtual void locate(Error& e) const = 0;
  // The error for an array with more elements than the `expected` a record takes; called after
  // next_element() said another one follows.
  virtual Error too_many(std::size_t expected) const = 0;
  // Text only: the reader's "expected value" error at the next character.
  virtual Error expected_value() const = 0;

  // After the last element a reader takes from an array (that did not end yet): the array must
  // end here. Text refuses more with its "trailing characters" (or "trailing comma") error, the
  // other settings with too_many(expected).
  virtual Result<void> end_array(std::size_t expected) {
    if (CV_TRY(next_element())) return std::unexpected(too_many(expected));
    return {};
  }
  // After the one member of an object that names a variant ({"name": unit}): the object must end
  // here. Text refuses anything else with "expected value" at that character.
  virtual Result<void> end_variant_object() {
    std::string key;
    if (CV_TRY(next_key(key))) return std::unexpected(error("expected value"));
    return {};
  }
};

// Sources over a text, a value and held content. The text and the tree must outlive the source.
std::unique_ptr<Source> text_source(std::string_view text);
// A text source that checks skipped values in full (refusing what held content would refuse, at
// the same place) without building them, so that reading straight from text accepts exactly what
// holding it first accepts.
std::unique_ptr<Source> strict_text_source(std::string_view text);
// Calls `read` with a strict text source over `text` that lives on the stack: for readers of
// many small texts, where a source's allocation is a good part of the cost.
void with_strict_text_source(std::string_view text, void* context, void (*read)(void* context, Source& src));
template <class F>
void with_strict_text_source(std::string_view text, F&& read) {
  with_strict_text_source(text, &read, [](void* context, Source& src) { (*static_cast<std::remove_reference_t<F>*>(context))(src); });
}
std::unique_ptr<Source> value_source(const Value& v);
// Held content is consumed: strings are moved out of it as they are read.
std::unique_ptr<Source> content_source(Value& held);

// Reads a whole text into a JSON value / held content; trailing text fails.
Result<Value> parse(std::string_view text);
Result<Value> parse_held(std::string_view text);

// Fails with the reader's "trailing characters" error unless only whitespace is left (text).
Result<void> finish(Source& src);

// Text: consumes the next value, checked in full as hold() checks it (the same refusals at the
// same places), and gives its text; other settings: none, consuming nothing. Lets a reader that
// would hold a value first try reading it straight from its text.
Result<std::optional<std::string_view>> next_value_text(Source& src);

// Where a strict text source stands, to come back to: a reader may try a faster way straight from
// the text and, when that fails, go back and read the same value the general way.
struct TextMark {
  const char* at = nullptr;
  int depth = 0;
  bool colon_pending = false;
  bool first = false;
};
// None unless `src` is a strict text source.
std::optional<TextMark> strict_text_mark(const Source& src);
void return_to(Source& src, const TextMark& mark);

}  // namespace calvorine_core::json
