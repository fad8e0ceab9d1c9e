/*
 * Checks the schedule parser and the slot arithmetic behind it. A rule in plain words or cron form
 * is parsed into bit sets of minutes, hours, days, months and weekdays, and the later tests ask
 * those sets for the slots of a date, the next slot, the missed slots and a sentence. Two date
 * conversions written out here give expected instants without using the scheduler, and a slow walk
 * over dates serves as a second opinion on due. Refusals are compared word for word.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "trigger/schedule.h"
#include "trigger/trigger.h"

namespace calvorine_machine::trigger::schedule {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
// Bits 0 to 23, one for each hour.
constexpr std::uint32_t kAllHours = 0xFFFFFF;
// Bits 1 to 31. Bit 0 is clear because no month has a day 0.
constexpr std::uint32_t kAllDays = 0xFFFFFFFE;
// The closing hint shared by several refusals, kept in one place so that the tables below can
// append it.
const std::string kExamples =
    "Try \"every Monday at 09:00\", \"every weekday at 17:30\", \"every 2 hours\" or \"every month on the 1st at "
    "08:00\".";

// Milliseconds of a UTC wall time (proleptic Gregorian calendar).
std::int64_t utc(int y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0) {
  // January and February count as the end of the year before, which puts the leap day last and
  // keeps the month formula regular.
  y -= m <= 2;
  // Rounds down for negative years too, since plain division would round towards zero. An era is
  // 400 years, after which the calendar repeats.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Days since 1 March: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date the era is 4 and
  // doe is 135080, so 584388 + 135080 - 719468 = 0.
  const std::int64_t days = era * 146097 + std::int64_t(doe) - 719468;
  return ((days * 24 + hh) * 60 + mm) * kMinute;
}

Schedule parsed(const std::string& rule, const std::string& zone = "Europe/Oslo") {
  auto s = Schedule::parse(rule, zone);
  // A refused rule is recorded with its sentence and an empty Schedule is returned, so the test
  // goes on without reading a value that is not there.
  EXPECT_TRUE(s) << rule << ": " << (s ? "" : s.error());
  return s ? *s : Schedule{};
}

// Sets the bit for each value, which is how a Schedule stores its fields. Values must be below 64.
std::uint64_t set_of(std::initializer_list<unsigned> values) {
  std::uint64_t out = 0;
  for (unsigned v : values) out |= std::uint64_t{1} << v;
  return out;
}

TEST(ScheduleParse, AcceptedRulesGiveTheirSets) {
  struct Case {
    std::string rule;
    std::uint64_t minutes;
    std::uint32_t hours;
    std::uint32_t days;
    std::uint16_t months;
    std::uint8_t weekdays;
    bool days_unrestricted;
    bool weekdays_unrestricted;
  };
  const Case cases[] = {
      {"every monday at 9am", 1, 1U << 9, kAllDays, kAllMonths, 0x02, true, false},
      {"Every Monday at 09:00", 1, 1U << 9, kAllDays, kAllMonths, 0x02, true, false},
      {"every weekday at 17:30", set_of({30}), 1U << 17, kAllDays, kAllMonths, 0x3E, true, false},
      {"weekends at 10", 1, 1U << 10, kAllDays, kAllMonths, 0x41, true, false},
      {"daily at noon", 1, 1U << 12, kAllDays, kAllMonths, 0x7F, true, true},
      {"weekdays and weekends at midnight", 1, 1, kAllDays, kAllMonths, 0x7F, true, true},
      {"every monday,friday at 9", 1, 1U << 9, kAllDays, kAllMonths, 0x22, true, false},
      {"mondays & fridays at 9", 1, 1U << 9, kAllDays, kAllMonths, 0x22, true, false},
      {"on each weds and thurs at 9", 1, 1U << 9, kAllDays, kAllMonths, 0x18, true, false},
      {"every hour", 1, kAllHours, kAllDays, kAllMonths, 0x7F, true, true},
      {"hourly at :30", set_of({30}), kAllHours, kAllDays, kAllMonths, 0x7F, true, true},
      {"every 2 hours at 15", set_of({15}), 0x555555, kAllDays, kAllMonths, 0x7F, true, true},
      {"every 15 minutes", set_of({0, 15, 30, 45}), kAllHours, kAllDays, kAllMonths, 0x7F, true, true},
      {"every month on the 1st and 15th at 08:00", 1, 1U << 8, std::uint32_t(set_of({1, 15})), kAllMonths, 0x7F,
       false, true},
      {"every day at 9:00 and 17:00", 1, (1U << 9) | (1U << 17), kAllDays, kAllMonths, 0x7F, true, true},
      {"every day at 9:00, 9:30, 17:00, 17:30", set_of({0, 30}), (1U << 9) | (1U << 17), kAllDays, kAllMonths, 0x7F,
       true, true},
      {"every day at 12am and 12:00 am", 1, 1, kAllDays, kAllMonths, 0x7F, true, true},
      {"every day at 12pm", 1, 1U << 12, kAllDays, kAllMonths, 0x7F, true, true},
      {"every day at 9.30pm", set_of({30}), 1U << 21, kAllDays, kAllMonths, 0x7F, true, true},
      {"every day at 9 p.m.", 1, 1U << 21, kAllDays, kAllMonths, 0x7F, true, true},
      // Cron rules.
      {"*/15 9-17 * * mon-fri", set_of({0, 15, 30, 45}), 0x3FE00, kAllDays, kAllMonths, 0x3E, true, false},
      {"0 9 * * 7", 1, 1U << 9, kAllDays, kAllMonths, 0x01, true, false},
      {"0 9 * JAN sun", 1, 1U << 9, kAllDays, 1U << 1, 0x01, true, false},
      {"5/15 * * * *", set_of({5, 20, 35, 50}), kAllHours, kAllDays, kAllMonths, 0x7F, true, true},
      {"0 9 */1 * 1,3", 1, 1U << 9, kAllDays, kAllMonths, 0x0A, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const Schedule s = parsed(c.rule);
    EXPECT_EQ(s.minutes, c.minutes);
    EXPECT_EQ(s.hours, c.hours);
    EXPECT_EQ(s.days, c.days);
    EXPECT_EQ(s.months, c.months);
    EXPECT_EQ(s.weekdays, c.weekdays);
    EXPECT_EQ(s.days_unrestricted, c.days_unrestricted);
    EXPECT_EQ(s.weekdays_unrestricted, c.weekdays_unrestricted);
  }
  // Two spellings of one rule compare equal, so the Schedule does not hold on to the text as
  // typed.
  EXPECT_EQ(parsed("every monday at 9am"), parsed("Every Monday at 09:00"));
  // The zone name is stored without the blanks around it.
  EXPECT_EQ(parsed("0 9 * * *", "  Europe/Oslo ").zone_name, "Europe/Oslo");
}

