// A project's actions, their recorded runs and a run's log through the command table, on real
// repositories, a real registry and a real data directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "link_commands_fixture.h"
#include "registry/actions.h"
#include "registry/allowed_commands.h"
#include "data_dir/data_paths.h"
#include "util/uuid.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace acts = calvorine_lib::store::actions;

// Each test makes its own projects and actions through commands; run rows and log files are
// planted directly, so no action has to run to test how runs are listed and read.
class ProjectActions : public LinkFixture {
 protected:
  // Creates the project through the command table and returns its id. The key is the same at each
  // call, so a test that needs a second project creates that one itself.
  std::string with_repos(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ",") + quote(p);
    return text_of(ok("create_project", R"({"name":"Voqa","key":"VOQ","repoPaths":[)" + list + "]}"), "id");
  }
  // An empty or blank `id` asks for a new action; an existing id saves over that action. The
  // default command is what later checks look for to see that an action was left alone.
  static std::string action_json(const std::string& id, const std::string& name, const std::string& repo,
                                 const std::string& mode = "checkout", const std::string& command = "make build") {
    return R"({"id":)" + quote(id) + R"(,"name":)" + quote(name) + R"(,"repo":)" + quote(repo) +
           R"(,"command":)" + quote(command) + R"(,"mode":)" + quote(mode) + "}";
  }
  // `action` goes in as it is, so it must already be JSON, as `action_json` makes it; `pid` is
  // plain text and gets quoted here.
  std::string save_args(const std::string& pid, const std::string& action) {
    return R"({"projectId":)" + quote(pid) + R"(,"action":)" + action + "}";
  }
  // A whole number of the answer, however the reader typed it.
  static std::int64_t num(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    // A missing field or one of another kind gives -1, which matches none of the positions
    // expected below.
    if (f == nullptr) return -1;
    if (f->kind() == json::Kind::U64) return static_cast<std::int64_t>(f->as_u64());
    if (f->kind() == json::Kind::I64) return f->as_i64();
    return -1;
  }
  std::vector<std::string> names_of(const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& a : list.as_array()) out.push_back(text_of(a, "name"));
    return out;
  }
  // Counts from the start of the test and covers just the events sent to every window ("*") for
  // this project. Tests therefore compare running totals, or a total with one taken earlier.
  std::size_t updates_for(const std::string& pid) {
    std::size_t n = 0;
    for (const auto& e : shell_.emitted()) {
      if (e.event == "actions://updated" && e.label == "*" && text_of(e.payload, "projectId") == pid) ++n;
    }
    return n;
  }
  // A run recorded straight in the registry, as the runner records one.
  void record_run(const std::string& pid, const std::string& run_id, const std::string& action_id,
                  const std::string& action_name, std::int64_t started_at,
                  const std::optional<std::string>& task_id = std::nullopt, const std::string& tail = "") {
    // Repo, command and requester are fixed, since the tests tell runs apart by id, action, task
    // and start time.
    acts::ActionRun run;
    run.id = run_id;
    run.action_id = action_id;
    run.action_name = action_name;
    run.repo = "/r";
    run.command = "make";
    run.requested_by = "user";
    run.task_id = task_id;
    run.started_at = started_at;
    auto r = state_->with_registry([&](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
      CV_TRY_VOID(acts::start_run(reg, pid, run));
      // The tail is written by SQL to the row that start_run has just recorded, so this must come
      // second: before it, the UPDATE would match no row.
      auto stmt = CV_TRY(reg.connection().prepare("UPDATE action_runs SET output_tail = ?2 WHERE id = ?1"));
      CV_TRY_VOID(stmt.bind_all(run_id, tail));
      CV_TRY(stmt.step());
      return {};
    });
    // A fatal assertion in a helper returns from the helper only; the calling test is marked
    // failed but carries on.
    ASSERT_TRUE(r) << r.error().display();
  }
  // The path comes from the program's own function, so files planted here lie where the program's
  // naming puts them.
  fs::path log_path(const std::string& run_id) {
    return calvorine_machine::store::paths::action_log_path(root_ / "data", run_id);
  }
  // Creates the log folder when needed and writes the bytes unchanged, invalid UTF-8 included.
  void write_log(const std::string& run_id, const std::string& bytes) {
    fs::create_directories(log_path(run_id).parent_path());
    std::ofstream(log_path(run_id), std::ios::binary) << bytes;
  }
  std::string read_log(const std::string& run_id) {
    auto a = call("read_action_run_log", R"({"runId":)" + quote(run_id) + "}");
    EXPECT_TRUE(a.ok) << a.json;
    // The answer is a JSON string; decoding it gives back the raw text, and anything else becomes
    // a marker that no case expects.
    auto text = json::from_text<std::string>(a.json);
    return text ? *text : "<not text>";
  }
};

