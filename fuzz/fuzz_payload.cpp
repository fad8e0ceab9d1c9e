// Fuzzes the event payload reader. Whatever reads must write back to text that reads to the same
// payload, and its in-memory value must agree with that text and read back to the same payload.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "domain/event_payload.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;

namespace {

void check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto read = domain::read_payload(text);
  // The straight-from-text path must agree with the general reader on every input.
  auto general = json::from_text<domain::EventPayload>(text);
  check(read.has_value() == general.has_value(), "both readers accept or both refuse", text);
  if (read) check(*read == *general, "both readers read the same payload", text);
  else check(read.error().display() == general.error().display(), "both readers refuse alike", text);
  if (!read) {
    check(!read.error().message().empty(), "a refused payload carries a message", text);
    return 0;
  }
  const domain::EventPayload& p = *read;

  const std::string written = domain::write_payload(p);
  auto again = domain::read_payload(written);
  check(again.has_value(), "written payload reads back", written);
  check(*again == p, "payload survives a text round trip", written);
  check(domain::write_payload(*again) == written, "writing is stable", written);

  const json::Value value = to_value(p);
  auto from_value = json::from_value<domain::EventPayload>(value);
  check(from_value.has_value(), "to_value of a payload reads back", written);
  check(*from_value == p, "payload survives a value round trip", written);

  // The text writer and the value writer give the same entries.
  auto parsed = json::parse(written);
  check(parsed.has_value() && *parsed == value, "to_value matches the parsed written text", written);

  auto held = json::parse_held(written);
  check(held.has_value(), "written payload parses as held content", written);
  auto from_held = json::from_held<domain::EventPayload>(std::move(*held));
  check(from_held.has_value() && *from_held == p, "payload survives a held round trip", written);
  return 0;
}
