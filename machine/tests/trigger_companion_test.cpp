/*
 * Checks the wording and the JSON with which a Trigger is shown to the companion. Two helpers
 * build Triggers that differ just in their source, and the tests pass them to source_words,
 * target_words, next_fire_at and summarize. The summary brings the others together: it takes
 * finished target words, adds the source sentence and next fire time, and appends the latest fire
 * when there is one. All times are milliseconds counted from one fixed Monday.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/value.h"
#include "trigger/companion.h"

namespace calvorine_machine::trigger::companion {
namespace {

// 2025-03-10 (a Monday) 00:00 UTC.
constexpr std::int64_t kMonday = 1'741'564'800'000;
constexpr std::int64_t kHour = 3'600'000;

// The rule and zone are stored unparsed, so tests can pass ones that do not read. updated_at is
// kMonday, the moment next_fire_at counts from when it is given none.
Trigger scheduled(std::string rule, std::string zone, bool enabled = true) {
  return Trigger{.id = "t1",
                 .project_id = "p",
                 .name = "Nightly",
                 .enabled = enabled,
                 .source = TriggerSource{TriggerSource::Schedule{.rule = std::move(rule), .time_zone = std::move(zone)}},
                 .target = TriggerTarget{TriggerTarget::MakeTask{"tmpl"}},
                 .updated_at = kMonday};
}

// Starts from an empty schedule and swaps the source, so the id, name and target stay the same as
// in scheduled.
Trigger on_action(std::string name, ActionOutcome on) {
  Trigger t = scheduled("", "");
  t.source = TriggerSource{TriggerSource::Action{.action_id = "a", .action_name = std::move(name), .on = on}};
  return t;
}

TEST(TriggerCompanion, SourceAndTargetWords) {
  struct Case {
    Trigger trigger;
    std::string words;
  };
  Trigger manual = scheduled("", "");
  manual.source = TriggerSource{TriggerSource::Manual{}};
  // Being disabled does not change the words. A rule that fails to parse, whether through its
  // text, an empty zone or an unknown one, is quoted back instead of described.
  const Case cases[] = {
      {manual, "Only by hand"},
      {scheduled("0 9 * * 1-5", "Europe/Oslo"), "Every weekday at 09:00 (Europe/Oslo)"},
      // The zone as stored, not as the parser trimmed it.
      {scheduled("every day at 9", " UTC"), "Every day at 09:00 ( UTC)"},
      {scheduled("every day at 9", "UTC", false), "Every day at 09:00 (UTC)"},
      {scheduled("whenever", "UTC"), "“whenever”, which does not read as a schedule"},
      {scheduled("every day at 9", ""), "“every day at 9”, which does not read as a schedule"},
      {scheduled("every day at 9", "Moon/Base"), "“every day at 9”, which does not read as a schedule"},
      {on_action("", ActionOutcome::Either), "When a run of an Action finishes"},
      {on_action("Deploy", ActionOutcome::Success), "When a run of “Deploy” succeeds"},
      {on_action("Deploy", ActionOutcome::Failure), "When a run of “Deploy” fails"},
  };
  for (const Case& c : cases) EXPECT_EQ(source_words(c.trigger), c.words);

  // Each kind of target uses one of the two labels and ignores the other: a make-task target reads
  // the template's name, a start-task target the Task's label. A missing label gets its own
  // wording.
  const TriggerTarget make{TriggerTarget::MakeTask{"tmpl"}};
  const TriggerTarget start{TriggerTarget::StartTask{"task"}};
  EXPECT_EQ(target_words(make, "Weekly report", "VOQ-1"), "Makes a Task from “Weekly report”");
  EXPECT_EQ(target_words(make, std::nullopt, "VOQ-1"), "Makes a Task from a template that has been deleted");
  EXPECT_EQ(target_words(start, "Weekly report", "VOQ-42"), "Starts VOQ-42 again");
  EXPECT_EQ(target_words(start, "Weekly report", std::nullopt), "Starts its standing Task again");
}

TEST(TriggerCompanion, NextFireCountsFromTheGivenMomentOrTheLastUpdate) {
  const Trigger daily = scheduled("every day at 09:00", "UTC");
  // Without a moment the count starts at updated_at, Monday 00:00, so the answer is 09:00 the same
  // day.
  EXPECT_EQ(next_fire_at(daily, std::nullopt), kMonday + 9 * kHour);
  // Monday's 09:00 has passed at 10:00, so the next is Tuesday 09:00, which is 24 + 9 = 33 hours
  // after kMonday.
  EXPECT_EQ(next_fire_at(daily, kMonday + 10 * kHour), kMonday + 33 * kHour);
  // A disabled Trigger, a rule without a time of day and an Action source each have no next fire.
  EXPECT_EQ(next_fire_at(scheduled("every day at 09:00", "UTC", false), kMonday), std::nullopt);
  EXPECT_EQ(next_fire_at(scheduled("every day", "UTC"), kMonday), std::nullopt);
  EXPECT_EQ(next_fire_at(on_action("Deploy", ActionOutcome::Success), kMonday), std::nullopt);
}

TEST(TriggerCompanion, SummaryCarriesTheNewestFire) {
  const Trigger off = scheduled("every day at 09:00", "Europe/Oslo", false);
  const auto quiet = summarize(off, kMonday, std::nullopt, "Makes a Task from “T”");
  // Absent values are left out, not written as null: there is no nextFireAt for a disabled Trigger
  // and no lastFire without a fire. The raw strings need the j delimiter because the sentence
  // itself contains a parenthesis followed by a quote.
  EXPECT_EQ(json::to_text(quiet),
            R"j({"id":"t1","name":"Nightly","source":"Every day at 09:00 (Europe/Oslo)",)j"
            R"j("target":"Makes a Task from “T”","enabled":false})j");

  TriggerFire fire{.id = "f", .trigger_id = "t1", .project_id = "p", .fired_at = 77, .status = FireStatus::Failed};
  fire.cause = FireCause::Companion;
  fire.reason = "the template is gone";
  fire.task_number = 4;
  // The fire's own id, Trigger id and project id do not reach the JSON. nextFireAt is
  // 1741564800000 + 33 * 3600000 = 1741683600000.
  const auto busy = summarize(scheduled("every day at 09:00", "UTC"), kMonday + 10 * kHour, fire, "x");
  EXPECT_EQ(busy.next_fire_at, kMonday + 33 * kHour);
  EXPECT_EQ(json::to_text(busy),
            R"j({"id":"t1","name":"Nightly","source":"Every day at 09:00 (UTC)","target":"x","enabled":true,)j"
            R"j("nextFireAt":1741683600000,"lastFire":{"at":77,"cause":"companion","status":"failed",)j"
            R"j("reason":"the template is gone","taskNumber":4}})j");
}

}  // namespace
}  // namespace calvorine_machine::trigger::companion
