/*
 * Pins the JSON form of triggers, their sources and their firings. Values are written and compared
 * as whole strings, so a change in key order or in how an absent value is written fails here, and
 * most are then read back and compared for equality. Refused texts go through one helper that
 * turns the parse result into a string, which is matched against the complete error message,
 * including line and column where the reader gives them. The tests share no state and touch no
 * files.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/value.h"
#include "trigger/trigger.h"

namespace calvorine_machine::trigger {
namespace {

// Gives the parse error as text, or "ok" when the text was accepted, so a refusal that stops
// happening shows up as a plain string mismatch instead of a read of an error that is not there.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("ok") : r.error().display();
}

// Sets only part of the trigger. Description, target, circuit, arguments and overlap stay at their
// defaults so that the written text below shows each of them. Disabled is the opposite of what
// reading assumes for an absent key, and the negative creation time shows that times are signed.
Trigger scheduled() {
  return Trigger{.id = "t1",
                 .project_id = "p1",
                 .name = "Nightly",
                 .enabled = false,
                 .source = TriggerSource{TriggerSource::Schedule{.rule = "every day at 02:00", .time_zone = "Europe/Oslo"}},
                 .created_at = -3,
                 .updated_at = 9};
}

TEST(TriggerJson, WritesEachSourceKindInFieldOrderAndReadsItBack) {
  struct Case {
    TriggerSource source;
    std::string text;
  };
  const Case cases[] = {
      {TriggerSource{TriggerSource::Manual{}}, R"({"kind":"manual"})"},
      {TriggerSource{TriggerSource::Schedule{.rule = "0 2 * * *", .time_zone = "UTC"}},
       R"({"kind":"schedule","rule":"0 2 * * *","timeZone":"UTC"})"},
      {TriggerSource{TriggerSource::Action{.action_id = "a1", .action_name = "Deploy", .on = ActionOutcome::Either}},
       R"({"kind":"action","actionId":"a1","actionName":"Deploy","on":"either"})"},
  };
  for (const Case& c : cases) {
    // The expected text names the failing case, since the assertions below are the same for each
    // one.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::to_text(c.source), c.text);
    auto back = json::from_text<TriggerSource>(c.text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, c.source);
    // Reading from a built value is a separate entry from reading text, so it gets its own round
    // trip.
    auto from_value = json::from_value<TriggerSource>(to_value(c.source));
    ASSERT_TRUE(from_value) << from_value.error().display();
    EXPECT_EQ(*from_value, c.source);
  }

  const Trigger t = scheduled();
  const std::string text = json::to_text(t);
  // Defaults are written out, not dropped: an empty description, a make_task target with an empty
  // templateId, a null circuitId, empty arguments and a false allowOverlap.
  EXPECT_EQ(text,
            R"({"id":"t1","projectId":"p1","name":"Nightly","description":"","enabled":false,)"
            R"("source":{"kind":"schedule","rule":"every day at 02:00","timeZone":"Europe/Oslo"},)"
            R"("target":{"kind":"make_task","templateId":""},"circuitId":null,"arguments":{},"allowOverlap":false,)"
            R"("createdAt":-3,"updatedAt":9})");
  auto back = json::from_text<Trigger>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, t);
}

TEST(TriggerJson, ReadingDefaultsAndRefusals) {
  // Keys of a fuller definition (or a stored trigger's armedAt) are passed over.
  auto lean = json::from_text<Trigger>(
      R"({"armedAt":5,"id":"t","projectId":"p","name":"n","description":"d","source":{"kind":"manual"},)"
      R"("target":{"kind":"start_task","taskId":"x"}})");
  ASSERT_TRUE(lean) << lean.error().display();
  // An absent enabled key means on, so a lean definition is live as soon as it is read.
  EXPECT_TRUE(lean->enabled);
  EXPECT_EQ(lean->created_at, 0);
  EXPECT_EQ(lean->updated_at, 0);

  // An absent key is noticed at the closing brace: this text is 37 characters long, hence column
  // 37.
  EXPECT_EQ(text_error<Trigger>(R"({"id":"t","projectId":"p","name":"n"})"), "missing field `source` at line 1 column 37");
  EXPECT_EQ(text_error<Trigger>(R"({"id":"t","name":"n","source":{"kind":"manual"},"target":{"kind":"start_task","taskId":"x"}})"),
            "missing field `projectId` at line 1 column 92");
  // Absent and null differ: leaving enabled out gives true, but null is refused. The column is the
  // end of the null, and this error comes before the absent target is noticed.
  EXPECT_EQ(text_error<Trigger>(R"({"id":"t","projectId":"p","name":"n","enabled":null,"source":{"kind":"manual"}})"),
            "invalid type: null, expected a boolean at line 1 column 51");
  EXPECT_EQ(text_error<Trigger>(R"({"id":"t","projectId":"p","name":"n","source":{"kind":"manual"}})"),
            "missing field `target` at line 1 column 64");
  // Faults inside the fields of a chosen kind carry no position, as here and for the action below,
  // while an absent or unknown kind does.
  EXPECT_EQ(text_error<TriggerSource>(R"({"kind":"schedule","rule":"r"})"), "missing field `timeZone`");
  EXPECT_EQ(text_error<TriggerSource>(R"({"rule":"r"})"), "missing field `kind` at line 1 column 12");
  EXPECT_EQ(text_error<TriggerSource>(R"({"kind":"webhook"})"),
            "unknown variant `webhook`, expected one of `manual`, `schedule`, `action` at line 1 column 17");
  EXPECT_EQ(text_error<TriggerSource>(R"({"kind":"action","actionId":"a","actionName":"A","on":"always"})"),
            "unknown variant `always`, expected one of `success`, `failure`, `either`");
}

TEST(TriggerFireJson, WritesTaskAsNullWhenAbsentAndReadsStatuses) {
  TriggerFire fire{.id = "f1", .trigger_id = "t1", .project_id = "p1", .fired_at = 42, .status = FireStatus::Skipped};
  fire.trigger_name = "Nightly";
  fire.slots = 1;
  fire.reason = "Triggers are paused";
  // With no task started, the task keys are still written, as null, and the cause not set above
  // comes out as schedule.
  EXPECT_EQ(json::to_text(fire),
            R"({"id":"f1","triggerId":"t1","projectId":"p1","triggerName":"Nightly","cause":"schedule","firedAt":42,)"
            R"("slot":null,"slots":1,"lateBy":null,"status":"skipped","reason":"Triggers are paused","taskId":null,)"
            R"("taskNumber":null,"taskTitle":null,"values":{}})");
  fire.status = FireStatus::Started;
  fire.reason.reset();
  fire.cause = FireCause::Companion;
  fire.task_id = "task-9";
  fire.task_number = 7;
  fire.task_title = "Sweep";
  // Put in as week, date, action but written as action, date, week: the values come out sorted by
  // key, so the text does not depend on insertion order.
  fire.values = {{"week", "12"}, {"date", "2025-03-14"}, {"action", "Deploy"}};
  const std::string text = json::to_text(fire);
  EXPECT_EQ(text,
            R"({"id":"f1","triggerId":"t1","projectId":"p1","triggerName":"Nightly","cause":"companion","firedAt":42,)"
            R"("slot":null,"slots":1,"lateBy":null,"status":"started","reason":null,"taskId":"task-9",)"
            R"("taskNumber":7,"taskTitle":"Sweep","values":{"action":"Deploy","date":"2025-03-14","week":"12"}})");
  EXPECT_EQ(*json::from_text<TriggerFire>(text), fire);

  // A record without slots, values or the task keys reads with their absent values; an unknown key is passed over.
  auto full = json::from_text<TriggerFire>(
      R"({"id":"f","triggerId":"t","projectId":"p","triggerName":"N","cause":"manual","firedAt":1,)"
      R"("status":{"failed":null},"reason":"no template","newer":[1]})");
  ASSERT_TRUE(full) << full.error().display();
  // The status was given as an object with one null member, which reads the same as the bare
  // string.
  EXPECT_EQ(full->status, FireStatus::Failed);
  EXPECT_EQ(full->cause, FireCause::Manual);
  EXPECT_EQ(full->task_id, std::nullopt);
  EXPECT_EQ(full->slots, 0U);
  EXPECT_TRUE(full->values.empty());
  // The array form needs the first ten elements, through status.
  auto positional = json::from_text<TriggerFire>(R"(["f","t","p","N","chat",1,null,1,null,"started"])");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(positional->cause, FireCause::Chat);
  // One element fewer drops the status, which has no default, so the array is refused.
  EXPECT_FALSE(json::from_text<TriggerFire>(R"(["f","t","p","N","chat",1,null,1,null])"));

  // Ends in a comma after 77 characters, and the columns below build on that: firedAt adds 12 and
  // the done status 15, giving 104.
  const std::string head = R"({"id":"f","triggerId":"t","projectId":"p","triggerName":"N","cause":"manual",)";
  EXPECT_EQ(text_error<TriggerFire>(head + R"("firedAt":1,"status":"done"})"),
            "unknown variant `done`, expected one of `started`, `skipped`, `failed` at line 1 column 104");
  EXPECT_EQ(text_error<TriggerFire>(head + R"("status":"started"})"), "missing field `firedAt` at line 1 column 96");
  EXPECT_EQ(text_error<TriggerFire>(head + R"("firedAt":1.5,"status":"started"})"),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 90");
  EXPECT_EQ(text_error<TriggerFire>(R"({"id":"f","triggerId":"t","projectId":"p","triggerName":"N","firedAt":1,"status":"started"})"),
            "missing field `cause` at line 1 column 91");
  // 4294967296 is 2 to the 32nd, one past the largest u32, so it is refused and not wrapped to 0.
  EXPECT_EQ(text_error<TriggerFire>(head + R"("firedAt":1,"slots":4294967296,"status":"started"})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 107");
}

}  // namespace
}  // namespace calvorine_machine::trigger
