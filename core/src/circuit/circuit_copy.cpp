#include "circuit/circuit_copy.h"

#include "circuit/expr.h"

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

json::Result<void> read_json(json::Source& src, CircuitCopy& out) {
  json::Value held = CV_TRY(src.hold());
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
