/*
 * Reads and writes basic values, string maps and enum names as JSON, and words the errors for
 * input of the wrong kind. A typed reader usually peeks first, hands an unexpected kind to
 * invalid_type, which names what was found, and otherwise takes the value from the source. A
 * failing step ends the reader, as CV_TRY passes its error up. Some readers rest on others: float
 * reads through double, and read_variant_name leaves the name to match_name and the value beside
 * it to read_unit.
 */
#include "json/codec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace calvorine_core::json {

std::string word(const Number& n) {
  std::string s;
  switch (n.kind) {
    case Kind::U64: s = "integer `"; write_u64(s, n.u); break;
    case Kind::I64: s = "integer `"; write_i64(s, n.i); break;
    default: s = "floating point `"; format_f64(s, n.f, false); break;
  }
  s += '`';
  return s;
}

std::string word_string(std::string_view text) {
  // Debug form of a string: quoted, with \t \r \n \\ \" \0 and \u{..} for control characters.
  std::string s = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The unsigned type keeps bytes from 0x80 up from comparing as negative, which would put them
    // below 0x20 and have them escaped as control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\t': s += "\\t"; continue;
      case '\r': s += "\\r"; continue;
      case '\n': s += "\\n"; continue;
      case '\\': s += "\\\\"; continue;
      case '"': s += "\\\""; continue;
      case 0: s += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      s += buf;
      continue;
    }
    // C1 controls (U+0080..U+009F) arrive as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u{%x}", d);
        s += buf;
        ++i;
        continue;
      }
    }
    s += static_cast<char>(c);
  }
  s += '"';
  return s;
}