TEST(ScheduleParse, RefusalsAreTheSentencesForTheUser) {
  struct Case {
    std::string rule;
    std::string zone;
    std::string refusal;
  };
  // Begins with the closing quote, because each case puts the opening quote and the offending word
  // in front.
  const std::string not_a_time = "\" isn't a time — write it like 09:00, 9am or 17:30.";
  // Hours and minutes are separate sets and fire in all combinations. 09:00 and 17:30 together
  // would also fire at 09:30 and 17:00, so such a pair is refused.
  const std::string grid =
      "Times in one rule have to share their minutes (09:00 and 17:00) or their hour (09:00 and 09:30) — make a "
      "second Trigger for the other time.";
  // Five words that do not start like a sentence rule are read as cron, which is why "1st and 15th
  // of month" gets a cron refusal. Intervals must be proper divisors: 45 does not divide 60, and
  // 60 minutes or 24 hours are refused as well. Words are quoted back as the parser sees them, so
  // "13 PM" returns as "13pm".
  const Case cases[] = {
      {"every day at 9", "", "Pick a time zone for the schedule."},
      // A blank zone is refused before the rule is looked at.
      {"", " \t ", "Pick a time zone for the schedule."},
      {"every day at 9", "Mars/Olympus", "\"Mars/Olympus\" isn't a time zone — use a name like Europe/Oslo."},
      {"  ", "UTC", "Say when it should fire. " + kExamples},
      {"every each", "UTC", "Say when it should fire. " + kExamples},
      {"1st and 15th of month", "UTC", "\"1st\" isn't a cron field this understands (0–59)."},
      {"5-1 * * * *", "UTC", "\"5-1\" isn't a cron field this understands (0–59)."},
      {"*/0 * * * *", "UTC", "\"*/0\" isn't a cron field this understands (0–59)."},
      {"1,,2 * * * *", "UTC", "\"1,,2\" isn't a cron field this understands (0–59)."},
      {"60 * * * *", "UTC", "\"60\" isn't a cron field this understands (0–59)."},
      {"0 - * * *", "UTC", "\"-\" isn't a cron field this understands (0–23)."},
      {"0 24 * * *", "UTC", "\"24\" isn't a cron field this understands (0–23)."},
      {"0 9 0 * *", "UTC", "\"0\" isn't a cron field this understands (1–31)."},
      {"0 9 * foo *", "UTC", "\"foo\" isn't a cron field this understands (1–12)."},
      {"0 9 * * 8", "UTC", "\"8\" isn't a cron field this understands (0–7)."},
      {"every 5 minutes at 9", "UTC", "A rule every few minutes has no \"at\" — it fires all day."},
      {"every 45 minutes", "UTC", "Minutes have to divide the hour evenly: 1, 2, 3, 4, 5, 6, 10, 12, 15, 20 or 30."},
      {"every 60 minutes", "UTC", "Minutes have to divide the hour evenly: 1, 2, 3, 4, 5, 6, 10, 12, 15, 20 or 30."},
      {"every 5 hours", "UTC", "Hours have to divide the day evenly: 1, 2, 3, 4, 6, 8 or 12."},
      {"every 24 hours", "UTC", "Hours have to divide the day evenly: 1, 2, 3, 4, 6, 8 or 12."},
      {"every 2 hours at 9:15", "UTC", "Say which minute past the hour: \"every hour at :15\"."},
      {"every hour at", "UTC", "Say which minute past the hour: \"every hour at :15\"."},
      {"every 2 hours on weekdays", "UTC", "\"2\" isn't a day this understands. " + kExamples},
      {"every funday at 9", "UTC", "\"funday\" isn't a day this understands. " + kExamples},
      {"monthly on the 32nd at 8", "UTC", "There is no 32nd day of a month."},
      {"every month at 9", "UTC", "Say which day of the month: \"every month on the 1st at 09:00\"."},
      {"at 9", "UTC", "Say which days. " + kExamples},
      {"the and at 9", "UTC", "Say which days. " + kExamples},
      {"every day", "UTC", "Say what time, too — \"every day at 09:00\"."},
      {"Every day.", "UTC", "Say what time, too — \"Every day at 09:00\"."},
      {"every month on the 3rd.", "UTC", "Say what time, too — \"every month on the 3rd at 09:00\"."},
      {"every sunday. at 9", "UTC", "ok"},
      {"every day at", "UTC", "Say what time: \"at 09:00\"."},
      {"every day at and ,", "UTC", "Say what time: \"at 09:00\"."},
      {"every day at 0am", "UTC", "\"0am" + not_a_time},
      {"every day at 13 PM", "UTC", "\"13pm" + not_a_time},
      {"every day at 24:00", "UTC", "\"24:00" + not_a_time},
      {"every day at 9:", "UTC", "\"9:" + not_a_time},
      {"every day at 9:60", "UTC", "\"9:60" + not_a_time},
      {"every day at 9:00 and 17:30", "UTC", grid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule + " / " + c.zone);
    auto s = Schedule::parse(c.rule, c.zone);
    // An accepted rule reads as "ok", which lets the table hold a case that must pass.
    EXPECT_EQ(s ? std::string("ok") : s.error(), c.refusal);
  }
}

