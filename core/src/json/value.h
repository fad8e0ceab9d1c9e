// The in-memory JSON value, also used as "held content" (input order and duplicate keys kept).
// Plain value type; no shared state, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace calvorine_core::json {

class Value;
using Array = std::vector<Value>;
// As a JSON value: keys unique, ascending by byte order. As held content: input order, duplicates kept.
using Object = std::vector<std::pair<std::string, Value>>;

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int v) : Value(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(std::int64_t v) {
    if (v >= 0) data_ = static_cast<std::uint64_t>(v);
    else data_ = v;
  }
  Value(std::uint64_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  // Takes the members as given; use `object` to build a sorted, de-duplicated object.
  Value(Object o) : data_(std::move(o)) {}

  // Sorts members by key (stable) and keeps the last of equal keys, as a JSON value requires.
  static Value object(Object members);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_number() const { auto k = kind(); return k == Kind::U64 || k == Kind::I64 || k == Kind::F64; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Member lookup in a sorted object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  // Inserts or replaces a member, keeping the object sorted (the value must be an object or null).
  void set(std::string key, Value v);

  // Same kind and same contents (numbers compare by kind and value, as stored).
  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

}  // namespace calvorine_core::json
