// Typed JSON writing and reading: the codecs of plain types, and the messages every typed reader
// words its refusals with. Free functions found by argument-dependent lookup; any thread.
//
// Every JSON-carrying type T offers three overloads:
//   void write_json(std::string& out, const T&);   compact text, fields in declared order
//   Value to_value(const T&);                       in-memory value (object keys sorted)
//   Result<void> read_json(Source&, T&);            typed reading in any of the three settings
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/error.h"
#include "json/source.h"
#include "json/value.h"
#include "json/write.h"

namespace calvorine_core::json {

// ---- Comparing keys and names ---------------------------------------------------------------

// Whether two texts are the same bytes. Keys, tags and variant names are short and compared once
// or more per member read: word-sized loads here, where a call into the C library's memcmp cost
// more than the comparison itself.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto load8 = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  const auto load4 = [](const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  if (n >= 8) {
    // Whole words, then the last eight bytes (overlapping what was already compared).
    for (std::size_t i = 0; i + 8 <= n; i += 8)
      if (load8(x + i) != load8(y + i)) return false;
    return load8(x + n - 8) == load8(y + n - 8);
  }
  if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// ---- Wording of found values and standard messages -------------------------------------------

// null, boolean `true`, integer `5`, floating point `1.5`, string "text", sequence, map.
std::string word(const Number& n);
std::string word_string(std::string_view s);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

Error missing_field(const Source& src, std::string_view key);
Error duplicate_field(const Source& src, std::string_view key);
Error unknown_variant(const Source& src, std::string_view found, std::span<const std::string_view> names);
Error invalid_length(const Source& src, std::size_t n, std::string_view expected);
// Consumes a scalar to word it ("invalid type: {found}, expected {expected}"); arrays and objects
// are worded without being read. A fault in reading the scalar is returned instead.
Error invalid_type(Source& src, Next next, std::string_view expected);
inline Error invalid_type(Source& src, std::string_view expected) {
  auto next = src.peek();
  if (!next) return std::move(next).error();
  return invalid_type(src, *next, expected);
}

// ---- Strings, booleans, numbers, any value ----------------------------------------------------

inline void write_json(std::string& out, const std::string& v) { write_string(out, v); }
inline Value to_value(const std::string& v) { return Value(v); }
Result<void> read_json(Source& src, std::string& out);

inline void write_json(std::string& out, bool v) { out += v ? "true" : "false"; }
inline Value to_value(bool v) { return Value(v); }
Result<void> read_json(Source& src, bool& out);

// Single precision (canvas coordinates): read as the nearest float; written in the shortest form
// that reads back as the same float. Values beyond the float range are held as the largest
// finite float of that sign, so what is written always reads again.
void write_json(std::string& out, float v);
Value to_value(float v);
Result<void> read_json(Source& src, float& out);

inline void write_json(std::string& out, double v) { write_f64(out, v); }
inline Value to_value(double v) { return Value(v); }
Result<void> read_json(Source& src, double& out);

template <class T>
concept JsonInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <JsonInteger T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}

// Reads an integer within [lo, hi]; out-of-range integers and floats fail with the standard texts.
Result<void> read_integer(Source& src, std::int64_t lo, std::uint64_t hi, std::string_view name,
                          std::uint64_t& magnitude, bool& negative);

template <JsonInteger T>
void write_json(std::string& out, T v) {
  if constexpr (std::is_signed_v<T>) write_i64(out, v);
  else write_u64(out, v);
}
template <JsonInteger T>
Value to_value(T v) {
  if constexpr (std::is_signed_v<T>) return Value(static_cast<std::int64_t>(v));
  else return Value(static_cast<std::uint64_t>(v));
}
template <JsonInteger T>
Result<void> read_json(Source& src, T& out) {
  std::uint64_t magnitude = 0;
  bool negative = false;
  CV_TRY_VOID(read_integer(src, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                           static_cast<std::uint64_t>(std::numeric_limits<T>::max()), integer_name<T>(),
                           magnitude, negative));
  out = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
  return {};
}

inline void write_json(std::string& out, const Value& v) { write_value(out, v); }
inline Value to_value(const Value& v) { return v; }
Result<void> read_json(Source& src, Value& out);

// ---- Optional values, lists, string maps -----------------------------------------------------

// Declared before any definition so that each container's codec finds the others (a std::vector
// of std::optional, an optional StringMap...): argument-dependent lookup alone would not.
using StringMap = std::map<std::string, std::string>;
void write_json(std::string& out, const StringMap& v);
Value to_value(const StringMap& v);
Result<void> read_json(Source& src, StringMap& out);
template <class T> void write_json(std::string& out, const std::optional<T>& v);
template <class T> Value to_value(const std::optional<T>& v);
template <class T> Result<void> read_json(Source& src, std::optional<T>& out);
template <class T> void write_json(std::string& out, const std::vector<T>& v);
template <class T> Value to_value(const std::vector<T>& v);
template <class T> Result<void> read_json(Source& src, std::vector<T>& out);

