// Fuzzes trigger schedules: the input's first line is the time zone and the rest the rule. Every
// text must read or be refused with a sentence, the same way twice; an accepted rule must answer
// its next fires, upcoming fires, due fires and wording at a few instants, all consistent.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trigger/schedule.h"

namespace schedule = calvorine_machine::trigger::schedule;

namespace {

constexpr std::int64_t kDay = 86'400'000;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void check(bool ok, const char* what, std::string_view input) {
  if (!ok) fail(what, input);
}

// The epoch, the two European clock changes of 2025, the first and last days the calendar
// covers, and both ends of the instant type.
constexpr std::int64_t kInstants[] = {
    0,
    1'743'296'400'000,    // 2025-03-30T01:00:00Z
    1'761'440'400'000,    // 2025-10-26T01:00:00Z
    -377'705'116'800'000, // -9999-01-01T00:00:00Z
    253'402'214'400'000,  // 9999-12-31T00:00:00Z
    std::numeric_limits<std::int64_t>::min(),
    std::numeric_limits<std::int64_t>::max(),
};

// The UTC calendar date of an instant.
schedule::LocalDate utc_date(std::int64_t ms) {
  const std::int64_t z = (ms >= 0 ? ms : ms - (kDay - 1)) / kDay + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return schedule::LocalDate{int(std::int64_t(yoe) + era * 400 + (m <= 2)), m, d};
}

// Every slot of every date around the window, one by one.
std::optional<schedule::Due> due_by_walking(const schedule::Schedule& s, std::int64_t since, std::int64_t now) {
  std::optional<schedule::Due> out;
  for (std::int64_t t = since - 2 * kDay; t <= now + 2 * kDay; t += kDay) {
    for (std::int64_t slot : s.slots_on(utc_date(t))) {
      if (slot <= since || slot > now) continue;
      if (!out) out = schedule::Due{.slot = slot, .late_by = 0, .slots = 0};
      out->slot = std::max(out->slot, slot);
      ++out->slots;
    }
  }
  if (out) out->late_by = now - out->slot;
  return out;
}

void evaluate(const schedule::Schedule& s, std::int64_t at, std::string_view input) {
  const auto next = s.next_after(at);
  if (next) {
    check(*next > at, "next fire lies after the instant", input);
    check(s.local_label(*next) != "—", "a fire has a local label", input);
  }
  const std::vector<std::int64_t> coming = s.upcoming(at, 3);
  check(coming.size() <= 3, "upcoming keeps to its count", input);
  check(coming.empty() == !next, "upcoming starts where next_after does", input);
  if (next) check(coming.front() == *next, "upcoming starts with the next fire", input);
  for (std::size_t i = 1; i < coming.size(); ++i) check(coming[i] > coming[i - 1], "upcoming ascends", input);

  // A short window only, so that the walk over its days stays small; far from the ends of the
  // calendar, where the dates around it exist.
  if (at < -377'000'000'000'000 || at > 253'000'000'000'000) return;
  const std::int64_t now = at + 3 * kDay;
  const auto due = s.due(at, now);
  if (!next || *next > now) {
    check(!due, "nothing due before the next fire", input);
    return;
  }
  check(due.has_value(), "due once the next fire has passed", input);
  check(due->slot >= *next && due->slot <= now, "the due slot lies in the window", input);
  check(due->slots >= 1, "a due fire counts itself", input);
  check(due->late_by == now - due->slot, "late by the time since the slot", input);
  check(due == due_by_walking(s, at, now), "due counts the slots of the window one by one", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string_view zone = input.substr(0, cut);
  const std::string_view rule = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  auto s = schedule::Schedule::parse(rule, zone);
  auto again = schedule::Schedule::parse(rule, zone);
  check(s.has_value() == again.has_value(), "parsing is repeatable", input);
  if (!s) {
    check(!s.error().empty(), "a refusal is a sentence", input);
    check(s.error() == again.error(), "a refusal is repeatable", input);
    return 0;
  }
  check(*s == *again, "an accepted rule reads the same twice", input);
  check(!s->describe().empty(), "an accepted rule has wording", input);
  for (std::int64_t at : kInstants) evaluate(*s, at, input);
  return 0;
}
