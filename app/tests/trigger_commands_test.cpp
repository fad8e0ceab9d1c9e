// The trigger screens' commands through the command table: storing with validation, history
// limits, skipping and restoring the next fire, upcoming fires, rule previews and the pause switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

// Triggers are written as JSON text and not as structs, so saving one also covers the reading of
// command arguments.
class TriggerCommands : public TaskCommandsTest {
 protected:
  // source is spliced in as it stands and has to be a complete JSON object, whereas id and name go
  // through q(). The target is always the task t1, which none of these tests creates: saving a
  // trigger does not require its task to exist.
  std::string trigger_json(const std::string& id, const std::string& name, const std::string& source,
                           bool enabled = true) {
    return "{\"id\":" + q(id) + ",\"projectId\":" + q(project_) + ",\"name\":" + q(name) +
           ",\"enabled\":" + (enabled ? "true" : "false") + ",\"source\":" + source +
           ",\"target\":{\"kind\":\"start_task\",\"taskId\":\"t1\"}}";
  }
  // at lands in the middle of a JSON string without escaping, so pass plain text such as 10am.
  static std::string daily(const std::string& at = "9am") {
    return "{\"kind\":\"schedule\",\"rule\":\"every day at " + at + "\",\"timeZone\":\"UTC\"}";
  }
  json::Value save(const std::string& trigger) { return ok("save_trigger", "{\"trigger\":" + trigger + "}"); }
  // Names of the events emitted since the test began, in order. The list keeps growing, so the
  // counts in the tests include earlier commands.
  std::vector<std::string> emitted_events() {
    std::vector<std::string> out;
    for (const auto& e : shell_.emitted()) out.push_back(e.event);
    return out;
  }
  // Positive integers read as unsigned.
  static std::int64_t number(const json::Value* v) {
    return v->kind() == json::Kind::U64 ? static_cast<std::int64_t>(v->as_u64()) : v->as_i64();
  }
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

// A name of spaces counts as empty. The refused save emits nothing, which is why the accepted one
// afterwards must account for the single event in the list.
TEST_F(TriggerCommands, SavingValidatesStoresAndTellsTheWindows) {
  EXPECT_EQ(refused("save_trigger", "{\"trigger\":" + trigger_json("t1", "  ", daily()) + "}"),
            "Give the Trigger a name \u2014 it's how you'll fire it from the palette and the chat.");
  EXPECT_TRUE(emitted_events().empty());
  const json::Value stored = save(trigger_json("t1", "Daily", daily()));
  EXPECT_EQ(stored.find("name")->as_string(), "Daily");
  // trigger_json sends no armedAt, so the value in the answer was set by the save.
  EXPECT_TRUE(stored.find("armedAt")->is_number());
  EXPECT_EQ(emitted_events(), std::vector<std::string>{"triggers://updated"});
  EXPECT_EQ(ok("list_triggers", "{" + P() + "}").as_array().size(), 1u);

  ok("delete_trigger", "{\"triggerId\":\"t1\"}");
  EXPECT_EQ(ok("list_triggers", "{" + P() + "}").as_array().size(), 0u);
  EXPECT_EQ(emitted_events().size(), 2u);
  // Deleting what is not there succeeds and tells nobody.
  ok("delete_trigger", "{\"triggerId\":\"t1\"}");
  EXPECT_EQ(emitted_events().size(), 2u);
}

// The rule runs in UTC, where days have no clock changes, so neighbouring slots are exactly 24
// hours apart and the expected times can be computed from the first one.
TEST_F(TriggerCommands, SkippingAndRestoringTheNextFire) {
  save(trigger_json("t1", "Daily", daily()));
  const json::Value upcoming = ok("upcoming_trigger_fires", "{" + P() + "}");
  ASSERT_EQ(upcoming.as_array().size(), 1u);
  const json::Value before = upcoming.as_array().front();
  const std::int64_t at = number(before.find("at"));
  EXPECT_TRUE(before.find("skipped")->is_null());
  EXPECT_GT(at, now_ms());

  const json::Value skipped = ok("skip_next_trigger_fire", "{\"triggerId\":\"t1\",\"skip\":true}");
  // The answer carries both sides of the skip: skipped is the slot passed over, at is the one that
  // will fire instead.
  EXPECT_EQ(number(skipped.find("skipped")), at);
  EXPECT_EQ(number(skipped.find("at")), at + 24 * 3600 * 1000);
  // A second skip passes one more slot.
  const json::Value twice = ok("skip_next_trigger_fire", "{\"triggerId\":\"t1\",\"skip\":true}");
  EXPECT_EQ(number(twice.find("at")), at + 2 * 24 * 3600 * 1000);
  // Restoring brings the slot back.
  const json::Value restored = ok("skip_next_trigger_fire", "{\"triggerId\":\"t1\",\"skip\":false}");
  // One restore undoes both skips: at returns to the first slot, not to the one a day after it.
  EXPECT_EQ(number(restored.find("at")), at);
  EXPECT_TRUE(restored.find("skipped")->is_null());

  // A manual trigger exists but has no next slot, so its refusal names the trigger. An unknown id
  // gets a different message.
  save(trigger_json("m1", "By hand", "{\"kind\":\"manual\"}"));
  EXPECT_EQ(refused("skip_next_trigger_fire", "{\"triggerId\":\"m1\",\"skip\":true}"),
            "\u201cBy hand\u201d has no scheduled fire to skip: only a switched-on schedule has a next one.");
  EXPECT_EQ(refused("skip_next_trigger_fire", "{\"triggerId\":\"gone\",\"skip\":true}"), "that trigger no longer exists");
}

// Beta is saved first and sorts before alpha by byte value, since capitals come first. The
// expected order a, b therefore shows that names are compared without regard to case.
TEST_F(TriggerCommands, UpcomingFiresLeaveOutWhatHasNoScheduleAndKeepNameOrder) {
  save(trigger_json("b", "Beta", daily("10am")));
  save(trigger_json("a", "alpha", daily("11am")));
  save(trigger_json("m", "Manual", "{\"kind\":\"manual\"}"));
  save(trigger_json("off", "Off", daily(), false));
  std::vector<std::string> ids;
  const json::Value upcoming = ok("upcoming_trigger_fires", "{" + P() + "}");
  for (const auto& f : upcoming.as_array()) ids.push_back(f.find("triggerId")->as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

// The count defaults to 3 and is capped, so 25 gives 10; zero is accepted and gives an empty list.
TEST_F(TriggerCommands, PreviewCountsAndRefusals) {
  auto count = [&](const std::string& extra) {
    const json::Value preview = ok("preview_trigger_schedule", "{\"rule\":\"every hour\",\"timeZone\":\"UTC\"" + extra + "}");
    return preview.find("next")->as_array().size();
  };
  EXPECT_EQ(count(""), 3u);
  EXPECT_EQ(count(",\"count\":25"), 10u);
  EXPECT_EQ(count(",\"count\":0"), 0u);
  // An unreadable rule is not a refused command. It succeeds with an error text in the answer,
  // which leaves description null and next empty.
  const json::Value bad = ok("preview_trigger_schedule", "{\"rule\":\"whenever it rains\",\"timeZone\":\"UTC\"}");
  EXPECT_TRUE(bad.find("description")->is_null());
  EXPECT_TRUE(bad.find("error")->is_string());
  EXPECT_TRUE(bad.find("next")->as_array().empty());
}

TEST_F(TriggerCommands, HistoryLimitsAndThePauseSwitch) {
  save(trigger_json("t1", "Daily", daily()));
  // Sixty rows are more than the default of 50, so default and explicit limits give different
  // counts. They are inserted by SQL, so nothing is fired, and the record column repeats the other
  // columns as JSON.
  for (int i = 0; i < 60; ++i) {
    exec("INSERT INTO trigger_fires (id, trigger_id, project_id, fired_at, status, task_id, record) VALUES ('f" +
         std::to_string(i) + "', 't1', '" + project_ + "', " + std::to_string(1000 + i) +
         ", 'skipped', NULL, '{\"id\":\"f" + std::to_string(i) + "\",\"triggerId\":\"t1\",\"projectId\":\"" + project_ +
         "\",\"triggerName\":\"Daily\",\"cause\":\"manual\",\"firedAt\":" + std::to_string(1000 + i) +
         ",\"status\":\"skipped\",\"reason\":\"Triggers are paused\"}')");
  }
  auto listed = [&](const std::string& extra) {
    const json::Value fires = ok("list_trigger_fires", "{" + P() + extra + "}");
    return fires.as_array().size();
  };
  EXPECT_EQ(listed(""), 50u);
  // Limits below one are raised to one, so neither 0 nor -5 gives an empty list or lifts the
  // limit.
  EXPECT_EQ(listed(",\"limit\":0"), 1u);
  EXPECT_EQ(listed(",\"limit\":-5"), 1u);
  EXPECT_EQ(listed(",\"limit\":1000"), 60u);
  // When a trigger id is given the project id does not narrow the result: the project "elsewhere"
  // has no part in these rows, yet 50 come back.
  const json::Value by_trigger = ok("list_trigger_fires", "{\"projectId\":\"elsewhere\",\"triggerId\":\"t1\"}");
  EXPECT_EQ(by_trigger.as_array().size(), 50u);

  EXPECT_FALSE(ok("get_triggers_paused", "{}").as_bool());
  ok("set_triggers_paused", "{\"paused\":true}");
  EXPECT_TRUE(ok("get_triggers_paused", "{}").as_bool());
  // Saving the trigger has already emitted an event of its own, so the pause event is searched for
  // and the list is not compared whole.
  const auto events = emitted_events();
  EXPECT_NE(std::find(events.begin(), events.end(), "triggers://paused"), events.end());
}

}  // namespace
}  // namespace calvorine_test