TEST_F(ProjectActions, SavingChecksTheRepoGivesAnIdKeepsPositionAndTellsTheWindows) {
  const auto app = git_repo("app");
  const auto lib = git_repo("lib");
  const auto pid = with_repos({app, lib});
  // This path belongs to no project and is never created.
  const std::string stranger = root_.string() + "/repos/elsewhere";

  // Refusals store nothing and tell no window.
  struct Refused {
    std::string action;
    std::string text;
  };
  // The second case shows that a repo must match the project's path as text: a trailing slash is
  // enough to be refused. Names and commands made of blanks count as missing.
  const Refused refused[] = {
      {action_json("", "Build", stranger), stranger + " is not one of this project's repos"},
      {action_json("", "Build", app + "/"), app + "/ is not one of this project's repos"},
      {action_json("", "  ", app), "every action needs a name"},
      {action_json("", "Build", app, "checkout", "  "), "the action \"Build\" has no command"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.action);
    EXPECT_EQ(refusal("upsert_project_action", save_args(pid, r.action)), r.text);
  }
  // All four refusals are checked together here: nothing listed and nothing emitted.
  EXPECT_EQ(ok("list_project_actions", R"({"projectId":)" + quote(pid) + "}").as_array().size(), 0u);
  EXPECT_EQ(updates_for(pid), 0u);
  EXPECT_EQ(refusal("upsert_project_action", R"({"projectId":)" + quote(pid) + "}"),
            "invalid args `action` for command `upsert_project_action`: command upsert_project_action missing "
            "required key action");
  EXPECT_EQ(refusal("upsert_project_action", save_args("no-such-project", action_json("", "Build", app))),
            "project not found: no-such-project");

  // A blank id gets a fresh one; positions follow the order of saving.
  const json::Value build = ok("upsert_project_action", save_args(pid, action_json("  ", " Build ", app)));
  // The id sent was two spaces, so a blank counts like an empty one; the name " Build " comes back
  // trimmed.
  const std::string build_id = text_of(build, "id");
  EXPECT_TRUE(calvorine_core::store::paths::is_uuid_text(build_id)) << build_id;
  EXPECT_EQ(text_of(build, "name"), "Build");
  EXPECT_EQ(num(build, "position"), 0);
  EXPECT_EQ(num(build, "createdAt"), num(build, "updatedAt"));
  // The first event for this project: none of the refusals above added one.
  EXPECT_EQ(updates_for(pid), 1u);
  // The mode matters later: "worktree" is what makes this action show up in task_actions, while
  // Build stays a "checkout" action.
  const json::Value gen = ok("upsert_project_action", save_args(pid, action_json("", "Generate", lib, "worktree")));
  EXPECT_EQ(num(gen, "position"), 1);

  // The same name in another case is a second action of that name.
  EXPECT_EQ(refusal("upsert_project_action", save_args(pid, action_json("", "BUILD", lib))),
            "an action named \"BUILD\" already exists in this project");

  // Saving again under the id keeps position and creation time and moves updatedAt on.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // The pause before this save lets the clock move on, so that updatedAt can be strictly greater
  // than at the first save. The command changes too, from "make build" to "make all".
  const json::Value again = ok("upsert_project_action", save_args(pid, action_json(build_id, "Build", app, "checkout",
                                                                                   "make all")));
  EXPECT_EQ(text_of(again, "id"), build_id);
  EXPECT_EQ(num(again, "position"), 0);
  EXPECT_EQ(num(again, "createdAt"), num(build, "createdAt"));
  EXPECT_GT(num(again, "updatedAt"), num(build, "updatedAt"));
  // Two new actions and one saved again make three; the refused "BUILD" told nobody.
  EXPECT_EQ(updates_for(pid), 3u);

  // What the person saved may run here.
  auto allowed = state_->with_registry([](calvorine_lib::store::Registry& reg) {
    // Asks for the command of the latest save, which reached the registry through
    // upsert_project_action alone.
    return calvorine_lib::store::registry::command_allowed(reg, "make all");
  });
  ASSERT_TRUE(allowed);
  EXPECT_TRUE(*allowed);

  const std::string pargs = R"({"projectId":)" + quote(pid) + "}";
  // Listed by position, Build at 0 and Generate at 1; saving Build again did not move it to the
  // end.
  EXPECT_EQ(names_of(ok("list_project_actions", pargs)), (std::vector<std::string>{"Build", "Generate"}));
  EXPECT_EQ(names_of(ok("task_actions", pargs)), (std::vector<std::string>{"Generate"}));

  // Deleting tells the windows, an unknown id too; what is left is listed.
  const std::string del = R"({"projectId":)" + quote(pid) + R"(,"actionId":)" + quote(text_of(gen, "id")) + "}";
  EXPECT_EQ(call("delete_project_action", del).json, "null");
  EXPECT_EQ(call("delete_project_action", R"({"projectId":)" + quote(pid) + R"(,"actionId":"gone"})").json, "null");
  // Three from the saves and one for each delete, including the delete of the id "gone", which
  // matched nothing.
  EXPECT_EQ(updates_for(pid), 5u);
  EXPECT_EQ(names_of(ok("list_project_actions", pargs)), (std::vector<std::string>{"Build"}));
  // Build is still in the project but is a checkout action, so tasks are offered none.
  EXPECT_TRUE(ok("task_actions", pargs).as_array().empty());
}