template <class T>
void write_json(std::string& out, const std::optional<T>& v) {
  if (!v) out += "null";
  else write_json(out, *v);
}
template <class T>
Value to_value(const std::optional<T>& v) {
  if (!v) return Value();
  return to_value(*v);
}
template <class T>
Result<void> read_json(Source& src, std::optional<T>& out) {
  const Next next = CV_TRY(src.peek());
  if (next == Next::Null) {
    CV_TRY_VOID(src.null());
    out.reset();
    return {};
  }
  T v{};
  CV_TRY_VOID(read_json(src, v));
  out = std::move(v);
  return {};
}

template <class T>
void write_json(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write_json(out, v[i]);
  }
  out += ']';
}
template <class T>
Value to_value(const std::vector<T>& v) {
  Array a;
  a.reserve(v.size());
  for (const auto& e : v) a.push_back(to_value(e));
  return Value(std::move(a));
}
template <class T>
Result<void> read_json(Source& src, std::vector<T>& out) {
  const Next next = CV_TRY(src.peek());
  if (next != Next::Array) return std::unexpected(invalid_type(src, next, "a sequence"));
  CV_TRY_VOID(src.begin_array());
  out.clear();
  while (CV_TRY(src.next_element())) {
    out.emplace_back();
    auto r = read_json(src, out.back());
    if (!r) {
      src.locate(r.error());
      return r;
    }
  }
  return {};
}

// StringMap (declared above): duplicate keys read as the last one.

// ---- String enums (unit variants) ------------------------------------------------------------

// Reads a variant name: a string, or an object with the name as its single key and a unit value
// (null; held content also takes an empty object). Text refuses other values with "expected value",
// the other settings with "string or map".
Result<std::size_t> read_variant_name(Source& src, std::span<const std::string_view> names);

// Reads a whole text with a typed reader: the value, then nothing but whitespace.
template <class T>
Result<T> from_text(std::string_view text) {
  auto src = text_source(text);
  T v{};
  CV_TRY_VOID(read_json(*src, v));
  CV_TRY_VOID(finish(*src));
  return v;
}
template <class T>
Result<T> from_value(const Value& value) {
  auto src = value_source(value);
  T v{};
  CV_TRY_VOID(read_json(*src, v));
  return v;
}
template <class T>
Result<T> from_held(Value held) {
  auto src = content_source(held);
  T v{};
  CV_TRY_VOID(read_json(*src, v));
  return v;
}
template <class T>
std::string to_text(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

// The value of an enum declared with CALVORINE_JSON_ENUM whose name is exactly `name`; none for
// any other text (no trimming, no case folding).
template <class E>
std::optional<E> enum_named(std::string_view name) {
  const auto names = json_names(E{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (same_text(names[i], name)) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace calvorine_core::json

// Declares a string enum's names (in declaration order) and its codecs, next to the enum.
#define CALVORINE_JSON_ENUM(E, ...)                                                               \
  inline constexpr std::string_view E##_json_names[] = {__VA_ARGS__};                             \
  inline constexpr std::span<const std::string_view> json_names(E) { return E##_json_names; }     \
  inline std::string_view to_string(E v) { return E##_json_names[static_cast<std::size_t>(v)]; }  \
  inline void write_json(std::string& out, E v) { ::calvorine_core::json::write_string(out, to_string(v)); } \
  inline ::calvorine_core::json::Value to_value(E v) { return ::calvorine_core::json::Value(to_string(v)); } \
  inline ::calvorine_core::json::Result<void> read_json(::calvorine_core::json::Source& src, E& out) { \
    auto i = ::calvorine_core::json::read_variant_name(src, E##_json_names);                      \
    if (!i) return std::unexpected(std::move(i).error());                                         \
    out = static_cast<E>(*i);                                                                     \
    return {};                                                                                    \
  }

// Declares the codecs of a record (in its header, in the record's namespace).
#define CALVORINE_JSON_RECORD_CODEC(T)                                                        \
  void write_json(std::string& out, const T& v);                                              \
  void write_json_fields(std::string& out, const T& v);                                       \
  ::calvorine_core::json::Value to_value(const T& v);                                         \
  void to_value_fields(::calvorine_core::json::Object& members, const T& v);                  \
  ::calvorine_core::json::Result<void> read_json(::calvorine_core::json::Source& src, T& v);  \
  ::calvorine_core::json::Result<void> read_json_body(::calvorine_core::json::Source& src, T& v);

// Declares the codecs of a union (internally or adjacently tagged) or any hand-written type.
#define CALVORINE_JSON_CODEC(T)                                                               \
  void write_json(std::string& out, const T& v);                                              \
  ::calvorine_core::json::Value to_value(const T& v);                                         \
  ::calvorine_core::json::Result<void> read_json(::calvorine_core::json::Source& src, T& v);

// A payload kind: a record that can also read the members that follow its tag in a text.
#define CALVORINE_JSON_PAYLOAD_CODEC(T)                                                       \
  CALVORINE_JSON_RECORD_CODEC(T)                                                              \
  ::calvorine_core::json::Result<void> read_json_members(::calvorine_core::json::Source& src, T& v);