TEST(ScheduleParse, CronFieldsAndPastTheHour) {
  const std::vector<std::string_view> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  // The step applies to its own range: 1-10/3 gives 1, 4, 7 and 10, and the 30 after the comma is
  // added to them.
  EXPECT_EQ(cron_field("1-10/3,30", 0, 59, {}).value(), set_of({1, 4, 7, 10, 30}));
  EXPECT_EQ(cron_field("+5", 0, 59, {}).value(), set_of({5}));
  // Names are matched without regard to case and count from the lower bound, so the second name in
  // a field starting at 1 is 2.
  EXPECT_EQ(cron_field("Feb-Apr", 1, 12, months).value(), set_of({2, 3, 4}));
  EXPECT_EQ(cron_field("*/4", 0, 23, {}).value(), set_of({0, 4, 8, 12, 16, 20}));
  EXPECT_EQ(cron_field("", 0, 59, {}).error(), "\"\" isn't a cron field this understands (0–59).");
  // A trailing comma leaves an empty part, which is refused instead of skipped.
  EXPECT_EQ(cron_field("1,", 0, 59, {}).error(), "\"1,\" isn't a cron field this understands (0–59).");
  // Cron names must match the short form exactly, not just begin with it.
  EXPECT_EQ(cron_field("january", 1, 12, months).error(), "\"january\" isn't a cron field this understands (1–12).");

  // The words are taken together and leading colons dropped, so ":" and "45" in separate words
  // still give 45.
  EXPECT_EQ(parse_past_the_hour({":", "45"}).value(), 45U);
  EXPECT_EQ(parse_past_the_hour({"::07"}).value(), 7U);
  // Minutes end at 59, and no words at all is a refusal, not minute 0.
  EXPECT_FALSE(parse_past_the_hour({"60"}));
  EXPECT_FALSE(parse_past_the_hour({}));
}