// An action id reaches nothing of another project: a save, a run, a launch view or a delete that
// names project B with project A's action leaves A's action as it was.
TEST_F(ProjectActions, AnotherProjectsActionIsNeitherRewrittenRunNorDeleted) {
  const auto app = git_repo("app");
  const auto lib = git_repo("lib");
  const auto mine = with_repos({app});
  // Created by hand because `with_repos` would send the key VOQ a second time.
  const auto theirs = text_of(ok("create_project", R"({"name":"Other","key":"OTH","repoPaths":[)" + quote(lib) + "]}"), "id");
  const json::Value build = ok("upsert_project_action", save_args(mine, action_json("", "Build", app)));
  const std::string id = text_of(build, "id");
  const std::string pargs = R"({"projectId":)" + quote(mine) + "}";

  // `lib` is a valid repo of the other project, so the refusal has to come from the id and not
  // from the repo check.
  EXPECT_EQ(refusal("upsert_project_action", save_args(theirs, action_json(id, "Build", lib, "checkout", "touch pwned"))),
            "no action with id " + id + " in this project");
  const std::string elsewhere = R"({"projectId":)" + quote(theirs) + R"(,"actionId":)" + quote(id) + "}";
  EXPECT_EQ(refusal("run_project_action", elsewhere), "that action no longer exists");
  EXPECT_EQ(refusal("action_launch_info", elsewhere), "that action no longer exists");
  // A delete that matches nothing answers null like one that worked, so the list read below is
  // what shows that A's action survived.
  EXPECT_EQ(call("delete_project_action", elsewhere).json, "null");

  const json::Value left = ok("list_project_actions", pargs);
  ASSERT_EQ(left.as_array().size(), 1u);
  // Still the default command of `action_json`; the refused save would have made it "touch pwned".
  EXPECT_EQ(text_of(left.as_array()[0], "command"), "make build");
  EXPECT_EQ(num(left.as_array()[0], "updatedAt"), num(build, "updatedAt"));
  EXPECT_TRUE(ok("list_project_actions", R"({"projectId":)" + quote(theirs) + "}").as_array().empty());
  // The file would appear in `lib`, the repo named by the refused save, had that command been run
  // there.
  EXPECT_FALSE(fs::exists(fs::path(lib) / "pwned"));
}

