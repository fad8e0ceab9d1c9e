#include "circuit/circuit_copy.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "circuit/expr.h"
#include "json/source.h"

namespace calvorine_core::circuit {

bool CircuitCopy::operator==(const CircuitCopy& o) const {
  if (readable() != o.readable()) return false;
  if (readable()) return circuit == o.circuit;
  return json_equal(raw, o.raw);
}

void write_json(std::string& out, const CircuitCopy& c) {
  if (c.readable()) write_json(out, c.circuit);
  else json::write_value(out, c.raw);
}

json::Value to_value(const CircuitCopy& c) {
  if (c.readable()) return to_value(c.circuit);
  // Held content keeps input order; a JSON value keeps its members sorted.
  auto sorted = json::parse(json::to_string(c.raw));
  return sorted ? std::move(*sorted) : c.raw;
}

namespace {

// A copy in text that reads whole as a circuit, read straight from its text: every run-start event
// carries one, and holding it first, then copying what was held, cost most of the event's read.
// Anything else goes the general way, which alone decides the reason a copy is unreadable.
std::optional<Circuit> read_straight(std::string_view text) {
  auto src = json::strict_text_source(text);
  Circuit c{};
  if (!read_json(*src, c) || !json::finish(*src)) return std::nullopt;
  return c;
}

// Whether held content names one key twice in any of its objects.
bool names_a_key_twice(const json::Value& v) {
  if (v.is_array()) {
    return std::any_of(v.as_array().begin(), v.as_array().end(), [](const json::Value& e) { return names_a_key_twice(e); });
  }
  if (!v.is_object()) return false;
  std::vector<std::string_view> keys;
  keys.reserve(v.as_object().size());
  for (const auto& [key, member] : v.as_object()) {
    if (names_a_key_twice(member)) return true;
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

}  // namespace

json::Result<void> read_json(json::Source& src, CircuitCopy& out) {
  const std::optional<std::string_view> text = CV_TRY(json::next_value_text(src));
  if (text) {
    if (auto c = read_straight(*text)) {
      out = CircuitCopy{std::move(*c)};
      return {};
    }
  }
  json::Value held = text ? CV_TRY(json::parse_held(*text)) : CV_TRY(src.hold());
  // A key named twice is read as a JSON value reads it, the last one kept: the copy's value form
  // can hold nothing else, and the copy must read the same from its text and from that value.
  if (names_a_key_twice(held)) {
    if (auto last_kept = json::parse(json::to_string(held))) held = std::move(*last_kept);
  }
  json::Value kept = held;  // reading consumes the held strings
  auto read = json::from_held<Circuit>(std::move(held));
  out = CircuitCopy{};
  if (read) {
    out.circuit = std::move(*read);
    return {};
  }
  out.unreadable = read.error().message();
  out.raw = std::move(kept);
  return {};
}

}  // namespace calvorine_core::circuit
