// Compact JSON text writing straight into a byte buffer, and the printing of in-memory values.
// Stateless free functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace calvorine_core::json {

// `"`, `\`, \b \t \n \f \r, other bytes below 0x20 as \u00xx; every other byte unchanged.
void write_string(std::string& out, std::string_view s);
// Writes ,"key": (the comma only when asked); the key must need no escape (a constant name).
void write_key(std::string& out, std::string_view key, bool comma);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
// NaN and infinities as null; shortest round-trip digits; plain notation when the decimal
// exponent lies in -5..15 (always with a fraction digit), else 1e+16 / 1.5e-7.
void write_f64(std::string& out, double v);

// Shortest round-trip form of a finite double. With `exponent_plus` the exponent carries "+"
// when positive (the writer's form); without it (the form used to word values in messages).
void format_f64(std::string& out, double v, bool exponent_plus);

// Prints a value: compact, or indented by two spaces per level.
void write_value(std::string& out, const Value& v);
void write_value_pretty(std::string& out, const Value& v);
std::string to_string(const Value& v);
std::string to_string_pretty(const Value& v);

}  // namespace calvorine_core::json
