/*
 * Runs the operations on settings, projects, triggers and actions against a registry database and
 * checks what they leave behind. The tests write through an operation or plain SQL and read back
 * through an operation or a one-value query, so both the returned values and the stored rows are
 * covered. They share the fixture's state and one project, whose id the triggers, fires and
 * actions carry. Order matters most for action runs: an action is stored, its runs are started at
 * chosen times, and ending a run is what prunes the oldest ones and their logs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_state_fixture.h"
#include "actions/registry_ops.h"
#include "state/state.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "registry/triggers.h"
#include "triggers/registry_ops.h"

namespace {

namespace reg = calvorine_lib::store::registry;
namespace acts = calvorine_lib::store::actions;
namespace ops = calvorine_lib::actions;
namespace trig_ops = calvorine_lib::triggers;
using calvorine_lib::commands::AppState;
using calvorine_machine::trigger::FireStatus;
using calvorine_machine::trigger::Trigger;
using calvorine_machine::trigger::TriggerFire;

class AppOpsRegistry : public calvorine_test::AppStateFixture {
 protected:
  // The base set-up runs first, then one project is added. ProjectLookups counts on it being the
  // only one.
  void SetUp() override {
    AppStateFixture::SetUp();
    project_ = add_project("Voyager", "VOQ", {"/work/web"});
  }
  // Runs SQL for its effect. The lambda spells out its return type because CV_TRY_VOID can leave
  // it early with an error. A failed ASSERT here ends only this helper, not the test that called
  // it.
  void exec(const std::string& sql) {
    auto r = state_->with_registry([&](calvorine_lib::store::Registry& r) -> calvorine_lib::store::Result<void> {
      CV_TRY_VOID(r.connection().exec(sql));
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // Puts the query in brackets as a subquery, so it must select a single column. The cast to text
  // lets counts be compared as strings such as "0". An error comes back as text, so the failing
  // comparison prints it.
  std::string scalar(const std::string& sql) {
    auto v = state_->with_registry([&](calvorine_lib::store::Registry& r) -> calvorine_lib::store::Result<std::string> {
      auto st = CV_TRY(r.connection().prepare("SELECT CAST((" + sql + ") AS TEXT)"));
      if (!CV_TRY(st.step())) return std::string("<none>");
      return CV_TRY(st.column_text(0));
    });
    return v ? *v : "<error " + v.error().display() + ">";
  }
  // Replaces an earlier value of the same key, so a test can set one key repeatedly. Key and value
  // are pasted between single quotes and must not contain one.
  void set(const std::string& key, const std::string& value) {
    exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('" + key + "', '" + value + "')");
  }
  // The armed time is not set here; the tests pass it to save_trigger.
  Trigger trigger(const std::string& id, const std::string& name, bool enabled = true) {
    Trigger t;
    t.id = id;
    t.project_id = project_;
    t.name = name;
    t.enabled = enabled;
    return t;
  }
  // The time is what orders the history, so tests give each fire its own.
  TriggerFire fire(const std::string& id, const std::string& trigger_id, std::int64_t at) {
    return TriggerFire{id, trigger_id, project_, at, FireStatus::Started, std::nullopt};
  }

  std::string project_;
};

TEST_F(AppOpsRegistry, SwitchesAreOnOnlyForExactlyTrue) {
  const std::vector<std::string> keys = {"triggers_paused", "read_only_sandbox", "store_transcripts"};
  // The last return serves store_transcripts without checking the key. A key added to the list
  // needs its own branch here, or it would be tested through the wrong reader.
  auto read = [&](const std::string& key) {
    if (key == "triggers_paused") return trig_ops::triggers_paused(*state_);
    if (key == "read_only_sandbox") return ops::read_only_sandbox(*state_);
    return ops::store_transcripts(*state_);
  };
  for (const auto& key : keys) {
    EXPECT_FALSE(*read(key)) << key << " absent";
    // Case, surrounding spaces and other common words for yes all leave a switch off, since the
    // stored text must match "true" exactly.
    for (const std::string off : {"TRUE", "True", "1", "yes", "true ", " true", "false"}) {
      set(key, off);
      EXPECT_FALSE(*read(key)) << key << " = '" << off << "'";
    }
    set(key, "true");
    EXPECT_TRUE(*read(key)) << key;
  }
}

TEST_F(AppOpsRegistry, ProviderLengthAndInstallId) {
  EXPECT_EQ(*ops::ai_provider(*state_), reg::AiProvider::Anthropic);
  // Only the exact text "openai" changes the provider; another spelling, a trailing space or an
  // unknown name falls back to Anthropic without an error.
  for (const std::string text : {"OpenAI", "anthropic", "gpt", "openai "}) {
    set("ai_provider", text);
    EXPECT_EQ(*ops::ai_provider(*state_), reg::AiProvider::Anthropic) << text;
  }
  set("ai_provider", "openai");
  EXPECT_EQ(*ops::ai_provider(*state_), reg::AiProvider::OpenAI);

  EXPECT_EQ(*ops::suggestion_min_text_len(*state_), std::nullopt);
  set("suggestion_min_text_len", "+12");
  EXPECT_EQ(*ops::suggestion_min_text_len(*state_), 12u);
  set("suggestion_min_text_len", "4294967295");
  EXPECT_EQ(*ops::suggestion_min_text_len(*state_), 4294967295u);
  // 4294967295 is the largest 32-bit unsigned value, so one more gives no setting rather than
  // wrapping round to 0. One leading plus is accepted, but not two, nor a plus with no digits.
  for (const std::string bad : {"12 ", "-1", "+", "", "4294967296", "++1"}) {
    set("suggestion_min_text_len", bad);
    EXPECT_EQ(*ops::suggestion_min_text_len(*state_), std::nullopt) << "'" << bad << "'";
  }

  EXPECT_EQ(*ops::editor_app(*state_), std::nullopt);
  set("editor_app", "zed");
  EXPECT_EQ(*ops::editor_app(*state_), "zed");

  // The first read creates the id and stores it, as the query below shows, so the second read
  // returns the same one. Were it not stored, each read would give a new id.
  const std::string id = *ops::feedback_install_id(*state_);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'feedback_install_id'"), id);
  EXPECT_EQ(*ops::feedback_install_id(*state_), id);
}

TEST_F(AppOpsRegistry, ProjectLookups) {
  auto missing = ops::project(*state_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "project not found: nope");
  EXPECT_EQ(ops::project(*state_, project_)->key, "VOQ");
  EXPECT_EQ(ops::all_projects(*state_)->size(), 1u);
  EXPECT_TRUE(ops::read_only_repos(*state_, project_)->empty());
  EXPECT_TRUE(ops::push_guarded_repos(*state_, project_)->empty());
}

TEST_F(AppOpsRegistry, PausingKeepsArmedTimesAndResumingRearmsEveryTrigger) {
  ASSERT_TRUE(trig_ops::save_trigger(*state_, trigger("t1", "beta"), 100));
  ASSERT_TRUE(trig_ops::save_trigger(*state_, trigger("t2", "Alpha", false), 200));

  // The time 5000 is passed but must not reach the rows: the armed times stay at 100 and 200.
  ASSERT_TRUE(trig_ops::set_triggers_paused(*state_, true, 5000));
  EXPECT_TRUE(*trig_ops::triggers_paused(*state_));
  EXPECT_EQ(scalar("SELECT group_concat(armed_at) FROM (SELECT armed_at FROM triggers ORDER BY id)"), "100,200");

  ASSERT_TRUE(trig_ops::set_triggers_paused(*state_, false, 9000));
  EXPECT_FALSE(*trig_ops::triggers_paused(*state_));
  // Resuming writes "false" and keeps the row rather than deleting it.
  EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'triggers_paused'"), "false");
  // The switched-off trigger is re-armed too.
  EXPECT_EQ(scalar("SELECT group_concat(armed_at) FROM (SELECT armed_at FROM triggers ORDER BY id)"), "9000,9000");

  ASSERT_TRUE(trig_ops::set_armed_at(*state_, "t1", 12345));
  // The outer star unwraps the result and the inner optional holds the trigger, which is empty for
  // an unknown id.
  EXPECT_EQ((*trig_ops::trigger(*state_, "t1"))->armed_at, 12345);
  ASSERT_TRUE(trig_ops::set_armed_at(*state_, "none", 1));  // no row: not looked at

  const auto listed = *trig_ops::project_triggers(*state_, project_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].trigger.name, "Alpha");  // by name without regard to case
  const auto all = *trig_ops::all_triggers(*state_);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].trigger.id, "t1");  // oldest first
}

TEST_F(AppOpsRegistry, DeletingATriggerTakesItsFiresAndHistoryFiltersByTrigger) {
  ASSERT_TRUE(trig_ops::save_trigger(*state_, trigger("t1", "one"), 1));
  ASSERT_TRUE(trig_ops::save_trigger(*state_, trigger("t2", "two"), 1));
  // Fires at times 1, 2 and 3. With a limit of 2 the history below gives f1-3 and f1-2 and leaves
  // out f1-1.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(trig_ops::keep_fire(*state_, fire("f1-" + std::to_string(i), "t1", i)));
  ASSERT_TRUE(trig_ops::keep_fire(*state_, fire("f2", "t2", 10)));

  // With a trigger id the project id plays no part; newest first, at most the limit.
  const auto of_t1 = *trig_ops::fire_history(*state_, "another-project", std::string("t1"), 2);
  ASSERT_EQ(of_t1.size(), 2u);
  EXPECT_EQ(of_t1[0].id, "f1-3");
  EXPECT_EQ(of_t1[1].id, "f1-2");
  // Without a trigger id the project decides: three fires of t1 and one of t2, with f2 first
  // because its time is 10.
  const auto of_project = *trig_ops::fire_history(*state_, project_, std::nullopt, 10);
  ASSERT_EQ(of_project.size(), 4u);
  EXPECT_EQ(of_project[0].id, "f2");

  ASSERT_TRUE(trig_ops::delete_trigger(*state_, "t1"));
  EXPECT_EQ(*trig_ops::trigger(*state_, "t1"), std::nullopt);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trigger_fires WHERE trigger_id = 't1'"), "0");
  // The one fire left belongs to t2, so the delete took only the fires of its own trigger.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trigger_fires"), "1");
  // Deleting an unknown id succeeds and changes nothing.
  ASSERT_TRUE(trig_ops::delete_trigger(*state_, "no-such-trigger"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM triggers"), "1");
}

// Gives an id in UUID form with the number padded to 12 digits, so ids sort as text in the same
// order as their numbers. The tie between runs 1 and 2 below depends on that. The text is 36
// characters, which fits the buffer with its closing zero.
std::string rid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

TEST_F(AppOpsRegistry, RunEndStoresTheFinishAndPrunesOldRunsWithTheirLogs) {
  acts::Action a;
  a.id = "a1";
  a.name = "Build";
  a.repo = "/work/web";
  a.command = "make";
  ASSERT_TRUE(ops::store_action(*state_, project_, a));
  // Same project, another id, and a name that differs only in case, which is enough to be refused.
  auto clash = a;
  clash.id = "a2";
  clash.name = "BUILD";
  auto refused = ops::store_action(*state_, project_, clash);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "an action named \"BUILD\" already exists in this project");
  // Written by an agent: it runs only once a person confirms it.
  a.confirm = false;
  // Storing under the same id updates the action; its own name does not count as a clash.
  ASSERT_TRUE(ops::store_action(*state_, project_, a));
  auto stored = ops::load(*state_, project_, "a1");
  // Both levels are checked before use: the call must succeed and the action must be found.
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_TRUE((*stored)->confirm);

  const auto logs = dir_ / "data" / "action-logs";
  // The folder is made by hand because an ofstream does not create missing folders, and the test
  // writes the logs itself.
  std::filesystem::create_directories(logs);
  auto start = [&](int n, std::int64_t at) {
    acts::ActionRun r;
    r.id = rid(n);
    r.action_id = "a1";
    r.action_name = "Build";
    r.repo = "/work/web";
    r.command = "make";
    r.requested_by = "user";
    r.started_at = at;
    ASSERT_TRUE(ops::record_run_start(*state_, project_, r));
  };
  // Runs 1 and 2 start in the same millisecond: 1, the smaller id, is the older.
  start(2, 5);
  start(1, 5);
  std::ofstream(logs / (rid(1) + ".log")) << "old";
  std::ofstream(logs / (rid(2) + ".log")) << "kept";
  // Adds runs 100 to 198, started at 10 to 108. Run 198 is therefore the newest, and runs 1 and 2
  // at time 5 are the oldest.
  for (int i = 0; i < 99; ++i) start(100 + i, 10 + i);

  // 101 runs: ending the newest prunes run 1 and removes its log.
  ASSERT_TRUE(ops::record_run_end(*state_, {rid(198), "a1", 777, -3, true, false, "tail"}));
  const auto ended = **ops::request_run(*state_, rid(198));
  EXPECT_EQ(ended.finished_at, 777);
  EXPECT_EQ(ended.exit_code, -3);
  EXPECT_TRUE(ended.timed_out);
  EXPECT_FALSE(ended.stopped);
  EXPECT_EQ(ended.output_tail, "tail");
  EXPECT_EQ(*ops::request_run(*state_, rid(1)), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(logs / (rid(1) + ".log")));
  // With 100 runs kept, only one of the two that started at 5 goes; run 2 and its log stay.
  EXPECT_TRUE(std::filesystem::exists(logs / (rid(2) + ".log")));

  // A finish without exit code or time is stored as NULL; run 2 goes, and its missing log is no error.
  std::filesystem::remove(logs / (rid(2) + ".log"));
  // Makes it 101 runs again, with run 2 now the oldest.
  start(300, 500);
  ASSERT_TRUE(ops::record_run_end(*state_, {rid(300), "a1", std::nullopt, std::nullopt, false, true, ""}));
  // COALESCE is needed because joining text with NULL gives NULL in SQL, which would hide the
  // other columns.
  EXPECT_EQ(scalar("SELECT COALESCE(finished_at, 'null') || ',' || COALESCE(exit_code, 'null') || ',' || stopped "
                   "FROM action_runs WHERE id = '" + rid(300) + "'"),
            "null,null,1");
  EXPECT_EQ(*ops::request_run(*state_, rid(2)), std::nullopt);

  const auto latest = *ops::latest_run(*state_, project_, "a1");
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0].id, rid(300));

  // Deleting the action leaves its runs readable.
  ASSERT_TRUE(ops::delete_action(*state_, "other-project", "a1"));
  EXPECT_NE(*ops::action(*state_, "a1"), std::nullopt) << "another project's delete leaves it";
  ASSERT_TRUE(ops::delete_action(*state_, project_, "a1"));
  EXPECT_EQ(*ops::action(*state_, "a1"), std::nullopt);
  // 102 runs were started and two were pruned, which leaves 100; deleting the action took none of
  // them.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_runs WHERE action_id = 'a1'"), "100");
}

// An action is loaded only through its own project; another (here one the registry does not hold)
// finds nothing, and re-pointing a project that is gone writes no warning.
TEST_F(AppOpsRegistry, AnActionLoadsOnlyThroughItsOwnProject) {
  acts::Action a;
  a.id = "a1";
  a.name = "Lint";
  a.repo = "/work/web";
  a.command = "make lint";
  ASSERT_TRUE(ops::store_action(*state_, project_, a));
  ::testing::internal::CaptureStderr();
  auto elsewhere = ops::load(*state_, "gone-project", "a1");
  // Reading the captured text also ends the capture, so only the load through the missing project
  // is held to silence.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(elsewhere) << elsewhere.error().display();
  // Finding nothing is a success with an empty value, not an error, so both are checked.
  EXPECT_EQ(*elsewhere, std::nullopt);
  auto loaded = ops::load(*state_, project_, "a1");
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->name, "Lint");
  EXPECT_EQ(*ops::load(*state_, project_, "none"), std::nullopt);
  // Nothing was set up for this repo, so its provisioning is empty and its base branch is absent,
  // and neither lookup fails.
  EXPECT_TRUE(ops::provisioning(*state_, project_, "/work/web")->is_empty());
  EXPECT_EQ(*ops::repo_base_branch(*state_, project_, "/work/web"), std::nullopt);
}

}  // namespace