TEST(ScheduleSlots, WallTimesInAGapOrAFoldUseTheOffsetBeforeTheChange) {
  struct Case {
    std::string zone;
    std::string rule;
    LocalDate date;
    std::vector<std::int64_t> slots;
  };
  // Each expected instant is the wall time minus the offset in force before the change. On
  // 2025-03-30 Oslo was at +1, so 02:30 becomes 01:30 UTC; on 2025-10-26 it was at +2, so 02:30
  // becomes 00:30 UTC. In New York, 01:30 on 2 November still uses -4 and gives 05:30, while a day
  // later -5 gives 06:30.
  const Case cases[] = {
      // Oslo jumps from 02:00 to 03:00: 02:30 fires at 03:30 new time.
      {"Europe/Oslo", "every day at 02:30", {2025, 3, 30}, {utc(2025, 3, 30, 1, 30)}},
      // Oslo sets its clocks back: 02:30 happens twice and fires once, at the first.
      {"Europe/Oslo", "every day at 02:30", {2025, 10, 26}, {utc(2025, 10, 26, 0, 30)}},
      {"Europe/Oslo", "every day at 02:30", {2025, 7, 1}, {utc(2025, 7, 1, 0, 30)}},
      {"America/New_York", "every day at 02:30", {2025, 3, 9}, {utc(2025, 3, 9, 7, 30)}},
      {"America/New_York", "every day at 01:30", {2025, 11, 2}, {utc(2025, 11, 2, 5, 30)}},
      {"America/New_York", "every day at 01:30", {2025, 11, 3}, {utc(2025, 11, 3, 6, 30)}},
      // Day of month or weekday when both are restricted: the 1st (a Saturday) and Mondays.
      {"UTC", "0 9 1 * 1", {2025, 3, 1}, {utc(2025, 3, 1, 9)}},
      {"UTC", "0 9 1 * 1", {2025, 3, 10}, {utc(2025, 3, 10, 9)}},
      {"UTC", "0 9 1 * 1", {2025, 3, 11}, {}},
      {"UTC", "0 9 1 * *", {2025, 3, 10}, {}},
      {"UTC", "0 9 * * 1", {2025, 3, 1}, {}},
      {"UTC", "0 9 * 4 *", {2025, 3, 10}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.rule + " " + std::to_string(c.date.month) + "/" + std::to_string(c.date.day));
    EXPECT_EQ(parsed(c.rule, c.zone).slots_on(c.date), c.slots);
  }

  // Every quarter hour on the short day: the four slots of the missing hour land on those after the
  // jump and appear once.
  const std::vector<std::int64_t> quarter = parsed("every 15 minutes").slots_on({2025, 3, 30});
  // The short day has 23 hours, and 23 * 4 = 92.
  ASSERT_EQ(quarter.size(), 92U);
  // Midnight in Oslo before the jump, at +1. The last slot, 23:45, falls after it at +2 and so is
  // 21:45 UTC.
  EXPECT_EQ(quarter.front(), utc(2025, 3, 29, 23, 0));
  EXPECT_EQ(quarter.back(), utc(2025, 3, 30, 21, 45));
  // Even steps of 15 minutes show that the list is sorted and has neither a hole nor a repeat at
  // the jump.
  for (std::size_t i = 1; i < quarter.size(); ++i) EXPECT_EQ(quarter[i] - quarter[i - 1], 15 * kMinute) << i;
}

