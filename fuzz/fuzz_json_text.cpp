// Fuzzes the JSON text reader: whole-text parsing into values and held content, and typed
// reading of a few record and union types. Each input must read or fail with a message, and
// whatever reads must print and read back to the same thing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "domain/actor.h"
#include "domain/hlc.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"

namespace json = calvorine_core::json;

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void check(bool ok, const char* what, std::string_view input) {
  if (!ok) fail(what, input);
}

template <class T>
void check_error(const json::Result<T>& r, const char* what, std::string_view input) {
  if (!r && r.error().message().empty()) fail(what, input);
}

// Typed reading through all three sources; a value read from text writes back to text that
// reads to the same value, and its in-memory form reads back too.
template <class T>
void typed(std::string_view text, const json::Result<json::Value>& parsed,
           const json::Result<json::Value>& held, const char* name) {
  using json::to_value;  // std types (maps, lists) are not found by argument-dependent lookup
  auto r = json::from_text<T>(text);
  check_error(r, name, text);
  if (r) {
    const std::string again = json::to_text(*r);
    auto back = json::from_text<T>(again);
    check(back.has_value(), "written text of a typed value reads back", again);
    check(*back == *r, "typed value survives a text round trip", again);
    auto from_tree = json::from_value<T>(to_value(*r));
    check(from_tree.has_value(), "to_value of a typed value reads back", again);
    check(*from_tree == *r, "typed value survives a value round trip", again);
  }
  if (parsed) check_error(json::from_value<T>(*parsed), name, text);
  if (held) check_error(json::from_held<T>(*held), name, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = json::parse(text);
  check_error(parsed, "parse fails with a message", text);
  auto held = json::parse_held(text);
  check_error(held, "parse_held fails with a message", text);
  // Both read the same grammar; only the shape of objects differs.
  check(parsed.has_value() == held.has_value(), "parse and parse_held agree on acceptance", text);
  if (!parsed && !held) check(parsed.error().display() == held.error().display(), "parse and parse_held fail alike", text);

  if (parsed) {
    const std::string printed = json::to_string(*parsed);
    auto again = json::parse(printed);
    check(again.has_value(), "printed value parses", printed);
    check(*again == *parsed, "printed value parses to the same value", printed);
    auto typed_value = json::from_text<json::Value>(text);
    check(typed_value.has_value() && *typed_value == *parsed, "typed Value reading matches parse", text);
  }
  if (held) {
    const std::string printed = json::to_string(*held);
    auto again = json::parse_held(printed);
    check(again.has_value(), "printed held content parses", printed);
    check(*again == *held, "printed held content parses to the same content", printed);
  }

  typed<calvorine_core::domain::Actor>(text, parsed, held, "Actor fails with a message");
  typed<calvorine_core::domain::Hlc>(text, parsed, held, "Hlc fails with a message");
  typed<calvorine_core::circuit::Circuit>(text, parsed, held, "Circuit fails with a message");
  typed<json::StringMap>(text, parsed, held, "StringMap fails with a message");
  typed<std::vector<std::optional<std::int32_t>>>(text, parsed, held, "list fails with a message");
  return 0;
}
