/*
 * Converts a circuit reference to and from its one-key object. Both writers share one builder, so
 * text and value output can't drift apart. The reader takes tokens straight from the source and
 * checks the shape as it goes, picking the alternative from the first key and refusing a second.
 */
#include "review_run/circuit_ref.h"

#include <array>
#include <string_view>

namespace calvorine_lib::review_run {

namespace json = calvorine_core::json;

namespace {

// Used to recognise a bare name and to list the choices in errors; the key comparisons in the
// reader and the builder's keys are spelled separately and must be kept in step.
constexpr std::array<std::string_view, 3> kVariants = {"id", "draft", "panel"};

json::Value variant_value(const CircuitRef& ref) {
  json::Object o;
  if (const auto* id = std::get_if<CircuitRef::Id>(&ref.v)) {
    o.emplace_back("id", json::Value(id->id));
  } else if (const auto* draft = std::get_if<CircuitRef::Draft>(&ref.v)) {
    o.emplace_back("draft", to_value(draft->circuit));
  } else {
    // Covers whatever is not an id or a draft, so a new alternative needs its own branch or it
    // would be written as a panel.
    o.emplace_back("panel", json::Value::object(json::Object{}));
  }
  return json::Value::object(std::move(o));
}

}  // namespace

void write_json(std::string& out, const CircuitRef& ref) { out += json::to_text(variant_value(ref)); }

json::Value to_value(const CircuitRef& ref) { return variant_value(ref); }

json::Result<void> read_json(json::Source& src, CircuitRef& ref) {
  const auto next = CV_TRY(src.peek());
  if (next == json::Next::String) {
    // A variant's name alone carries none of the content each variant needs.
    const std::string name = CV_TRY(src.string());
    // The string "panel" gets the unit variant error, while an unlisted name such as "other" is
    // reported as unknown.
    for (const auto v : kVariants) {
      if (v == name) return std::unexpected(src.error("invalid type: unit variant, expected newtype variant"));
    }
    return std::unexpected(json::unknown_variant(src, name, kVariants));
  }
  if (next != json::Next::Object) return std::unexpected(json::invalid_type(src, next, "enum CircuitRef"));
  CV_TRY_VOID(src.begin_object());
  std::string key;
  if (!CV_TRY(src.next_key(key))) return std::unexpected(json::invalid_length(src, 0, "map with a single key"));
  if (key == "id") {
    std::string id;
    CV_TRY_VOID(json::read_json(src, id));
    ref.v = CircuitRef::Id{std::move(id)};
  } else if (key == "draft") {
    calvorine_core::circuit::Circuit circuit;
    CV_TRY_VOID(read_json(src, circuit));
    ref.v = CircuitRef::Draft{std::move(circuit)};
  } else if (key == "panel") {
    const auto inner = CV_TRY(src.peek());
    if (inner != json::Next::Object) return std::unexpected(json::invalid_type(src, inner, "struct variant CircuitRef::panel"));
    // The value still has to be consumed, or the search for a second key would start inside it.
    CV_TRY_VOID(src.skip());
    ref.v = CircuitRef::Panel{};
  } else {
    return std::unexpected(json::unknown_variant(src, key, kVariants));
  }
  std::string more;
  // By now the reference has already been assigned, so a caller must not use it after an error.
  if (CV_TRY(src.next_key(more))) return std::unexpected(json::invalid_length(src, 2, "map with a single key"));
  return {};
}

}  // namespace calvorine_lib::review_run
