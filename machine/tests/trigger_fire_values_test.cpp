// The values a fire offers to template arguments and the sentence it writes on the fired task.
#include <gtest/gtest.h>

#include <date/date.h>

#include <chrono>

#include "trigger/fire_values.h"

namespace calvorine_machine::trigger {
namespace {

using schedule::Due;

// Milliseconds since 1970 for a UTC wall time. Hours are widened to 64 bits before multiplying, so
// the sum is made in a signed 64-bit type.
std::int64_t utc_ms(int y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0) {
  const auto day = date::sys_days{date::year{y} / date::month{m} / date::day{d}};
  return std::chrono::duration_cast<std::chrono::milliseconds>(day.time_since_epoch()).count() +
         (std::int64_t(hh) * 3600 + mm * 60) * 1000;
}

TEST(TriggerFireValues, ClockValuesInTheTriggersZone) {
  const auto utc = schedule::utc_zone();
  struct Case {
    std::int64_t at;
    const char* date;
    const char* time;
    const char* weekday;
    const char* week;
    const char* month;
  };
  // The week is the ISO week with its own year, which need not be that of the date: Monday
  // 2024-12-30 is in 2025-W01 and Friday 2021-01-01 in 2020-W53. Years below 1000 are padded to
  // four digits.
  const Case cases[] = {
      {utc_ms(2025, 3, 7, 9, 5), "2025-03-07", "09:05", "Friday", "2025-W10", "2025-03"},
      // The first days of a year can belong to the last week of the year before, and the other way round.
      {utc_ms(2024, 12, 30), "2024-12-30", "00:00", "Monday", "2025-W01", "2024-12"},
      {utc_ms(2021, 1, 1, 23, 59), "2021-01-01", "23:59", "Friday", "2020-W53", "2021-01"},
      {utc_ms(812, 6, 1), "0812-06-01", "00:00", "Friday", "0812-W22", "0812-06"},
  };
  for (const Case& c : cases) {
    const FireValues v = clock_values("Nightly", c.at, utc);
    // Names the failing case by its date, as the checks below are shared by the whole table.
    SCOPED_TRACE(c.date);
    EXPECT_EQ(v.at("trigger"), "Nightly");
    EXPECT_EQ(v.at("date"), c.date);
    EXPECT_EQ(v.at("time"), c.time);
    EXPECT_EQ(v.at("weekday"), c.weekday);
    EXPECT_EQ(v.at("week"), c.week);
    EXPECT_EQ(v.at("month"), c.month);
  }
  // Local, not UTC: 23:30 UTC on a Friday is Saturday morning in Kolkata.
  const auto kolkata = schedule::find_zone("Asia/Kolkata");
  ASSERT_TRUE(kolkata);
  // Kolkata is 5:30 ahead of UTC, so 23:30 becomes 05:00 on the next day, and the date and weekday
  // move with it.
  const FireValues k = clock_values("t", utc_ms(2025, 3, 7, 23, 30), *kolkata);
  EXPECT_EQ(k.at("date"), "2025-03-08");
  EXPECT_EQ(k.at("time"), "05:00");
  EXPECT_EQ(k.at("weekday"), "Saturday");
  // Outside the calendar only the name is offered.
  EXPECT_EQ(clock_values("t", 253'402'207'200'001, utc), (FireValues{{"trigger", "t"}}));
  // The same holds before the calendar's early end. Comparing the whole map also proves that no
  // empty date or time entries are added.
  EXPECT_EQ(clock_values("t", -377'705'023'201'001, utc), (FireValues{{"trigger", "t"}}));
}

TEST(TriggerFireValues, ActionRunValues) {
  // One of the three flags is set, the one for a time-out. The exit code and commit are absent and
  // must still appear as empty strings, because at() throws on a missing key.
  ActionRunFacts run{"run-1", "a1", "Deploy", "main", std::nullopt, std::nullopt, false, true, false};
  FireValues v = run.values();
  EXPECT_EQ(v.at("action"), "Deploy");
  EXPECT_EQ(v.at("action_status"), "timed out");
  EXPECT_EQ(v.at("exit_code"), "");
  EXPECT_EQ(v.at("branch"), "main");
  EXPECT_EQ(v.at("commit"), "");
  EXPECT_EQ(v.at("action_run"), "run-1");
  // The time-out flag is still set, so this shows that stopped takes precedence over it.
  run.stopped = true;
  run.exit_code = -1;
  EXPECT_EQ(run.values().at("action_status"), "stopped");
  EXPECT_EQ(run.values().at("exit_code"), "-1");
  // Success outranks both other flags, which remain set.
  run.succeeded = true;
  EXPECT_EQ(run.values().at("action_status"), "succeeded");
  // With no flag set, the status falls through to failed.
  run = ActionRunFacts{};
  EXPECT_EQ(run.values().at("action_status"), "failed");
}

TEST(TriggerFireValues, LatePhrase) {
  // Units are cut down, not rounded, with one minute as the least: 125 seconds give 2 minutes.
  // Hours run until two full days, so one millisecond short of 48 hours is still 47 hours.
  const std::pair<std::int64_t, const char*> cases[] = {
      {59'999, "1 minute after the slot it answers"},
      {0, "1 minute after the slot it answers"},
      {125'000, "2 minutes after the slot it answers"},
      {3'600'000, "1 hour after the slot it answers"},
      {172'799'999, "47 hours after the slot it answers"},
      {172'800'000, "2 days after the slot it answers"},
  };
  // With a single slot nothing was missed, so the phrase ends after the lateness.
  for (const auto& [late, words] : cases) EXPECT_EQ(late_phrase(Due{0, late, 1}), words) << late;
  // 10,800,000 ms / 3,600,000 = 3 hours, and a count of 2 adds the clause about missed fires.
  EXPECT_EQ(late_phrase(Due{0, 10'800'000, 2}),
            "3 hours after the slot it answers, standing in for 2 fires missed while Calvorine was closed");
}

TEST(TriggerFireValues, ProvenanceByCause) {
  Trigger t;
  t.name = "Weekly report";
  t.source.v = TriggerSource::Schedule{"every monday at 9am", "Europe/Berlin"};
  const std::string scheduled = provenance(t, FireCause::Schedule, std::nullopt);
  // Just the frame of the sentence is pinned here; the description between the parentheses belongs
  // to the schedule's own tests.
  EXPECT_TRUE(scheduled.starts_with("Started by the Trigger \"Weekly report\" on its schedule (")) << scheduled;
  EXPECT_TRUE(scheduled.ends_with(").")) << scheduled;
  // The description's first letter is lower case inside the sentence.
  const char first = scheduled[std::string("Started by the Trigger \"Weekly report\" on its schedule (").size()];
  EXPECT_TRUE(first < 'A' || first > 'Z') << scheduled;

  // A rule that does not parse has no description, so the parentheses are dropped and the sentence
  // still stands.
  t.source.v = TriggerSource::Schedule{"no such rule at all", "Europe/Berlin"};
  EXPECT_EQ(provenance(t, FireCause::Schedule, std::nullopt), "Started by the Trigger \"Weekly report\" on its schedule.");
  // The cause picks the wording, not the source: this Trigger still has a schedule, yet a manual
  // fire does not mention it.
  EXPECT_EQ(provenance(t, FireCause::Manual, std::nullopt), "Started by the Trigger \"Weekly report\" by hand (Run now).");
  EXPECT_EQ(provenance(t, FireCause::Chat, std::nullopt), "Started by the Trigger \"Weekly report\" from the Chat panel.");
  EXPECT_EQ(provenance(t, FireCause::Companion, std::nullopt),
            "Started by the Trigger \"Weekly report\" because somebody asked from the Companion (Run now).");
  t.source.v = TriggerSource::Action{"a1", "", ActionOutcome::Success};
  EXPECT_EQ(provenance(t, FireCause::Action, std::nullopt),
            "Started by the Trigger \"Weekly report\" when an Action run finished.");
  // The sentence says "finished" although this Trigger waits for a success; the outcome is not
  // part of it.
  t.source.v = TriggerSource::Action{"a1", "Deploy", ActionOutcome::Success};
  EXPECT_EQ(provenance(t, FireCause::Action, std::nullopt),
            "Started by the Trigger \"Weekly report\" when a run of \"Deploy\" finished.");

  // Late only past two minutes or for more than one slot.
  EXPECT_EQ(provenance(t, FireCause::Manual, Due{0, 100'000, 1}), "Started by the Trigger \"Weekly report\" by hand (Run now).");
  // Ten seconds alone would be too short to mention, but three slots bring in the late sentence,
  // where the lateness reads as the one-minute minimum.
  EXPECT_EQ(provenance(t, FireCause::Manual, Due{0, 10'000, 3}),
            "Started by the Trigger \"Weekly report\" by hand (Run now). It fired late, 1 minute after the slot it "
            "answers, standing in for 3 fires missed while Calvorine was closed.");
}

}  // namespace
}  // namespace calvorine_machine::trigger