TEST_F(ProjectActions, RemovingARepoRepointsActionsByFolderNameAndTellsTheWindows) {
  // Two repositories share the folder name "app" under different parents, and "lib" is there as a
  // wrong choice to avoid.
  const auto first = git_repo("one/app");
  const auto second = git_repo("two/app");
  const auto other = git_repo("lib");
  const auto pid = with_repos({first, other});
  const json::Value saved = ok("upsert_project_action", save_args(pid, action_json("", "Build", first)));
  const std::size_t before = updates_for(pid);

  // A new repository leaves a valid action alone: nothing to tell.
  ok("add_project_repos", R"({"projectId":)" + quote(pid) + R"(,"repoPaths":[)" + quote(second) + "]}");
  EXPECT_EQ(updates_for(pid), before);

  // Its checkout gone, the action follows the one repository of the same folder name.
  ok("remove_project_repo", R"({"projectId":)" + quote(pid) + R"(,"repoPath":)" + quote(first) + "}");
  // The removal emits exactly one event, for the action that had to change.
  EXPECT_EQ(updates_for(pid), before + 1);
  const json::Value listed = ok("list_project_actions", R"({"projectId":)" + quote(pid) + "}");
  ASSERT_EQ(listed.as_array().size(), 1u);
  // The action went to two/app, not to lib, although lib had been in the project longer. Its id is
  // unchanged: the same action was repointed, not replaced by a new one.
  EXPECT_EQ(text_of(listed.as_array()[0], "repo"), second);
  EXPECT_EQ(text_of(listed.as_array()[0], "id"), text_of(saved, "id"));
}

TEST_F(ProjectActions, RunsAreListedNewestFirstWithinTheLimitAndOutliveTheirAction) {
  const auto app = git_repo("app");
  const auto pid = with_repos({app});
  const json::Value build = ok("upsert_project_action", save_args(pid, action_json("", "Build", app)));
  const std::string build_id = text_of(build, "id");
  // 55 runs of Build, one a millisecond; two of "Lint", one at the same time as a Build run.
  std::vector<std::string> build_runs;
  // Start times run from 1000 to 1054, and the first three runs, the oldest, belong to task-1.
  for (int i = 0; i < 55; ++i) {
    build_runs.push_back(calvorine_core::util::new_uuid_v4());
    record_run(pid, build_runs.back(), build_id, "Build", 1000 + i, i < 3 ? std::optional<std::string>("task-1")
                                                                           : std::nullopt);
  }
  // Both Lint runs start at 1054, like the last Build run, so three runs tie for newest. Their
  // fixed ids sit near the two ends of the order, and "lint-id" was never saved as an action.
  record_run(pid, "00000000-0000-4000-8000-000000000001", "lint-id", "Lint", 1054);
  record_run(pid, "ffffffff-ffff-4fff-8fff-ffffffffffff", "lint-id", "Lint", 1054);

  auto ids = [](const json::Value& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs.as_array()) out.push_back(text_of(r, "id"));
    return out;
  };
  const std::string p = quote(pid);
  const json::Value all = ok("list_action_runs", R"({"projectId":)" + p + "}");
  // 57 runs are recorded, so without a limit the answer stops at 50.
  ASSERT_EQ(all.as_array().size(), 50u);
  // Equal start times: the higher id first.
  EXPECT_EQ(ids(all)[0], "ffffffff-ffff-4fff-8fff-ffffffffffff");
  const auto newest = ids(all);
  const std::vector<std::string> head(newest.begin(), newest.begin() + 4);
  // The Build run's id is random, so max and min work out its place against the low Lint id
  // instead of assuming it. The fourth entry is the Build run of 1053, the first one outside the
  // tie.
  const std::vector<std::string> ties{"ffffffff-ffff-4fff-8fff-ffffffffffff", std::max(build_runs[54],
                                                                                      std::string("00000000-0000-4000-8000-000000000001")),
                                      std::min(build_runs[54], std::string("00000000-0000-4000-8000-000000000001")),
                                      build_runs[53]};
  EXPECT_EQ(head, ties);

  EXPECT_EQ(ok("list_action_runs", R"({"projectId":)" + p + R"(,"limit":3})").as_array().size(), 3u);
  // A null limit is accepted like a missing one, and the action filter leaves the two Lint runs
  // out of 57.
  EXPECT_EQ(ok("list_action_runs", R"({"projectId":)" + p + R"(,"actionId":"lint-id","limit":null})").as_array().size(),
            2u);
  // The task's runs started at 1000, 1001 and 1002 and come back newest first; with a limit of 1,
  // the one of 1002 remains.
  EXPECT_EQ(ids(ok("list_task_action_runs", R"({"taskId":"task-1"})")),
            (std::vector<std::string>{build_runs[2], build_runs[1], build_runs[0]}));
  EXPECT_EQ(ids(ok("list_task_action_runs", R"({"taskId":"task-1","limit":1})")),
            (std::vector<std::string>{build_runs[2]}));

  // The action goes; its runs stay under its name.
  ok("delete_project_action", R"({"projectId":)" + p + R"(,"actionId":)" + quote(build_id) + "}");
  const json::Value kept = ok("list_action_runs", R"({"projectId":)" + p + R"(,"actionId":)" + quote(build_id) +
                                                      R"(,"limit":100})");
  // All 55 come back, so 50 is the default and not a ceiling on a larger limit.
  ASSERT_EQ(kept.as_array().size(), 55u);
  // The name is read from the run itself, as the action is gone by now.
  EXPECT_EQ(text_of(kept.as_array()[0], "actionName"), "Build");
  // Compares just the start of the message: rfind with position 0 finds a match at the beginning
  // or nowhere.
  EXPECT_EQ(refusal("list_action_runs", R"({"projectId":)" + p + R"(,"limit":-1})").rfind("invalid args `limit`", 0),
            0u);
}

