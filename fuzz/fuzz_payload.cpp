// Fuzzes the event payload reader and the initiative records' readers. Whatever reads must write
// back to text that reads to the same value, and its in-memory value must agree with that text and
// read back to the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "domain/event_payload.h"
#include "domain/initiative_records.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;

namespace {

// Reports the text it is handed. After the first write that is the written form, not the fuzzer's
// input, so a failure shows the text that broke the rule.
void check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// The same invariants for one record type, read from the whole input.
template <class T>
void check_record(std::string_view text) {
  using json::to_value;
  auto read = json::from_text<T>(text);
  // A refusal is a normal outcome for fuzzer input; it ends the check once the error is seen to
  // have a message.
  if (!read) {
    check(!read.error().message().empty(), "a refused record carries a message", text);
    return;
  }
  // The baseline for the rest: the text, value and held round trips all start from this record or
  // from its written form.
  const std::string written = json::to_text(*read);
  auto again = json::from_text<T>(written);
  check(again.has_value() && *again == *read, "record survives a text round trip", written);
  // The first writing may differ from the input, in spacing for example, but a second writing must
  // repeat the first byte for byte. The check above has already proved that again holds a record.
  check(json::to_text(*again) == written, "record writing is stable", written);
  const json::Value value = to_value(*read);
  auto parsed = json::parse(written);
  check(parsed.has_value() && *parsed == value, "record to_value matches the parsed written text", written);
  auto from_value = json::from_value<T>(value);
  check(from_value.has_value() && *from_value == *read, "record survives a value round trip", written);
  auto held = json::parse_held(written);
  check(held.has_value(), "written record parses as held content", written);
  // The held content is given up here, so later lines must not read it; the failure report uses
  // the written text instead.
  auto from_held = json::from_held<T>(std::move(*held));
  check(from_held.has_value() && *from_held == *read, "record survives a held round trip", written);
}

// One input goes through all twelve readers. Text that fits one type is often refused by the
// others, which exercises their refusal messages as well.
void check_initiative_records(std::string_view text) {
  check_record<domain::Initiative>(text);
  check_record<domain::Proposal>(text);
  check_record<domain::ProposalAnswer>(text);
  check_record<domain::GoalClaim>(text);
  check_record<domain::ClaimRejection>(text);
  check_record<domain::CriterionVerdict>(text);
  check_record<domain::InitiativeDriver>(text);
  check_record<domain::InitiativePark>(text);
  check_record<domain::CheckIn>(text);
  check_record<domain::SpinOff>(text);
  check_record<domain::WakeRecord>(text);
  check_record<domain::StewardSettings>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Runs before the payload is read, because a refused payload returns early and the records would
  // then go unchecked.
  check_initiative_records(text);

  auto read = domain::read_payload(text);
  // The straight-from-text path must agree with the general reader on every input.
  auto general = json::from_text<domain::EventPayload>(text);
  // Must come first: the next two checks look at general's value or error on the strength of
  // read's outcome alone.
  check(read.has_value() == general.has_value(), "both readers accept or both refuse", text);
  if (read) check(*read == *general, "both readers read the same payload", text);
  else check(read.error().display() == general.error().display(), "both readers refuse alike", text);
  if (!read) {
    check(!read.error().message().empty(), "a refused payload carries a message", text);
    return 0;
  }
  const domain::EventPayload& p = *read;

  // Uses the payload's own writer and reader rather than the general to_text and from_text, so
  // this pair is held to the same round trip.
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
  // Compares two independent routes from the same payload: written as text and then parsed, and
  // built directly as a value.
  check(parsed.has_value() && *parsed == value, "to_value matches the parsed written text", written);

  auto held = json::parse_held(written);
  check(held.has_value(), "written payload parses as held content", written);
  auto from_held = json::from_held<domain::EventPayload>(std::move(*held));
  check(from_held.has_value() && *from_held == p, "payload survives a held round trip", written);
  return 0;
}
