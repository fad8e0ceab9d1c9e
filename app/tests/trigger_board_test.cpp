/*
 * Stores templates, tasks, triggers and fires, then checks the summaries that board_of_project
 * builds from them: a worded source and target, the next fire time and the newest fire. The
 * fixture adds one project and its helpers write through the shared application state; board_now
 * reads the triggers back and summarizes them, so a test stores first and compares afterwards. One
 * case drops registry tables to see a failed read come back as an error instead of a partial
 * board. The last test does without the fixture and sends a single command through the command
 * table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_state_fixture.h"
#include "domain/actor.h"
#include "json/write.h"
#include "bindings/commands_table.h"
#include "lib/jobs.h"
#include "shell/recording_shell.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/templates.h"
#include "registry/triggers.h"
#include "triggers/board.h"
#include "trigger/schedule.h"
#include "triggers/registry_ops.h"

namespace calvorine_lib::triggers {
namespace {

namespace reg = store::registry;
namespace stored_triggers = store::triggers;
using calvorine_core::domain::LastFire;
using calvorine_machine::trigger::FireCause;
using calvorine_machine::trigger::FireStatus;
using calvorine_machine::trigger::TriggerSource;
using calvorine_machine::trigger::TriggerTarget;

// 2025-03-10 (a Monday) 00:00 UTC.
constexpr std::int64_t kMonday = 1'741'564'800'000;
// Milliseconds, like kMonday, so kMonday + 10 * kHour is 10:00 UTC on that Monday.
constexpr std::int64_t kHour = 3'600'000;

class TriggerBoard : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    // The key VOQ becomes the prefix of task names, which is why the first task made here is
    // worded as VOQ-1.
    project_id_ = add_project("Voyager", "VOQ", {"/work/web"});
  }

  // Runs f on the registry's connection inside with_registry and returns what f returns, so each
  // caller checks the store's own result.
  template <class F>
  auto registry(F&& f) {
    return state_->with_registry([&](store::Registry& r) { return f(r.connection()); });
  }
  // Reads the project afresh on each call. A failed read marks the test as failed and still
  // returns an empty project, because the ASSERT macros cannot be used in a function that returns
  // a value.
  reg::Project project() {
    auto p = registry([&](store::sqlite::Connection& db) { return reg::get_project(db, project_id_); });
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : reg::Project{};
  }
  // An ASSERT here ends this helper but not the test that called it; the same holds for save and
  // fire below.
  void save_template(const std::string& id, const std::string& name) {
    store::templates::TaskTemplate t;
    t.id = id;
    t.name = name;
    t.project_id = project_id_;
    auto saved = registry([&](store::sqlite::Connection& db) { return store::templates::save(db, t, 5); });
    ASSERT_TRUE(saved) << saved.error().display();
  }
  // Returns the new task's id, or an empty string after a recorded failure. The task goes into the
  // project's ledger, while templates, triggers and fires go into the registry.
  std::string make_task(const std::string& title) {
    auto ledger = store::open_ledger(project_id_);
    EXPECT_TRUE(ledger) << ledger.error().display();
    if (!ledger) return {};
    auto made = calvorine_core::store::events::create_task(*ledger, calvorine_core::domain::Actor::user(), title,
                                                           std::nullopt, std::nullopt, 10);
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->task.id : std::string();
  }
  // now is the time the trigger is armed at, so for a schedule it decides which slot counts as the
  // next one.
  void save(const std::string& id, const std::string& name, TriggerSource source, TriggerTarget target,
            std::int64_t now, bool enabled = true) {
    stored_triggers::Trigger t{.id = id, .project_id = project_id_, .name = name, .enabled = enabled,
                               .source = std::move(source), .target = std::move(target)};
    ASSERT_TRUE(save_trigger(*state_, t, now));
  }
  // Writes a history entry directly; nothing is started. Every status except Started gets the same
  // reason text, which the board is expected to pass on unchanged.
  void fire(const std::string& id, const std::string& trigger_id, std::int64_t at, FireStatus status) {
    stored_triggers::TriggerFire f{.id = id, .trigger_id = trigger_id, .project_id = project_id_, .fired_at = at,
                                   .status = status};
    f.cause = FireCause::Manual;
    if (status != FireStatus::Started) f.reason = "the Task it starts no longer exists";
    ASSERT_TRUE(keep_fire(*state_, f));
  }
  // Takes the two steps a caller of the board takes: list the project's triggers, then summarize
  // that list. A failure gives an empty vector, so the size check that follows in the tests stops
  // them before they index into it.
  std::vector<TriggerSummary> board_now() {
    auto triggers = project_triggers(*state_, project_id_);
    EXPECT_TRUE(triggers) << triggers.error().display();
    if (!triggers) return {};
    auto summaries = board_of_project(*state_, project(), *triggers);
    EXPECT_TRUE(summaries) << summaries.error().display();
    return summaries ? *summaries : std::vector<TriggerSummary>{};
  }

  std::string project_id_;
};

// Ids, names and saving order agree here, so summaries[0] to summaries[3] are t-a to t-d.
TEST_F(TriggerBoard, EachTriggerIsWordedWithItsNextAndNewestFire) {
  save_template("tmpl-weekly", "Weekly report");
  const std::string task_id = make_task("Sweep the caches");
  const TriggerSource manual{TriggerSource::Manual{}};
  // Armed at 10:00 on Monday, an hour after that day's 09:00 slot. The next one is Tuesday 09:00,
  // which is 24 + 9 = 33 hours after kMonday.
  save("t-a", "A report", TriggerSource{TriggerSource::Schedule{.rule = "every day at 09:00", .time_zone = "UTC"}},
       TriggerTarget{TriggerTarget::MakeTask{"tmpl-weekly"}}, kMonday + 10 * kHour);
  // No template with this id was saved. The trigger can be stored all the same, and the board
  // words the missing template as a deleted one.
  save("t-b", "B orphan", manual, TriggerTarget{TriggerTarget::MakeTask{"tmpl-gone"}}, 1);
  save("t-c", "C sweep", manual, TriggerTarget{TriggerTarget::StartTask{task_id}}, 1);
  save("t-d", "D lost", manual, TriggerTarget{TriggerTarget::StartTask{"no-such-task"}}, 1);
  // Of the two fires of t-c the one at 200 must win over the one at 100. The fire of t-d at 300 is
  // later than both and must not show up under t-c.
  fire("f-old", "t-c", 100, FireStatus::Failed);
  fire("f-new", "t-c", 200, FireStatus::Started);
  fire("f-other", "t-d", 300, FireStatus::Skipped);

  const std::vector<TriggerSummary> summaries = board_now();
  ASSERT_EQ(summaries.size(), 4U);
  // The schedule counts from the arming time (the save), not from the definition's update.
  EXPECT_EQ(summaries[0], (TriggerSummary{.id = "t-a",
                                          .name = "A report",
                                          .source = "Every day at 09:00 (UTC)",
                                          .target = "Makes a Task from “Weekly report”",
                                          .enabled = true,
                                          .next_fire_at = kMonday + 33 * kHour,
                                          .last_fire = std::nullopt}));
  EXPECT_EQ(summaries[1].target, "Makes a Task from a template that has been deleted");
  EXPECT_EQ(summaries[1].source, "Only by hand");
  EXPECT_EQ(summaries[1].next_fire_at, std::nullopt);
  EXPECT_EQ(summaries[2].target, "Starts VOQ-1 again");
  EXPECT_EQ(summaries[2].last_fire, (LastFire{.at = 200, .cause = "manual", .status = "started"}));
  // A task id that cannot be found gives neutral wording in place of a name such as VOQ-1, and the
  // board as a whole still succeeds.
  EXPECT_EQ(summaries[3].target, "Starts its standing Task again");
  EXPECT_EQ(summaries[3].last_fire,
            (LastFire{.at = 300, .cause = "manual", .status = "skipped", .reason = "the Task it starts no longer exists"}));
}

// Two separate causes lead to the same empty next fire: the first trigger has a readable rule but
// is switched off, the second is switched on but its rule cannot be read.
TEST_F(TriggerBoard, SwitchedOffAndUnreadableSchedulesHaveNoNextFire) {
  save("t-off", "Off", TriggerSource{TriggerSource::Schedule{.rule = "every hour", .time_zone = "Europe/Oslo"}},
       TriggerTarget{TriggerTarget::StartTask{"x"}}, kMonday, false);
  // Without a time of day, as in "every day at 09:00", this rule does not parse. It is stored
  // anyway, and the board quotes the raw text and leaves out the time zone.
  save("t-bad", "Other", TriggerSource{TriggerSource::Schedule{.rule = "every day", .time_zone = "Europe/Oslo"}},
       TriggerTarget{TriggerTarget::StartTask{"x"}}, kMonday);
  const std::vector<TriggerSummary> summaries = board_now();
  ASSERT_EQ(summaries.size(), 2U);
  EXPECT_EQ(summaries[0].name, "Off");
  EXPECT_EQ(summaries[0].source, "Every hour (Europe/Oslo)");
  EXPECT_FALSE(summaries[0].enabled);
  EXPECT_EQ(summaries[0].next_fire_at, std::nullopt);
  EXPECT_EQ(summaries[1].source, "“every day”, which does not read as a schedule");
  EXPECT_EQ(summaries[1].next_fire_at, std::nullopt);
}

TEST_F(TriggerBoard, RegistryFailuresEndTheBoard) {
  save("t-make", "Make", TriggerSource{TriggerSource::Manual{}}, TriggerTarget{TriggerTarget::MakeTask{"tmpl"}}, 1);
  // Read while the tables still exist, and passed to both board calls below, so the errors come
  // from board_of_project and not from listing the triggers.
  auto triggers = project_triggers(*state_, project_id_);
  ASSERT_TRUE(triggers && triggers->size() == 1);

  // Runs one statement on the registry. CV_TRY_VOID returns early with the error, which is why the
  // inner lambda spells out its Result type.
  auto drop = [&](const char* sql) {
    auto r = registry([&](store::sqlite::Connection& db) -> store::Result<void> {
      CV_TRY_VOID(db.exec(sql));
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  };
  drop("DROP TABLE trigger_fires");
  auto no_history = board_of_project(*state_, project(), *triggers);
  ASSERT_FALSE(no_history);
  EXPECT_NE(no_history.error().display().find("trigger_fires"), std::string::npos) << no_history.error().display();

  // trigger_fires is still missing at this point, yet the error now names task_templates, so a
  // failure to read templates is reported ahead of one to read fires.
  drop("DROP TABLE task_templates");
  auto no_templates = board_of_project(*state_, project(), *triggers);
  ASSERT_FALSE(no_templates);
  EXPECT_NE(no_templates.error().display().find("task_templates"), std::string::npos) << no_templates.error().display();
}

// The computer's zone is answered through the command table without any application state.
TEST(TriggerBoardCommands, SystemTimeZoneAnswersTheComputersZone) {
  shell::RecordingShell sh;
  JobPool jobs;
  App app(sh, jobs);
  const dispatch::Command* cmd = dispatch::find(command_table(), "system_time_zone");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->kind, dispatch::Kind::Sync);
  // Shared between the invocation and the test, so the answer can still be read after the
  // invocation is gone.
  auto slot = std::make_shared<shell::AnswerSlot>();
  const bool handled = dispatch::dispatch(app, command_table(), shell::Invocation("system_time_zone", {}, "main", slot));
  // The slot is told whether a command took the call before its answer is waited for.
  slot->dispatched(handled);
  ASSERT_TRUE(handled);
  auto out = slot->wait();
  ASSERT_TRUE(out.answer.has_value());
  EXPECT_TRUE(out.answer->ok);
  const std::string zone = calvorine_machine::trigger::system_time_zone();
  // The zone depends on the computer running the test, so it is checked for being usable and not
  // against a fixed name. UTC is accepted without looking it up.
  EXPECT_TRUE(zone == "UTC" || calvorine_machine::trigger::schedule::find_zone(zone)) << zone;
  std::string expected;
  // Built with the project's own JSON writer, so quotes and escapes match the answer whatever the
  // zone is called.
  calvorine_core::json::write_string(expected, zone);
  EXPECT_EQ(out.answer->json, expected);
  // Locals are destroyed in reverse order, app before jobs, so the pool is shut down here while
  // app and sh still exist.
  jobs.shutdown();
}

}  // namespace
}  // namespace calvorine_lib::triggers
