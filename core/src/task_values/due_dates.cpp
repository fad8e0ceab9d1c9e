/*
 * Reads day texts strictly, turns them into serial day numbers, and works out distances and
 * reminders by subtracting those. `parse` is the gate that `days_until` and `normalize_day` both
 * go through, so `serial` is given only real days, and text that fails comes out as none or as a
 * refusal sentence.
 */
#include "task_values/due_dates.h"

#include "util/text.h"

namespace calvorine_core::task_values::due {

namespace {

bool is_leap(std::uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12 because it indexes the table; `parse` tests the month before it calls this.
std::uint32_t month_length(std::uint32_t y, std::uint32_t m) {
  static constexpr std::uint32_t kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && is_leap(y)) return 29;
  return kLengths[m - 1];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::uint32_t digits(std::string_view text, std::size_t from, std::size_t count) {
  std::uint32_t v = 0;
  for (std::size_t i = from; i < from + count; ++i) v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
  return v;
}

// Days since 1970-01-01 (negative before it), by the civil-from-days method in 400-year eras.
std::int64_t serial(const CalendarDay& d) {
  // January and February count towards the previous year, which puts the leap day at the very end
  // of a year and keeps the month offsets fixed.
  const std::int64_t y = static_cast<std::int64_t>(d.year) - (d.month <= 2 ? 1 : 0);
  // Division truncates towards zero, so a negative year is shifted by 399 to round down: January
  // of year 0 gives y = -1, era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                     // [0, 399]
  const std::int64_t mp = (static_cast<std::int64_t>(d.month) + 9) % 12;      // March = 0
  // The first term is the days before the month, counted from March: 0 for March, 31 for April, 61
  // for May.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d.day) - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // An era has 146097 days, and 719468 moves day zero from 0000-03-01 to 1970-01-01. For
  // 1970-01-01, era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void append_padded(std::string& out, std::uint32_t v, std::size_t width) {
  const std::string s = std::to_string(v);
  if (s.size() < width) out.append(width - s.size(), '0');
  out += s;
}

}  // namespace

std::string_view to_string(ReminderKind k) {
  switch (k) {
    case ReminderKind::Ahead: return "ahead";
    case ReminderKind::Today: return "today";
    case ReminderKind::Overdue: return "overdue";
  }
  return "ahead";
}

std::optional<CalendarDay> parse(std::string_view text) {
  // The length is tested first because the fixed positions read below, up to index 9, depend on
  // it.
  if (text.size() != 10) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (!is_digit(text[i])) return std::nullopt;
  }
  CalendarDay d{digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2)};
  if (d.month < 1 || d.month > 12) return std::nullopt;
  if (d.day < 1 || d.day > month_length(d.year, d.month)) return std::nullopt;
  return d;
}

std::string format(const CalendarDay& d) {
  std::string out;
  append_padded(out, d.year, 4);
  out += '-';
  append_padded(out, d.month, 2);
  out += '-';
  append_padded(out, d.day, 2);
  return out;
}

std::optional<std::int64_t> days_until(std::string_view day, std::string_view today) {
  const auto d = parse(day);
  const auto t = parse(today);
  if (!d || !t) return std::nullopt;
  return serial(*d) - serial(*t);
}

std::optional<ReminderKind> reminder_due(std::string_view due, std::optional<std::int64_t> remind_days_before,
                                         std::string_view today) {
  const auto d = days_until(due, today);
  if (!d) return std::nullopt;
  if (*d < 0) return ReminderKind::Overdue;
  if (*d == 0) return ReminderKind::Today;
  // With 3 days of notice, a day 2 days off gives Ahead and one 4 days off gives none. A missing,
  // zero or negative notice never gives Ahead.
  if (remind_days_before && *remind_days_before > 0 && *d <= *remind_days_before) return ReminderKind::Ahead;
  return std::nullopt;
}

std::string not_a_date(std::string_view text, std::string_view field_words) {
  return "'" + std::string(text) + "' is not a date \u2014 " + std::string(field_words) +
         " is written YYYY-MM-DD, like 2026-09-12";
}

std::expected<std::optional<std::string>, std::string> normalize_day(std::string_view text,
                                                                     std::string_view field_words) {
  const std::string stripped = calvorine_core::util::trim(text);
  // This is a success that holds no value; callers must tell it apart from the error returned
  // below.
  if (stripped.empty()) return std::optional<std::string>{};
  auto day = parse(stripped);
  if (!day) return std::unexpected(not_a_date(stripped, field_words));
  return std::optional<std::string>(format(*day));
}

}  // namespace calvorine_core::task_values::due