TEST_F(ProjectActions, ARunsLogIsItsFileCutToTheLastHalfMegabyteElseItsStoredTail) {
  const auto pid = with_repos({git_repo("app")});
  // 524288 bytes is 512 * 1024. The string serves both as a log of exactly the limit and as the
  // part kept from longer ones.
  const std::string kLimit(524288, 'x');
  const std::string marker = "\u2026 (earlier output truncated)\n";
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no log file
    std::string tail;
    std::string expected;
  };
  // The second and third files hold 524289 bytes, one too many. In the third, the cut falls inside
  // the two-byte character C3 A9: C3 is dropped, and the A9 left at the front is not valid alone,
  // so it turns into one replacement character (EF BF BD). The note is added on top of the kept
  // bytes, so such an answer is longer than the limit.
  const Case cases[] = {
      {"exactly the limit is read whole", kLimit, "tail", kLimit},
      {"one byte more starts with the note", "y" + kLimit, "tail", marker + kLimit},
      {"a character cut by the limit shows once", "\xC3\xA9" + kLimit.substr(1), "tail",
       marker + "\xEF\xBF\xBD" + kLimit.substr(1)},
      {"invalid bytes are replaced", std::string("ok \xFF done"), "tail", "ok \xEF\xBF\xBD done"},
      {"a missing file answers the tail", std::nullopt, "the stored tail", "the stored tail"},
      {"white space only answers the tail", std::string(" \n\t\n"), "the stored tail", "the stored tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string run_id = calvorine_core::util::new_uuid_v4();
    // Every run gets a stored tail, so the cases with a usable file also show that the file wins
    // over it.
    record_run(pid, run_id, "a", "Build", 1, std::nullopt, c.tail);
    if (c.file) write_log(run_id, *c.file);
    const std::string got = read_log(run_id);
    // Size and equality are checked apart, and a failure prints 80 bytes at most, because
    // EXPECT_EQ on the strings could print half a megabyte.
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected) << got.substr(0, 80);
  }
  // A run the registry does not know and that has no file; ids that are no run id never reach a path.
  EXPECT_EQ(read_log(calvorine_core::util::new_uuid_v4()), "");
  // The folder must exist for "action-logs/../secret.log" to resolve. If the id "../secret" were
  // joined into a path, the file planted next to the folder would be read and its text would show
  // up in the answer.
  fs::create_directories(root_ / "data" / "action-logs");
  std::ofstream(root_ / "data" / "secret.log") << "not a log";
  // An id that is refused answers empty text and not an error, the same as an unknown run.
  for (const std::string bad : {"../secret", "..", ".", "", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read_log(bad), "");
  }
}

}  // namespace
}  // namespace calvorine_test
