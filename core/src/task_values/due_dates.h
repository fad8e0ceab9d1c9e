// Calendar days ("YYYY-MM-DD") of due, start and target dates, and the rule for reminders.
// Pure functions that read no clock: "today" is a day text from the caller; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace calvorine_core::task_values::due {

// A day of the proleptic Gregorian calendar.
struct CalendarDay {
  std::uint32_t year = 0;
  std::uint32_t month = 1;  // 1-12
  std::uint32_t day = 1;    // 1 to the length of the month
  bool operator==(const CalendarDay&) const = default;
};

enum class ReminderKind : std::uint8_t { Ahead, Today, Overdue };

// "ahead", "today", "overdue".
std::string_view to_string(ReminderKind k);

// Exactly ten bytes "YYYY-MM-DD" naming a real day; none otherwise (no trimming, no signs).
std::optional<CalendarDay> parse(std::string_view text);

// "YYYY-MM-DD", the year zero-padded to at least four digits.
std::string format(const CalendarDay& d);

// A date field's text as a person or an agent gave it: blank (after trimming) clears the field, a
// day comes back as "YYYY-MM-DD"; anything else is refused with the sentence that names the field
// by `field_words` ("a due date").
std::expected<std::optional<std::string>, std::string> normalize_day(std::string_view text,
                                                                     std::string_view field_words);
// "'{text}' is not a date — {field_words} is written YYYY-MM-DD, like 2026-09-12".
std::string not_a_date(std::string_view text, std::string_view field_words);

// Days from `today` to `day` (negative when `day` has passed); none if either does not parse.
std::optional<std::int64_t> days_until(std::string_view day, std::string_view today);

// Due today or overdue always; a later due day only within `remind_days_before` days of it.
std::optional<ReminderKind> reminder_due(std::string_view due, std::optional<std::int64_t> remind_days_before,
                                         std::string_view today);

}  // namespace calvorine_core::task_values::due