TEST(ScheduleNext, NextUpcomingAndDue) {
  const Schedule monday = parsed("every monday at 09:00");
  const std::int64_t nine = utc(2025, 3, 10, 8);  // Monday 09:00 in Oslo
  // The search is strictly after the given moment: a millisecond before the slot finds it, while
  // the slot itself leads to the following week.
  EXPECT_EQ(monday.next_after(nine - 1), nine);
  EXPECT_EQ(monday.next_after(nine), nine + 7 * 24 * kHour);
  EXPECT_EQ(monday.upcoming(nine - 1, 3),
            (std::vector<std::int64_t>{nine, nine + 7 * 24 * kHour, nine + 14 * 24 * kHour}));
  // Across the spring change the next Monday is an hour closer in UTC.
  EXPECT_EQ(monday.next_after(utc(2025, 3, 25)), utc(2025, 3, 31, 7));

  // 31 February passes the parser, since each field is valid by itself, but no date matches it.
  // The searches have to end with nothing instead of running on.
  const Schedule never = parsed("0 0 31 2 *");
  EXPECT_EQ(never.next_after(nine), std::nullopt);
  EXPECT_TRUE(never.upcoming(nine, 5).empty());
  EXPECT_EQ(never.due(nine, nine + 400 * 24 * kHour), std::nullopt);
  // The largest possible moment must not overflow into an answer.
  EXPECT_EQ(monday.next_after(std::numeric_limits<std::int64_t>::max()), std::nullopt);
  // The next minute would lie in the year 10000, past the last date the schedule covers.
  EXPECT_EQ(parsed("every minute", "UTC").next_after(utc(9999, 12, 31, 23, 59)), std::nullopt);

  const Schedule daily = parsed("every day at 09:00");
  const std::int64_t tuesday = nine + 24 * kHour;
  const std::int64_t wednesday = tuesday + 24 * kHour;
  // The window leaves out its start and includes its end. Monday's slot at nine is therefore not
  // counted, Tuesday's and Wednesday's are, and the later one is reported as the slot.
  EXPECT_EQ(daily.due(nine, wednesday + 30 * kMinute), (Due{.slot = wednesday, .late_by = 30 * kMinute, .slots = 2}));
  EXPECT_EQ(daily.due(nine, tuesday - kHour), std::nullopt);
  // A moment exactly on the slot is already due, with no lateness.
  EXPECT_EQ(daily.due(nine, tuesday), (Due{.slot = tuesday, .late_by = 0, .slots = 1}));
  // A week away counts every missed day.
  EXPECT_EQ(daily.due(nine, nine + 7 * 24 * kHour + 1), (Due{.slot = nine + 7 * 24 * kHour, .late_by = 1, .slots = 7}));
  // Across the change: Sunday 09:00 CEST and Monday 09:00 CEST.
  EXPECT_EQ(daily.due(utc(2025, 3, 29, 8), utc(2025, 3, 31, 7)),
            (Due{.slot = utc(2025, 3, 31, 7), .late_by = 0, .slots = 2}));
  // Every quarter hour for two hours and a bit: the missed slots all count.
  EXPECT_EQ(parsed("every 15 minutes").due(utc(2025, 3, 10, 10), utc(2025, 3, 10, 12, 5)),
            (Due{.slot = utc(2025, 3, 10, 12), .late_by = 5 * kMinute, .slots = 8}));
}

