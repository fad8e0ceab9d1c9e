// Schedule rules of triggers: reading a rule (plain English or five-field cron) in an IANA zone,
// its slots, next and due fires, its one-sentence wording and local labels. Pure values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace calvorine_machine::trigger {
struct Trigger;
}

namespace calvorine_machine::trigger::schedule {

// A refusal is one finished sentence for the person who typed the rule.
template <class T>
using ParseResult = std::expected<T, std::string>;

// A zone of the IANA database, which lives as long as the process. No database entry means UTC.
struct Zone {
  const date::time_zone* tz = nullptr;
  bool operator==(const Zone&) const = default;
};

// The zone of that exact name (links included), or none.
std::optional<Zone> find_zone(std::string_view name);
Zone utc_zone();
// The database name of the zone; "UTC" for the database-less UTC.
std::string zone_name(Zone zone);
// The zone's IANA name, or "UTC" when it is UTC or keeps one fixed offset for all time.
std::string iana_name(Zone zone);

// A date on the calendar of a zone.
struct LocalDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  bool operator==(const LocalDate&) const = default;
};

// An instant on the clock of a zone, to the minute.
struct LocalMoment {
  LocalDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned weekday = 0;  // 0 = Sunday
  bool operator==(const LocalMoment&) const = default;
};
// None outside the calendar's range (years -9999 to 9999).
std::optional<LocalMoment> local_moment(Zone zone, std::int64_t instant);

// What a fire answers: the latest slot come due, how late it is, and how many slots it stands for.
struct Due {
  std::int64_t slot = 0;
  std::int64_t late_by = 0;
  std::uint32_t slots = 0;
  bool operator==(const Due&) const = default;
};

inline constexpr std::uint16_t kAllMonths = 0x1FFE;
inline constexpr std::uint8_t kAllWeekdays = 0x7F;

// Sets of minutes, hours, days of the month (bit 1 = day 1), months (bit 1 = January) and weekdays
// (bit 0 = Sunday). The two flags say whether a day field places no limit; when neither does, a
// day matches either set.
struct Schedule {
  std::string zone_name{};
  std::uint64_t minutes = 0;
  std::uint32_t hours = 0;
  std::uint32_t days = 0;
  std::uint16_t months = 0;
  std::uint8_t weekdays = 0;
  bool days_unrestricted = false;
  bool weekdays_unrestricted = false;
  Zone zone{};

  static ParseResult<Schedule> parse(std::string_view rule, std::string_view time_zone);

  // Ascending, without repeats. Wall times in a gap or a fold use the offset before the change.
  std::vector<std::int64_t> slots_on(LocalDate date) const;
  // The earliest slot strictly after `after`, looking at most 2928 local dates ahead.
  std::optional<std::int64_t> next_after(std::int64_t after) const;
  // Every slot after `since` and not after `now` counts, however many were missed.
  std::optional<Due> due(std::int64_t since, std::int64_t now) const;
  std::vector<std::int64_t> upcoming(std::int64_t after, std::size_t count) const;
  std::string describe() const;
  std::string local_label(std::int64_t instant) const;

  bool operator==(const Schedule&) const = default;
};

// One cron field as a bit set; a name stands for `low` plus its position in `names`.
ParseResult<std::uint64_t> cron_field(std::string_view field, std::uint32_t low, std::uint32_t high,
                                      const std::vector<std::string_view>& names);
// The minute of an hourly rule from the words after "at" (":15", "15").
ParseResult<std::uint32_t> parse_past_the_hour(const std::vector<std::string>& words);

// "2025-03-14 09:00 (Fri)" in the zone; "—" outside the calendar's range.
std::string local_label(Zone zone, std::int64_t instant);
// "a", "a and b", "a, b and c".
std::string join_and(const std::vector<std::string>& items);
// 1st, 2nd, 3rd, 4th, 11th, 21st…
std::string ordinal_label(std::uint32_t n);
// "*" when unrestricted, else the set values from low to high joined by ",".
std::string to_cron(std::uint64_t set, std::uint32_t low, std::uint32_t high, bool unrestricted);
std::vector<std::uint32_t> bits(std::uint64_t set, std::uint32_t low, std::uint32_t high);

}  // namespace calvorine_machine::trigger::schedule

namespace calvorine_machine::trigger {

// The schedule's own zone when it is known, else the fallback's, else UTC.
schedule::Zone time_zone_of(const Trigger& trigger, std::string_view fallback);
// This computer's IANA zone name, or "UTC".
std::string system_time_zone();

}  // namespace calvorine_machine::trigger
