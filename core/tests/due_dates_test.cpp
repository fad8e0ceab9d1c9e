/*
 * Checks the due-date helpers through tables of literal dates, with no clock involved: today is
 * passed in as text like any other date. The tests build on each other: strict parsing into a
 * CalendarDay and its inverse, format, come first, then the day difference between two texts, then
 * the choice of reminder from that difference. Bad text on either side gives an empty result
 * instead of an error, so the expected columns are optionals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "task_values/due_dates.h"

namespace calvorine_core::task_values::due {
namespace {

TEST(DueDates, ParseAcceptsRealDaysOnly) {
  struct Row {
    std::string_view text;
    std::optional<CalendarDay> expected;
  };
  // Several refused rows are exactly ten bytes long, so a length check alone would let them
  // through: 20240-2-29 has its first dash one place late, and the non-ASCII digit takes two
  // bytes. The row with the zero byte passes its length of 10, because a view built from the bare
  // literal would end at that byte.
  const Row rows[] = {
      {"2024-02-29", CalendarDay{2024, 2, 29}},
      {"2023-02-29", std::nullopt},
      {"2023-02-28", CalendarDay{2023, 2, 28}},
      {"0000-02-29", CalendarDay{0, 2, 29}},
      {"1900-02-29", std::nullopt},
      {"2000-02-29", CalendarDay{2000, 2, 29}},
      {"9999-12-31", CalendarDay{9999, 12, 31}},
      {"2024-04-30", CalendarDay{2024, 4, 30}},
      {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"2024-01-32", std::nullopt},
      {"2024-2-29", std::nullopt},
      {" 2024-02-29", std::nullopt},
      {"2024-02-29 ", std::nullopt},
      {"2024/02/29", std::nullopt},
      {"2024-02-2x", std::nullopt},
      {"+024-02-29", std::nullopt},
      {"2024-+2-09", std::nullopt},
      {"2024-02- 9", std::nullopt},
      {"20240-2-29", std::nullopt},
      {"", std::nullopt},
      {std::string_view("2024-02-2\0", 10), std::nullopt},
      {"\xd9\xa2" "024-02-2", std::nullopt},  // a non-ASCII digit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(parse(row.text), row.expected);
  }
}

TEST(DueDates, FormatPadsAndRoundTrips) {
  for (std::string_view text : {"0999-01-05", "0000-02-29", "2024-12-31", "0001-10-01", "9999-01-01"}) {
    auto d = parse(text);
    // Stops the test before the dereference below if the text was refused.
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(format(*d), text);
  }
  // Four digits is the least width of the year, not a limit: 7 is padded to 0007, while 12345 is
  // written whole.
  EXPECT_EQ(format(CalendarDay{7, 3, 4}), "0007-03-04");
  EXPECT_EQ(format(CalendarDay{12345, 11, 30}), "12345-11-30");
}

TEST(DueDates, DaysUntil) {
  struct Row {
    std::string_view day;
    std::string_view today;
    std::optional<std::int64_t> expected;
  };
  // The sign follows the first date: later than today is positive, earlier negative. The longest
  // span is 25 cycles of 146097 days, 3652425 days for the years 0 to 9999, less one because both
  // ends are days within it.
  const Row rows[] = {
      {"2024-03-01", "2024-02-28", 2},
      {"2023-03-01", "2023-02-28", 1},
      {"2024-01-01", "2024-01-02", -1},
      {"2025-01-01", "2024-01-01", 366},
      {"2024-01-01", "2023-01-01", 365},
      {"2024-06-15", "2024-06-15", 0},
      {"2001-01-01", "2000-01-01", 366},
      {"2000-01-01", "1600-01-01", 146097},  // one 400-year cycle
      {"0000-03-01", "0000-02-28", 2},
      {"0001-01-01", "0000-01-01", 366},
      {"9999-12-31", "0000-01-01", 3652424},
      {"0000-01-01", "9999-12-31", -3652424},
      {"1970-01-01", "1969-12-31", 1},
      {"2024-02-30", "2024-02-28", std::nullopt},
      {"2024-02-28", "2024-2-28", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.day) + " from " + std::string(row.today));
    EXPECT_EQ(days_until(row.day, row.today), row.expected);
  }
}

TEST(DueDates, ReminderDue) {
  using K = ReminderKind;
  struct Row {
    std::string_view due;
    std::optional<std::int64_t> before;
    std::string_view today;
    std::optional<K> expected;
  };
  // Today and Overdue ignore the lead time, even a negative one. Ahead needs a lead time above
  // zero that covers the gap: from 10 to 13 May is 3 days, so 3 gives Ahead and 2 gives nothing.
  const Row rows[] = {
      {"2024-05-10", std::nullopt, "2024-05-10", K::Today},
      {"2024-05-10", 0, "2024-05-10", K::Today},
      {"2024-05-10", -3, "2024-05-10", K::Today},
      {"2024-05-09", std::nullopt, "2024-05-10", K::Overdue},
      {"2023-12-31", 0, "2024-05-10", K::Overdue},
      {"2024-05-11", 1, "2024-05-10", K::Ahead},
      {"2024-05-11", 30, "2024-05-10", K::Ahead},
      {"2024-05-11", 0, "2024-05-10", std::nullopt},
      {"2024-05-11", -1, "2024-05-10", std::nullopt},
      {"2024-05-11", std::nullopt, "2024-05-10", std::nullopt},
      {"2024-05-13", 3, "2024-05-10", K::Ahead},
      {"2024-05-13", 2, "2024-05-10", std::nullopt},
      {"2024-03-01", 2, "2024-02-28", K::Ahead},  // across a leap day
      {"2024-03-01", 1, "2024-02-28", std::nullopt},
      {"2024-05-32", 5, "2024-05-10", std::nullopt},
      {"2024-05-10", 5, "2024-05-10 ", std::nullopt},
      {"2024-05-09", 5, "today", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.due) + " / " + std::string(row.today));
    EXPECT_EQ(reminder_due(row.due, row.before, row.today), row.expected);
  }
  EXPECT_EQ(to_string(K::Ahead), "ahead");
  EXPECT_EQ(to_string(K::Today), "today");
  EXPECT_EQ(to_string(K::Overdue), "overdue");
}

}  // namespace
}  // namespace calvorine_core::task_values::due