// The UTC calendar date of an instant (the inverse of `utc` for whole days).
LocalDate utc_date(std::int64_t ms) {
  // A negative moment is pushed back by a day less one millisecond before dividing, so that it
  // rounds down to its own day and not towards 1970.
  std::int64_t z = (ms >= 0 ? ms : ms - (24 * kHour - 1)) / (24 * kHour) + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365. For 1970-01-01 doe is 135080,
  // and (135080 - 92 + 3) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March here: day 306 gives (5 * 306 + 2) / 153 = 10, which the line for
  // m turns into January.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the year before, so one is added back: 369 + 4 * 400 +
  // 1 = 1970.
  return LocalDate{int(std::int64_t(yoe) + era * 400 + (m <= 2)), m, d};
}

// What `due` must answer, found the slow way: every slot of every date around the window.
std::optional<Due> due_by_walking(const Schedule& s, std::int64_t since, std::int64_t now) {
  std::optional<Due> out;
  const std::int64_t day = 24 * kHour;
  // Two days of margin on each side, because a zone's local date can differ from the UTC date.
  // Steps of one day visit each date once.
  for (std::int64_t t = since - 2 * day; t <= now + 2 * day; t += day) {
    for (std::int64_t slot : s.slots_on(utc_date(t))) {
      // Drops what the margin brought in, by the same rule as due: after since, up to and
      // including now.
      if (slot <= since || slot > now) continue;
      if (!out) out = Due{.slot = slot, .late_by = 0, .slots = 0};
      out->slot = std::max(out->slot, slot);
      ++out->slots;
    }
  }
  // Set after the loop, since the latest slot is not known before all dates have been seen.
  if (out) out->late_by = now - out->slot;
  return out;
}