std::string one_of(std::span<const std::string_view> names) {
  std::string s;
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  // Unions name up to a hundred and more variants: the text is sized once.
  std::size_t size = 7;
  // Four more per name cover two backquotes and a ", ": for a, b and c that makes 7 + 3 * 5 = 22,
  // enough for the 20 bytes written.
  for (const std::string_view name : names) size += name.size() + 4;
  s.reserve(size);
  s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

Error missing_field(const Source& src, std::string_view key) {
  return src.error("missing field `" + std::string(key) + "`");
}
Error duplicate_field(const Source& src, std::string_view key) {
  return src.error("duplicate field `" + std::string(key) + "`");
}
Error unknown_variant(const Source& src, std::string_view found, std::span<const std::string_view> names) {
  return src.error("unknown variant `" + std::string(found) + "`, expected " + one_of(names));
}
Error invalid_length(const Source& src, std::size_t n, std::string_view expected) {
  return src.error("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

Error invalid_type(Source& src, Next next, std::string_view expected) {
  std::string found;
  // `next` has to be what peek has just answered, since it picks the read. A scalar must be read
  // to be named, so afterwards the source has moved past it and the caller cannot try another
  // type.
  switch (next) {
    case Next::Null: {
      auto r = src.null();
      if (!r) return std::move(r).error();
      found = "null";
      break;
    }
    case Next::Bool: {
      auto r = src.boolean();
      if (!r) return std::move(r).error();
      found = *r ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Next::Number: {
      auto r = src.number();
      if (!r) return std::move(r).error();
      found = word(*r);
      break;
    }
    case Next::String: {
      auto r = src.string();
      if (!r) return std::move(r).error();
      found = word_string(*r);
      break;
    }
    case Next::Array: found = "sequence"; break;
    case Next::Object: found = "map"; break;
  }
  return src.error("invalid type: " + found + ", expected " + std::string(expected));
}

Result<void> read_json(Source& src, std::string& out) {
  // Tries for a string at once and peeks only when there is none, to word the refusal.
  if (CV_TRY(src.string_into(out))) return {};
  const Next next = CV_TRY(src.peek());
  return std::unexpected(invalid_type(src, next, "a string"));
}

Result<void> read_json(Source& src, bool& out) {
  const Next next = CV_TRY(src.peek());
  if (next != Next::Bool) return std::unexpected(invalid_type(src, next, "a boolean"));
  out = CV_TRY(src.boolean());
  return {};
}

Result<void> read_json(Source& src, double& out) {
  const Next next = CV_TRY(src.peek());
  if (next != Next::Number) return std::unexpected(invalid_type(src, next, "f64"));
  const Number n = CV_TRY(src.number());
  // Integers are accepted too; beyond 2^53 the conversion may round.
  if (n.kind == Kind::U64) out = static_cast<double>(n.u);
  else if (n.kind == Kind::I64) out = static_cast<double>(n.i);
  else out = n.f;
  return {};
}

Result<void> read_integer(Source& src, std::int64_t lo, std::uint64_t hi, std::string_view name,
                          std::uint64_t& magnitude, bool& negative) {
  // Size and sign are returned apart so that one function serves each integer type, and the
  // header's template joins them again. With the u8 bounds 0 and 255, 300 fails against `hi` and
  // -5 against `lo`. A number of floating point kind is refused even when its value is whole.
  const Next next = CV_TRY(src.peek());
  if (next != Next::Number) return std::unexpected(invalid_type(src, next, name));
  const Number n = CV_TRY(src.number());
  if (n.kind == Kind::F64) {
    return std::unexpected(
        src.error("invalid type: " + word(n) + ", expected " + std::string(name)));
  }
  if (n.kind == Kind::U64) {
    if (n.u > hi) return std::unexpected(src.error("invalid value: " + word(n) + ", expected " + std::string(name)));
    magnitude = n.u;
    negative = false;
    return {};
  }
  if (n.i < lo) return std::unexpected(src.error("invalid value: " + word(n) + ", expected " + std::string(name)));
  // Subtracting in unsigned arithmetic avoids the overflow that negating the lowest int64 would
  // cause: -5 gives 5, and the lowest value gives 2^63.
  magnitude = static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n.i);
  negative = true;
  return {};
}

namespace {

float finite_float(float v) {
  // JSON has no number for NaN or infinity, so both are replaced by finite values before a float
  // is written or stored.
  if (std::isnan(v)) return 0.0f;
  if (std::isinf(v)) return v > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  return v;
}

std::string float_text(float v) {
  char buf[32];
  // to_chars writes the shortest text that reads back as the same float, without a closing zero
  // byte, so `r.ptr` has to mark the end.
  auto r = std::to_chars(buf, buf + sizeof buf, finite_float(v));
  return std::string(buf, r.ptr);
}

}  // namespace

void write_json(std::string& out, float v) { out += float_text(v); }

Value to_value(float v) {
  // As the text form reads back: a whole number as an integer, else the double nearest the
  // float's shortest text, so the value prints as that text.
  const double d = std::strtod(float_text(v).c_str(), nullptr);
  // 0.1f goes through the text `0.1` to the double 0.1, where a plain cast would carry the float's
  // rounding error along. The limit 9.0e15 lies below 2^53, so the cast to an integer is exact;
  // larger whole numbers stay doubles.
  if (d == std::trunc(d) && std::fabs(d) < 9.0e15) return Value(static_cast<std::int64_t>(d));
  return Value(d);
}

Result<void> read_json(Source& src, float& out) {
  double d = 0;
  CV_TRY_VOID(read_json(src, d));
  out = finite_float(static_cast<float>(d));
  return {};
}

Result<void> read_json(Source& src, Value& out) {
  out = CV_TRY(src.take_value());
  return {};
}

void write_json(std::string& out, const StringMap& v) {
  out += '{';
  bool first = true;
  for (const auto& [k, val] : v) {
    if (!first) out += ',';
    first = false;
    write_string(out, k);
    out += ':';
    write_string(out, val);
  }
  out += '}';
}

Value to_value(const StringMap& v) {
  Object o;
  o.reserve(v.size());
  for (const auto& [k, val] : v) o.emplace_back(k, Value(val));
  return Value(std::move(o));  // std::map iterates in key order already
}

Result<void> read_json(Source& src, StringMap& out) {
  const Next next = CV_TRY(src.peek());
  if (next != Next::Object) return std::unexpected(invalid_type(src, next, "a map"));
  CV_TRY_VOID(src.begin_object());
  // Cleared only once the object has been opened: a value of another kind leaves `out` as it was,
  // while a failure further on leaves the members read so far.
  out.clear();
  std::string key;
  while (CV_TRY(src.next_key(key))) {
    std::string v;
    auto r = read_json(src, v);
    if (!r) {
      src.locate(r.error());
      return r;
    }
    out.insert_or_assign(std::move(key), std::move(v));
  }
  return {};
}

namespace {

// A unit value after a variant name given as an object key.
Result<void> read_unit(Source& src) {
  const Next next = CV_TRY(src.peek());
  if (next == Next::Null) return src.null();
  if (next == Next::Object && src.setting() == Setting::Content) {
    // Held content takes an empty object as a unit.
    CV_TRY_VOID(src.begin_object());
    std::string key;
    // No key means the object has ended, so `{}` passes as a unit and an object with a member is
    // refused.
    if (!CV_TRY(src.next_key(key))) return {};
    return std::unexpected(src.error("invalid type: map, expected unit"));
  }
  return std::unexpected(invalid_type(src, next, "unit"));
}

Result<std::size_t> match_name(const Source& src, std::string_view name, std::span<const std::string_view> names) {
  // The position found is the result, and the enum readers made by CALVORINE_JSON_ENUM cast it to
  // the enum, so `names` has to follow the order of the enum's values, counted from 0.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (same_text(names[i], name)) return i;
  return std::unexpected(unknown_variant(src, name, names));
}

}  // namespace

Result<std::size_t> read_variant_name(Source& src, std::span<const std::string_view> names) {
  const Next next = CV_TRY(src.peek());
  if (next == Next::String) {
    const std::string s = CV_TRY(src.string());
    return match_name(src, s, names);
  }
  if (next != Next::Object) {
    if (src.setting() == Setting::Text) return std::unexpected(src.expected_value());
    return std::unexpected(invalid_type(src, next, "string or map"));
  }
  if (src.setting() != Setting::Text) {
    // Held content and values: exactly one key, checked before the name is looked at.
    // The tree sources can count members without reading them: take the value and look.
    Value whole = CV_TRY(src.hold());
    if (whole.as_object().size() != 1) return std::unexpected(src.error("invalid value: map, expected map with a single key"));
    auto& member = whole.as_object().front();
    const std::size_t i = CV_TRY(match_name(src, member.first, names));
    // The inner source keeps the setting of the outer one, so read_unit accepts an empty object
    // for held content and refuses it for values. `member` refers into `whole`, which has to live
    // until the unit is read.
    auto inner = src.setting() == Setting::Content ? content_source(member.second) : value_source(member.second);
    CV_TRY_VOID(read_unit(*inner));
    return i;
  }
  CV_TRY_VOID(src.begin_object());
  // Text reads the name as a value would be read: a closing brace fails with "expected value",
  // a number or other non-string as an invalid type.
  const Next name_next = CV_TRY(src.peek());
  if (name_next != Next::String) return std::unexpected(invalid_type(src, name_next, "variant identifier"));
  std::string key;
  CV_TRY_VOID(src.next_key(key));
  // The name is matched before its value is read, so an unknown name is reported even when the
  // value is wrong as well. For `{"a":null}` the key comes first, then the null, and
  // end_variant_object last to finish the object.
  const std::size_t i = CV_TRY(match_name(src, key, names));
  CV_TRY_VOID(read_unit(src));
  CV_TRY_VOID(src.end_variant_object());
  return i;
}

}  // namespace calvorine_core::json