TEST(ScheduleDue, LongPausesCountEverySlotAcrossClockChanges) {
  struct Case {
    std::string zone;
    std::string rule;
    std::int64_t since;
    std::int64_t now;
  };
  // The windows span one or more clock changes, except for the UTC case, which instead combines a
  // day of month with a weekday and ends exactly on a slot, so that slot must be counted.
  const Case cases[] = {
      {"Europe/Oslo", "every 15 minutes", utc(2025, 3, 1, 10, 7), utc(2025, 11, 15, 3, 3)},
      {"Europe/Oslo", "every day at 02:30", utc(2025, 3, 1), utc(2026, 3, 30)},
      {"America/New_York", "*/10 1-3 * * *", utc(2024, 10, 1), utc(2025, 11, 10)},
      // Half-hour changes, and a day that Samoa skipped altogether (2011-12-30).
      {"Australia/Lord_Howe", "every 30 minutes", utc(2024, 3, 20), utc(2024, 10, 20)},
      {"Pacific/Apia", "every hour at :45", utc(2011, 12, 1), utc(2012, 1, 10)},
      {"UTC", "0 9 1 * 1", utc(2020, 1, 1), utc(2025, 6, 1, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.rule);
    const Schedule s = parsed(c.rule, c.zone);
    const auto expected = due_by_walking(s, c.since, c.now);
    ASSERT_TRUE(expected.has_value());
    // Guards the table itself: a window with few slots would prove little about long pauses.
    EXPECT_GT(expected->slots, 100U);
    // Compares the slot, the lateness and the count at once.
    EXPECT_EQ(s.due(c.since, c.now), expected);
  }
}

TEST(ScheduleDue, CenturiesOfMissedSlotsAnswerPromptly) {
  const Schedule minute = parsed("every minute", "UTC");
  const std::int64_t since = utc(1900, 1, 1);
  // Half a minute past the final slot, so the lateness cannot be mistaken for zero.
  const std::int64_t now = utc(2100, 1, 1, 0, 0) + 30'000;
  const auto started = std::chrono::steady_clock::now();
  const auto due = minute.due(since, now);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->slot, utc(2100, 1, 1));
  EXPECT_EQ(due->late_by, 30'000);
  // 200 years hold 73049 days, and 73049 * 1440 = 105,190,560 slots, which fits in 32 bits.
  EXPECT_EQ(due->slots, std::uint32_t((utc(2100, 1, 1) - since) / kMinute));
  // A wide limit, meant to catch a search whose cost grows with the number of slots and not to
  // measure speed. The steady clock keeps changes to the system time out of it.
  EXPECT_LT(took, std::chrono::seconds(10));

  // Slots stop at the end of the calendar's range; a later now still counts those before it.
  const Schedule yearly = parsed("0 0 1 1 *", "UTC");
  const auto last = yearly.due(utc(9987, 6, 1), std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->slot, utc(9999, 1, 1));
  // The first slot after June 9987 is 1 January 9988, and the years 9988 to 9999 make 12.
  EXPECT_EQ(last->slots, 12U);
}

TEST(ScheduleWording, Descriptions) {
  struct Case {
    std::string rule;
    std::string sentence;
  };
  const Case cases[] = {
      {"every 5 minutes", "Every 5 minutes"},
      {"every minute", "Every minute"},
      {"every hour", "Every hour"},
      {"every 2 hours at :15", "Every 2 hours at :15"},
      {"every 12 hours", "Every 12 hours"},
      {"every day at 00:00", "Every day at 00:00"},
      {"every weekday at 17:30", "Every weekday at 17:30"},
      {"weekends at 10", "Every Saturday and Sunday at 10:00"},
      {"every monday, wednesday and friday at 9", "Every Monday, Wednesday and Friday at 09:00"},
      {"every sunday and monday at 9", "Every Monday and Sunday at 09:00"},
      {"every month on the 1st and 15th at 08:00", "Every month on the 1st and 15th at 08:00"},
      {"every day at 9:00 and 17:00", "Every day at 09:00 and 17:00"},
      {"0 9 * * 1-5", "Every weekday at 09:00"},
      {"0 9 1 * *", "Every month on the 1st at 09:00"},
      {"0 9 1 * 1", "On the cron rule \"0 9 1 * 1\""},
      {"0 9 * 1 *", "On the cron rule \"0 9 * 1 *\""},
      {"0 0 * * *", "Every day at 00:00"},
      {"0 * * * *", "Every hour"},
      {"*/15 9-17 * * 1-5", "On the cron rule \"0,15,30,45 9,10,11,12,13,14,15,16,17 * * 1,2,3,4,5\""},
      {"*/7 * * * *", "On the cron rule \"0,7,14,21,28,35,42,49,56 * * * *\""},
      {"0 9-15 * * *", "On the cron rule \"0 9,10,11,12,13,14,15 * * *\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.rule).describe(), c.sentence) << c.rule;

  // 08:00 UTC is 09:00 in Oslo, still at +1 in mid-March; the weekday is that of the local date.
  EXPECT_EQ(parsed("every day at 9").local_label(utc(2025, 3, 14, 8)), "2025-03-14 09:00 (Fri)");
  EXPECT_EQ(local_label(utc_zone(), utc(2025, 3, 16, 23, 5)), "2025-03-16 23:05 (Sun)");
  // A moment outside the calendar gets a dash in place of a made-up date.
  EXPECT_EQ(local_label(utc_zone(), std::numeric_limits<std::int64_t>::max()), "—");

  EXPECT_EQ(join_and({}), "");
  EXPECT_EQ(join_and({"Monday"}), "Monday");
  EXPECT_EQ(join_and({"Monday", "Friday"}), "Monday and Friday");
  EXPECT_EQ(join_and({"Monday", "Wednesday", "Friday"}), "Monday, Wednesday and Friday");
  // 11, 12 and 13 take "th" despite their last digit, and so does 111, so the last two digits
  // decide.
  const std::pair<std::uint32_t, const char*> ordinals[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},  {4, "4th"},
                                                             {11, "11th"}, {12, "12th"}, {13, "13th"}, {21, "21st"},
                                                             {22, "22nd"}, {23, "23rd"}, {31, "31st"}, {111, "111th"}};
  for (const auto& [n, text] : ordinals) EXPECT_EQ(ordinal_label(n), text);
  // Values outside the given bounds are left out: 9 is above 6.
  EXPECT_EQ(to_cron(set_of({1, 3, 9}), 0, 6, false), "1,3");
  // The flag alone decides the star, even though this set is far from full.
  EXPECT_EQ(to_cron(set_of({1, 3}), 0, 6, true), "*");
  // Both bounds are inclusive; 0 lies below the range and 32 above it.
  EXPECT_EQ(bits(set_of({0, 5, 31, 32}), 1, 31), (std::vector<std::uint32_t>{5, 31}));
}

TEST(ScheduleZones, TriggerZonesFallBackAndSystemNames) {
  Trigger t{.id = "t", .project_id = "p", .name = "n",
            .source = TriggerSource{TriggerSource::Schedule{.rule = "every day at 9", .time_zone = "Europe/Oslo"}}};
  // The Trigger's own zone comes first, then the fallback passed in, then UTC. The checks that
  // follow remove one step at a time.
  EXPECT_EQ(zone_name(time_zone_of(t, "America/New_York")), "Europe/Oslo");
  // std::get throws unless the source holds a Schedule, so this has to happen before the source
  // becomes Manual.
  std::get<TriggerSource::Schedule>(t.source.v).time_zone = "Atlantis/Gone";
  EXPECT_EQ(zone_name(time_zone_of(t, "America/New_York")), "America/New_York");
  EXPECT_EQ(zone_name(time_zone_of(t, "Nowhere/Else")), "UTC");
  // A manual source has no zone of its own and goes straight to the fallback.
  t.source = TriggerSource{TriggerSource::Manual{}};
  EXPECT_EQ(zone_name(time_zone_of(t, "America/New_York")), "America/New_York");

  EXPECT_EQ(iana_name(*find_zone("Europe/Oslo")), "Europe/Oslo");
  EXPECT_EQ(iana_name(*find_zone("Etc/UTC")), "UTC");
  EXPECT_EQ(iana_name(*find_zone("Etc/GMT+5")), "UTC");
  // A default-made Zone is named like UTC, so it needs no special handling by callers.
  EXPECT_EQ(iana_name(Zone{}), "UTC");
  EXPECT_EQ(find_zone("europe/nowhere"), std::nullopt);
  // The answer depends on the machine that runs the test, so the check is that it can be used:
  // either UTC or a name that find_zone knows.
  const std::string system = system_time_zone();
  EXPECT_TRUE(system == "UTC" || find_zone(system)) << system;
}

}  // namespace
}  // namespace calvorine_machine::trigger::schedule
