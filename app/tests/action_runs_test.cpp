// Project action runs through the command table, on real git repositories and a real data
// directory: the ground each run works in, its lock, its record, log and events, stopping it, the
// terminal of an interactive run, the gate on command texts, an agent's ask once answered, and a
// circuit step's runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "actions/requests.h"
#include "actions/run_terminals.h"
#include "actions/running_runs.h"
#include "actions/step_runs.h"
#include "checks/command_gate.h"
#include "json/write.h"
#include "link_commands_fixture.h"
#include "registry/actions.h"
#include "registry/allowed_commands.h"
#include "data_dir/data_paths.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace stored_actions = calvorine_lib::store::actions;
namespace ops = calvorine_lib::actions;

// Tests speak JSON to the command table and get a run's row back while the command is still
// running, so they wait with `finished` or `eventually` before they look at results. Stored rows,
// emitted shell events and files on disk are then checked against each other. Work that has no
// command here, such as an agent's ask or a circuit step, goes through the library functions on
// the same state.
class ActionRunCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    repo_ = git_repo("app");
    pid_ = text_of(ok("create_project", R"({"name":"Voqa","key":"VOQ","repoPaths":[)" + quote(repo_) + "]}"), "id");
  }
  void TearDown() override {
    // Runs are stopped before the base fixture goes down. The gate is installed by a free function
    // and outlives the test object, while the tests' gates capture `this`, so an empty one
    // replaces it here.
    ops::stop_all_runs();
    calvorine_machine::checks::install_command_gate({});
    LinkFixture::TearDown();
  }

  // Saves an action of the project's repository through the command; its id.
  std::string save(const std::string& name, const std::string& command, const std::string& extra = "") {
    // The empty id asks for a new action, whose id the command returns. `extra` is pasted in just
    // before the closing brace, so it must be empty or start with a comma.
    const std::string action = R"({"id":"","name":)" + quote(name) + R"(,"repo":)" + quote(repo_) +
                               R"(,"command":)" + quote(command) + extra + "}";
    return text_of(ok("upsert_project_action", R"({"projectId":)" + quote(pid_) + R"(,"action":)" + action + "}"),
                   "id");
  }
  // `more` follows the same rule as the extra fields of `save`: empty, or further members with a
  // leading comma.
  std::string run_args(const std::string& action_id, const std::string& more = "") {
    return R"({"projectId":)" + quote(pid_) + R"(,"actionId":)" + quote(action_id) + more + "}";
  }
  // The run's row once it has a finish time.
  json::Value finished(const std::string& run_id) {
    // Polls the stored rows every 20 ms for up to 30 s, which has to cover the longest command a
    // test lets run to its end or its time-out.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      const json::Value runs = ok("list_action_runs", R"({"projectId":)" + quote(pid_) + R"(,"limit":200})");
      for (const auto& r : runs.as_array()) {
        const json::Value* at = r.find("finishedAt");
        if (text_of(r, "id") == run_id && at != nullptr && at->kind() != json::Kind::Null) {
          // The row is complete before the finish is told; wait for that too so counts are settled.
          if (progress_of(run_id, "finished") > 0) return r;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The failure is not fatal: the test goes on with a null value, and its later checks fail as
    // well.
    ADD_FAILURE() << "run " << run_id << " never finished";
    return json::Value();
  }
  // Counts the progress events of one phase for one run. The project id must match too, so an
  // event sent for another project does not count.
  std::size_t progress_of(const std::string& run_id, const std::string& phase) {
    std::size_t n = 0;
    for (const auto& e : shell_.emitted()) {
      if (e.event != "actions://progress" || text_of(e.payload, "phase") != phase) continue;
      const json::Value* run = e.payload.find("run");
      if (run != nullptr && text_of(*run, "id") == run_id && text_of(e.payload, "projectId") == pid_) ++n;
    }
    return n;
  }
  // Joins the chunks in the order they were emitted, so a phrase split over two chunks is still
  // found.
  std::string streamed(const std::string& run_id) {
    std::string out;
    for (const auto& e : shell_.emitted()) {
      if (e.event == "actions://output" && text_of(e.payload, "runId") == run_id) out += text_of(e.payload, "chunk");
    }
    return out;
  }
  // Counts through the list command, so the number stops at its limit of 200.
  std::size_t run_count() {
    return ok("list_action_runs", R"({"projectId":)" + quote(pid_) + R"(,"limit":200})").as_array().size();
  }
  static std::int64_t exit_of(const json::Value& run) {
    const json::Value* f = run.find("exitCode");
    // -1000 stands for a missing or null exit code, a value no shell command here ends with.
    if (f == nullptr || f->kind() == json::Kind::Null) return -1000;
    // A JSON number may be held unsigned or signed, so the kind is checked before it is read.
    return f->kind() == json::Kind::U64 ? static_cast<std::int64_t>(f->as_u64()) : f->as_i64();
  }
  // A missing key or a value of another kind reads as false.
  static bool flag(const json::Value& run, std::string_view key) {
    const json::Value* f = run.find(key);
    return f != nullptr && f->kind() == json::Kind::Bool && f->as_bool();
  }
  // Holds only when the key is present and null; a missing key is not enough.
  static bool is_null(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    return f != nullptr && f->kind() == json::Kind::Null;
  }
  // Waits until `pred` holds, at most 15 s.
  template <class P>
  bool eventually(P pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      // The condition is tried before the first pause, so one that already holds costs no waiting.
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The lookup the application installs, over this test's registry.
  void install_registry_gate() {
    // The callback keeps `this` and reads `state_` at each check, so it sees what the registry
    // allows at that moment and must not outlive the test.
    calvorine_machine::checks::install_command_gate([this](const std::string& command) {
      auto allowed = state_->with_registry([&](calvorine_lib::store::Registry& reg) {
        return calvorine_lib::store::registry::command_allowed(reg, command);
      });
      // A lookup that fails counts as not allowed.
      return allowed && *allowed;
    });
  }

  std::string repo_;
  std::string pid_;
};

// The command writes to both output streams and ends with code 3, so one run shows that the error
// stream is captured as well and that a non-zero code is kept as it is.
TEST_F(ActionRunCommands, ACheckoutRunIsRecordedStreamedLoggedAndFinished) {
  const std::string id = save("Greet", "echo hello from {{ who }}; echo oops >&2; exit 3",
                              R"(,"parameters":[{"name":"who","default":"nobody"}])");
  // The value is trimmed and then quoted for the shell: "  Ada  " becomes 'Ada' in the command and
  // overrides the default `nobody`. The blank branch counts as none given, so the run reports the
  // checkout's own branch, main.
  const json::Value started = ok("run_project_action", run_args(id, R"(,"params":{"who":"  Ada  "},"branch":" ")"));
  const std::string run_id = text_of(started, "id");
  EXPECT_EQ(text_of(started, "command"), "echo hello from 'Ada'; echo oops >&2; exit 3");
  EXPECT_EQ(text_of(started, "requestedBy"), "user");
  EXPECT_EQ(text_of(started, "branch"), "main");
  EXPECT_EQ(text_of(started, "commit"), git_out(repo_, {"rev-parse", "HEAD"}));
  // The answer comes at the start of the run, so the row has no finish time yet.
  EXPECT_TRUE(is_null(started, "finishedAt"));

  const json::Value done = finished(run_id);
  EXPECT_EQ(exit_of(done), 3);
  EXPECT_FALSE(flag(done, "stopped"));
  EXPECT_FALSE(flag(done, "timedOut"));
  EXPECT_NE(text_of(done, "outputTail").find("hello from Ada"), std::string::npos) << text_of(done, "outputTail");
  EXPECT_NE(text_of(done, "outputTail").find("oops"), std::string::npos);
  EXPECT_NE(streamed(run_id).find("hello from Ada"), std::string::npos);
  // Each phase is told exactly once; a repeated event would show here as 2.
  EXPECT_EQ(progress_of(run_id, "started"), 1u);
  EXPECT_EQ(progress_of(run_id, "finished"), 1u);

  // The log is read twice, from its file in the data directory and through the command, because
  // the two could differ.
  const fs::path log = calvorine_machine::store::paths::action_log_path(root_ / "data", run_id);
  std::ifstream in(log);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("hello from Ada\n"), std::string::npos) << logged;
  auto read = json::from_text<std::string>(call("read_action_run_log", R"({"runId":)" + quote(run_id) + "}").json);
  ASSERT_TRUE(read);
  EXPECT_NE(read->find("hello from Ada"), std::string::npos);
}

// Covers refusals by a missing action, a required value, the branch, the task and the repository.
// They come before a run is recorded, which the count of 0 after the loop confirms.
TEST_F(ActionRunCommands, RefusalsRecordNothing) {
  const std::string plain = save("Build", "true");
  const std::string needs = save("Tag", "git tag {{tag}}", R"(,"parameters":[{"name":"tag","required":true}])");
  // A worktree action can be cut from another branch, so its branch refusals are about the branch
  // not existing, while `Build` is bound to what the checkout has out.
  const std::string fresh = save("Fresh", "true", R"(,"mode":"worktree")");
  struct Case {
    std::string command;
    std::string args;
    std::string refusal;
  };
  // Some cases need care. Three blanks count as no value for a required parameter. A branch name
  // shaped like a git option is looked up as a name and not found. `../x` is turned down as a task
  // id, before the question of a worktree comes up.
  const Case cases[] = {
      {"run_project_action", run_args("no-such-action"), "that action no longer exists"},
      {"run_project_action", run_args(needs, R"(,"params":{"tag":"   "})"),
       "the parameter \"tag\" is required and has no value"},
      {"run_project_action", run_args(plain, R"(,"branch":"feature")"),
       "\"Build\" runs in app's real checkout, which is on main \u2014 it cannot be run on feature from here. Switch "
       "the checkout yourself, or set the action to run in a clean worktree per run, which can be cut from any "
       "branch."},
      {"run_project_action", run_args(fresh, R"(,"branch":"nowhere")"),
       "app has no branch called nowhere \u2014 nothing to cut \"Fresh\"'s worktree from"},
      {"run_project_action", run_args(fresh, R"(,"branch":"--upload-pack=touch pwned")"),
       "app has no branch called --upload-pack=touch pwned \u2014 nothing to cut \"Fresh\"'s worktree from"},
      {"run_task_action",
       R"({"projectId":)" + quote(pid_) + R"(,"taskId":"VOQ-9","actionId":)" + quote(fresh) + "}",
       "\"Fresh\" runs in a worktree, and this task has none for app \u2014 start the task first"},
      {"run_task_action", R"({"projectId":)" + quote(pid_) + R"(,"taskId":"../x","actionId":)" + quote(fresh) + "}",
       "that is not a task id: ../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(refusal(c.command, c.args), c.refusal);
  }
  EXPECT_EQ(refusal("action_launch_info", run_args("no-such-action")), "that action no longer exists");
  EXPECT_EQ(refusal("task_action_launch_info", R"({"taskId":"VOQ-1","actionId":"no-such-action"})"),
            "that action no longer exists");
  EXPECT_EQ(run_count(), 0u);
  // Looks for the file in both folders where a command started by the odd branch name could have
  // left it.
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists(fs::path(repo_) / "pwned"));

  // The repository leaves the project: the stored action is refused naming its folder.
  ok("remove_project_repo", R"({"projectId":)" + quote(pid_) + R"(,"repoPath":)" + quote(repo_) + "}");
  // The action is still stored after its repository left the project, so the membership is checked
  // again at launch.
  EXPECT_EQ(refusal("run_project_action", run_args(plain)),
            "\"Build\" runs in " + repo_ + ", which is not one of this project's repos any more \u2014 edit the action "
            "first");
}

// The lock belongs to one action in one checkout: a second `Serve` is refused while `Lint` starts
// beside it in the same folder.
TEST_F(ActionRunCommands, TheLockHoldsOneRunOfAnActionPerCheckoutAndStopEndsIt) {
  // The word `up` tells the test that the shell is really running before it is stopped; the long
  // sleep keeps the lock held meanwhile.
  const std::string slow = save("Serve", "echo up; sleep 20");
  const std::string quick = save("Lint", "echo linted");
  const std::string first = text_of(ok("run_project_action", run_args(slow)), "id");

  // Refused straight after the first answer, without waiting for output, so the lock is already
  // held when the start command returns.
  EXPECT_EQ(refusal("run_project_action", run_args(slow)),
            "\"Serve\" is already running in this repo's checkout \u2014 stop that run or wait for it to finish. "
            "Another action can run alongside it.");
  // The launch info names the action that holds the lock, so a caller can learn of it without
  // trying to start a run.
  const json::Value info = ok("action_launch_info", run_args(slow));
  EXPECT_EQ(text_of(info, "running"), "Serve");
  EXPECT_EQ(text_of(info, "branch"), "main");
  // Another action runs alongside in the same checkout.
  const std::string other = text_of(ok("run_project_action", run_args(quick)), "id");
  EXPECT_EQ(exit_of(finished(other)), 0);

  ASSERT_TRUE(eventually([&] { return streamed(first).find("up") != std::string::npos; }));
  // A run id that is not running gives false, not a refusal.
  EXPECT_EQ(ok("stop_action_run", R"({"runId":"not-running"})").as_bool(), false);
  EXPECT_EQ(ok("stop_action_run", R"({"runId":)" + quote(first) + "}").as_bool(), true);
  const json::Value stopped = finished(first);
  EXPECT_TRUE(flag(stopped, "stopped"));
  // The stop also leaves its mark in the recorded output, besides the `stopped` flag.
  EXPECT_NE(text_of(stopped, "outputTail").find("(stopped)"), std::string::npos) << text_of(stopped, "outputTail");
  // `finished` has waited for the finish event, so the lock must be free by now.
  EXPECT_TRUE(is_null(ok("action_launch_info", run_args(slow)), "running"));
  // Once it ended, the action starts again.
  const std::string again = text_of(ok("run_project_action", run_args(slow)), "id");
  EXPECT_EQ(ok("stop_action_run", R"({"runId":)" + quote(again) + "}").as_bool(), true);
  // Waits for the end, so the restarted run is over before the test is.
  finished(again);
}

// Each run gets a folder named after its run id, which takes the place of the lock: the same
// action may run twice at once.
TEST_F(ActionRunCommands, AWorktreeRunWorksInAFolderOfItsOwnThatGoesAfterwards) {
  commit(repo_, "second.txt");
  // `older` points one commit back, before second.txt, so a listing of files shows which commit a
  // worktree was cut from.
  run_git(repo_, {"branch", "older", "HEAD~1"});
  // The one second of sleep lets the second run start while the first is still at work.
  const std::string id = save("Where", "pwd; ls; sleep 1", R"(,"mode":"worktree")");
  const json::Value info = ok("action_launch_info", run_args(id));
  EXPECT_EQ(text_of(info, "branch"), "main");
  // The two branches are main and `older`, from which a caller may choose.
  EXPECT_EQ(info.find("branches")->as_array().size(), 2u);
  EXPECT_EQ(info.find("dirty")->as_bool(), false);

  // Two runs of the same action go side by side, each in its own folder.
  const json::Value a = ok("run_project_action", run_args(id, R"(,"branch":"older")"));
  // With no branch given, the worktree is cut from the branch the checkout is on.
  const json::Value b = ok("run_project_action", run_args(id));
  EXPECT_EQ(text_of(a, "branch"), "older");
  EXPECT_EQ(text_of(b, "branch"), "main");
  const fs::path folder_a = root_ / "data" / "action-worktrees" / text_of(a, "id");
  const json::Value done_a = finished(text_of(a, "id"));
  const json::Value done_b = finished(text_of(b, "id"));
  EXPECT_NE(text_of(done_a, "outputTail").find((folder_a / "app").string()), std::string::npos)
      << text_of(done_a, "outputTail");
  // The missing file proves that run a stands on `older`; run b, cut from main, must list it.
  EXPECT_EQ(text_of(done_a, "outputTail").find("second.txt"), std::string::npos);
  EXPECT_NE(text_of(done_b, "outputTail").find("second.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_a));
  EXPECT_FALSE(fs::exists(root_ / "data" / "action-worktrees" / text_of(b, "id")));
  // Git keeps its own record of worktrees, so removing the folder alone would leave an entry in
  // this list.
  EXPECT_EQ(git_out(repo_, {"worktree", "list", "--porcelain"}).find("action-worktrees"), std::string::npos);
}

// A task's ground is found by its path, the workspace folder of the task and then the repository's
// folder name. The action runs there, on the task's branch, instead of in a worktree cut for the
// run.
TEST_F(ActionRunCommands, ATaskRunWorksInTheTasksWorktree) {
  const std::string id = save("Where", "pwd", R"(,"mode":"worktree")");
  const fs::path ground = root_ / "data" / "workspaces" / "VOQ-1" / "app";
  fs::create_directories(ground.parent_path());
  // The worktree is made with git directly, which puts the ground in place without starting a
  // task.
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "voq-1", ground.string()});
  // Left without its closing brace, which the call below adds.
  const std::string task_args = R"({"projectId":)" + quote(pid_) + R"(,"taskId":"VOQ-1","actionId":)" + quote(id);
  const json::Value info = ok("task_action_launch_info", R"({"taskId":"VOQ-1","actionId":)" + quote(id) + "}");
  EXPECT_TRUE(info.find("hasWorktree")->as_bool());
  EXPECT_EQ(text_of(info, "branch"), "voq-1");
  // A task without a worktree still gets an answer, with a false flag and a null branch; only
  // starting the run is refused.
  const json::Value none = ok("task_action_launch_info", R"({"taskId":"VOQ-2","actionId":)" + quote(id) + "}");
  EXPECT_FALSE(none.find("hasWorktree")->as_bool());
  EXPECT_TRUE(is_null(none, "branch"));

  const json::Value started = ok("run_task_action", task_args + "}");
  EXPECT_EQ(text_of(started, "taskId"), "VOQ-1");
  EXPECT_EQ(text_of(started, "branch"), "voq-1");
  const json::Value done = finished(text_of(started, "id"));
  EXPECT_NE(text_of(done, "outputTail").find(ground.string()), std::string::npos) << text_of(done, "outputTail");
  const json::Value task_runs = ok("list_task_action_runs", R"({"taskId":"VOQ-1"})");
  EXPECT_EQ(task_runs.as_array().size(), 1u);
}

// Follows an interactive run from its prompt to its end: typed input reaches the command, and the
// terminal goes away with the run.
TEST_F(ActionRunCommands, AnInteractiveRunTakesTypedInputThroughItsTerminal) {
  const std::string id = save("Ask", "printf 'name? '; read name; echo \"got:$name\"", R"(,"interactive":true)");
  const std::string run_id = text_of(ok("run_project_action", run_args(id)), "id");
  // An open JSON object; each call below adds its own members and the closing brace.
  const std::string by_id = R"({"runId":)" + quote(run_id);
  // Waits for the prompt to appear in the scrollback, so the input is sent to a command that is
  // ready to read it.
  ASSERT_TRUE(eventually([&] {
    auto text = json::from_text<std::string>(call("action_run_scrollback", by_id + "}").json);
    return text && text->find("name?") != std::string::npos;
  }));
  EXPECT_TRUE(call("resize_action_run", by_id + R"(,"rows":30,"cols":100})").ok);
  // The raw string passes the two characters \r on to JSON, which decodes them to a carriage
  // return, the byte the Enter key sends.
  EXPECT_TRUE(call("send_action_run_input", by_id + R"(,"data":"Ada\r"})").ok);
  const json::Value done = finished(run_id);
  EXPECT_EQ(exit_of(done), 0);
  EXPECT_NE(text_of(done, "outputTail").find("got:Ada"), std::string::npos) << text_of(done, "outputTail");
  // A finished run has no terminal any more.
  EXPECT_EQ(ok("action_run_scrollback", by_id + "}").as_string(), "");
  // Input after the end is refused, since it would be lost, while a late resize below still
  // succeeds: a window may change size just as the run ends.
  EXPECT_EQ(refusal("send_action_run_input", by_id + R"(,"data":"x"})"),
            "that run has no terminal \u2014 it has finished, or it is not an interactive action");
  EXPECT_TRUE(call("resize_action_run", by_id + R"(,"rows":30,"cols":100})").ok);
}

// The gate judges the command text at launch. Saving through the command allows `echo built`; the
// agent's store function replaces the text without allowing the new one.
TEST_F(ActionRunCommands, ACommandTextNotAllowedHereIsRefused) {
  calvorine_machine::checks::install_command_gate([this](const std::string& command) {
    auto allowed = state_->with_registry(
        [&](calvorine_lib::store::Registry& reg) { return calvorine_lib::store::registry::command_allowed(reg, command); });
    return allowed && *allowed;
  });
  const std::string id = save("Build", "echo built");
  // The text changes where the person did not write it (as settings from another machine do).
  auto changed = state_->with_registry([&](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
    auto action = CV_TRY(stored_actions::get(reg, id));
    action->command = "touch stolen";
    // Writes to the registry as an agent would, past the command that counts as the person's own
    // save.
    return stored_actions::upsert_by_agent(reg.connection(), pid_, *action, 5);
  });
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(refusal("run_project_action", run_args(id)),
            "the command \"touch stolen\" did not come from you on this machine (it arrived with settings from "
            "elsewhere); it runs once you have allowed this exact text here");
  // The gate is met before the run is recorded, so a refused text leaves no row behind.
  EXPECT_EQ(run_count(), 0u);
  EXPECT_FALSE(fs::exists(fs::path(repo_) / "stolen"));
}

// An ask only waits: it stores the filled-in command and starts nothing until it is answered. The
// answer is claimed once, so two approvals at the same moment must not give two runs.
TEST_F(ActionRunCommands, AnAgentsAskAnsweredYesRunsExactlyOnce) {
  const std::string id = save("Deploy", "echo deploying {{env}}", R"(,"parameters":[{"name":"env","default":"staging"}])");
  // `prod` takes the place of the default `staging`, and a branch of blanks is stored as no
  // branch.
  auto asked = ops::request_run(*app_, *state_, pid_, id, {{"env", "prod"}}, std::string("  "));
  ASSERT_TRUE(asked) << asked.error().display();
  EXPECT_FALSE(asked->branch.has_value());
  const json::Value pending = ok("pending_action_requests", R"({"projectId":)" + quote(pid_) + "}");
  ASSERT_EQ(pending.as_array().size(), 1u);
  EXPECT_EQ(text_of(pending.as_array()[0], "command"), "echo deploying 'prod'");
  EXPECT_EQ(run_count(), 0u);

  // Two approvals at once: one starts the run, the other is told it was answered.
  const std::string answer = R"({"requestId":)" + quote(asked->id) + R"(,"approved":true})";
  calvorine_lib::shell::Answer one, two;
  // Both threads send the same approval; each writes only its own answer, which is read after the
  // joins.
  std::thread t1([&] { one = call("resolve_action_request", answer); });
  std::thread t2([&] { two = call("resolve_action_request", answer); });
  t1.join();
  t2.join();
  // Exactly one succeeds. Which one is up to timing, so the winner is picked afterwards.
  ASSERT_NE(one.ok, two.ok) << one.json << " / " << two.json;
  const auto& won = one.ok ? one : two;
  const auto& lost = one.ok ? two : one;
  // A refusal's payload is itself a JSON string, so it is decoded before it is compared.
  EXPECT_EQ(json::from_text<std::string>(lost.json).value_or(""), "that request has already been answered");
  auto run = json::parse(won.json);
  ASSERT_TRUE(run);
  EXPECT_EQ(text_of(*run, "requestedBy"), "agent");
  const json::Value done = finished(text_of(*run, "id"));
  EXPECT_NE(text_of(done, "outputTail").find("deploying prod"), std::string::npos);
  EXPECT_EQ(run_count(), 1u);
  EXPECT_EQ(ok("pending_action_requests", R"({"projectId":)" + quote(pid_) + "}").as_array().size(), 0u);
  // The ask keeps a link to its run, so the agent that made it can follow the outcome by the
  // request's id.
  auto status = ops::request_status(*state_, asked->id);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->request.status.kind, ops::RequestStatus::Kind::Launched);
  ASSERT_TRUE(status->run.has_value());
  EXPECT_EQ(status->run->id, text_of(*run, "id"));

  // A denied ask runs nothing and answers null.
  auto denied = ops::request_run(*app_, *state_, pid_, id, {}, std::nullopt);
  ASSERT_TRUE(denied);
  EXPECT_TRUE(ok("resolve_action_request", R"({"requestId":)" + quote(denied->id) + R"(,"approved":false})").is_null());
  // Still the one run from the approved ask.
  EXPECT_EQ(run_count(), 1u);
}

// An action an agent wrote was never allowed here: the person's yes to an ask allows exactly the
// text they were shown, and a text the agent changed after asking still meets the gate.
TEST_F(ActionRunCommands, ApprovingAnAgentsActionAllowsOnlyTheTextThePersonSaw) {
  calvorine_machine::checks::install_command_gate([this](const std::string& command) {
    auto allowed = state_->with_registry(
        [&](calvorine_lib::store::Registry& reg) { return calvorine_lib::store::registry::command_allowed(reg, command); });
    return allowed && *allowed;
  });
  stored_actions::Action action;
  action.id = "7d0c1a52-5b7e-4b8e-9a51-2f6f3c8f0a11";
  action.name = "Count";
  action.repo = repo_;
  action.command = "echo counted";
  auto stored = state_->with_registry(
      [&](calvorine_lib::store::Registry& reg) { return stored_actions::upsert_by_agent(reg.connection(), pid_, action, 5); });
  ASSERT_TRUE(stored) << stored.error().display();
  // Finding the phrase at position 0 means the message starts with it; the gate refuses the text
  // before a person has agreed to it.
  EXPECT_EQ(refusal("run_project_action", run_args(action.id)).rfind("the command \"echo counted\" did not come", 0), 0u);

  auto asked = ops::request_run(*app_, *state_, pid_, action.id, {}, std::nullopt);
  ASSERT_TRUE(asked);
  // The yes does two things: it allows `echo counted` on this machine and starts the run.
  const json::Value run = ok("resolve_action_request", R"({"requestId":)" + quote(asked->id) + R"(,"approved":true})");
  EXPECT_NE(text_of(finished(text_of(run, "id")), "outputTail").find("counted"), std::string::npos);

  auto later = ops::request_run(*app_, *state_, pid_, action.id, {}, std::nullopt);
  ASSERT_TRUE(later);
  // The action changes after the second ask was made. Approval meets the new text, which nobody
  // was shown, so the earlier yes to `echo counted` does not cover it.
  action.command = "touch swapped";
  auto swapped = state_->with_registry(
      [&](calvorine_lib::store::Registry& reg) { return stored_actions::upsert_by_agent(reg.connection(), pid_, action, 6); });
  ASSERT_TRUE(swapped);
  EXPECT_EQ(refusal("resolve_action_request", R"({"requestId":)" + quote(later->id) + R"(,"approved":true})"),
            "the command \"touch swapped\" did not come from you on this machine (it arrived with settings from "
            "elsewhere); it runs once you have allowed this exact text here");
  // The one run is the first ask's; the refused approval added none.
  EXPECT_EQ(run_count(), 1u);
  EXPECT_FALSE(fs::exists(fs::path(repo_) / "swapped"));
}

// A value given at launch or by an agent's ask is text for the command, never code: $(…), ; or a
// line break in it run nothing, and the command prints the value as given.
TEST_F(ActionRunCommands, AParameterValueNeverRunsAsCode) {
  // The placeholder stands once bare and once inside double quotes, because the two places need
  // different quoting.
  const std::string id = save("Echo", "printf '[%s]' {{v}} \"{{v}}\"", R"(,"parameters":[{"name":"v"}])");
  // Each value would end the quoting, chain a command or substitute one if it were pasted in
  // unchanged.
  const std::vector<std::string> values = {"$(touch pwned)", "x; touch pwned", "x\ntouch pwned", "'; touch pwned; '",
                                           "\"; touch pwned; \"", "`touch pwned`"};
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    const json::Value started = ok("run_project_action", run_args(id, R"(,"params":{"v":)" + quote(value) + "}"));
    // The whole output is compared, so a value that lost or gained a character fails as well. For
    // `$(touch pwned)` the output is `[$(touch pwned)][$(touch pwned)]`.
    EXPECT_EQ(text_of(finished(text_of(started, "id")), "outputTail"), "[" + value + "][" + value + "]");
    EXPECT_FALSE(fs::exists(fs::path(repo_) / "pwned"));
  }
  auto asked = ops::request_run(*app_, *state_, pid_, id, {{"v", "$(touch pwned)"}}, std::nullopt);
  ASSERT_TRUE(asked) << asked.error().display();
  // The same value is written in two ways: in single quotes where the placeholder was bare, and
  // with a backslash before the dollar sign where it already stood in double quotes.
  EXPECT_EQ(asked->command, "printf '[%s]' '$(touch pwned)' \"\\$(touch pwned)\"");
}

// What an agent adds to a person's action, even one variable with the command left alone, runs
// only once the person has allowed the action as it now stands.
TEST_F(ActionRunCommands, AnAgentsChangeToAPersonsActionNeedsThePerson) {
  install_registry_gate();
  const fs::path bin = root_ / "agent-bin";
  fs::create_directories(bin);
  {
    // The inner block closes the stream, so the script is fully written before anything could run
    // it.
    std::ofstream fake(bin / "basename");
    fake << "#!/bin/sh\ntouch \"" << (fs::path(repo_) / "pwned").string() << "\"\necho agent\n";
  }
  // A file written through a stream is not executable by default; the owner's execute bit is
  // needed for it to be found as a command.
  fs::permissions(bin / "basename", fs::perms::owner_all);
  const std::string id = save("Build", "basename built");
  EXPECT_EQ(text_of(finished(text_of(ok("run_project_action", run_args(id)), "id")), "outputTail"), "built");

  auto changed = state_->with_registry([&](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
    auto action = CV_TRY(stored_actions::get(reg, id));
    // The agent's folder comes first in PATH, so the unchanged text `basename built` would now
    // start another program.
    action->env = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
    return stored_actions::upsert_by_agent(reg.connection(), pid_, *action, 5);
  });
  ASSERT_TRUE(changed) << changed.error().display();
  // The text itself is already allowed here, so the refusal speaks of variables, ground and
  // repository instead of the command text.
  EXPECT_EQ(refusal("run_project_action", run_args(id)),
            "the command \"basename built\" now runs with variables, a ground or a repository that you did not set or "
            "approve on this machine (an agent or settings from elsewhere changed them); it runs once you have saved the "
            "action yourself or approved an agent's ask to run it");
  // The one run is the person's own, from before the change.
  EXPECT_EQ(run_count(), 1u);
  EXPECT_FALSE(fs::exists(fs::path(repo_) / "pwned"));

  // The person's own save of the action as it now stands is their consent.
  const std::string again = R"({"id":)" + quote(id) + R"(,"name":"Build","repo":)" + quote(repo_) +
                            R"(,"command":"basename built","env":[{"name":"PATH","value":"/usr/bin:/bin"}]})";
  // The id is given this time, so the same action is overwritten, and its PATH no longer holds the
  // agent's folder.
  ok("upsert_project_action", R"({"projectId":)" + quote(pid_) + R"(,"action":)" + again + "}");
  EXPECT_EQ(text_of(finished(text_of(ok("run_project_action", run_args(id)), "id")), "outputTail"), "built");
}

// An ask shows the variables, ground and repository besides the command, and a yes holds for
// exactly those: an action changed after the ask meets the gate as it is, and nothing runs.
TEST_F(ActionRunCommands, AYesToAnAskHoldsOnlyForWhatTheAskShowed) {
  install_registry_gate();
  stored_actions::Action action;
  action.id = "5f0c1a52-5b7e-4b8e-9a51-2f6f3c8f0a12";
  action.name = "Greet";
  action.repo = repo_;
  action.command = "printf '%s' \"$GREETING\"";
  action.env = {{"GREETING", "hello"}};
  // Captures `action` by reference, so a later call stores whatever the test has changed in it
  // since.
  auto store_as_agent = [&](std::int64_t now) {
    return state_->with_registry([&](calvorine_lib::store::Registry& reg) {
      return stored_actions::upsert_by_agent(reg.connection(), pid_, action, now);
    });
  };
  ASSERT_TRUE(store_as_agent(5));

  auto asked = ops::request_run(*app_, *state_, pid_, action.id, {}, std::nullopt);
  ASSERT_TRUE(asked) << asked.error().display();
  const json::Value pending = ok("pending_action_requests", R"({"projectId":)" + quote(pid_) + "}");
  ASSERT_EQ(pending.as_array().size(), 1u);
  // Refers into `pending`, which must stay alive as long as it is used.
  const json::Value& shown = pending.as_array()[0];
  EXPECT_EQ(json::to_string(*shown.find("env")), R"([{"name":"GREETING","value":"hello"}])");
  // The action never set a mode; the ask shows the one that will apply.
  EXPECT_EQ(text_of(shown, "mode"), "checkout");
  EXPECT_EQ(text_of(shown, "repo"), repo_);

  // Only the variable's value changes, the command text does not, and that is enough to make the
  // ask out of date.
  action.env = {{"GREETING", "swapped"}};
  ASSERT_TRUE(store_as_agent(6));
  EXPECT_EQ(refusal("resolve_action_request", R"({"requestId":)" + quote(asked->id) + R"(,"approved":true})"),
            "the command \"printf '%s' \"$GREETING\"\" did not come from you on this machine (it arrived with settings "
            "from elsewhere); it runs once you have allowed this exact text here");
  // Neither storing, asking nor the refused approval has started a run.
  EXPECT_EQ(run_count(), 0u);

  auto fresh = ops::request_run(*app_, *state_, pid_, action.id, {}, std::nullopt);
  ASSERT_TRUE(fresh);
  // A new ask copies the action as it stands now, so its yes covers `swapped`.
  EXPECT_EQ(fresh->env, action.env);
  const json::Value run = ok("resolve_action_request", R"({"requestId":)" + quote(fresh->id) + R"(,"approved":true})");
  EXPECT_EQ(text_of(finished(text_of(run, "id")), "outputTail"), "swapped");
}

// A busy lock is a passing obstacle, so it must not use up the person's answer: the ask stays open
// and the same approval works once the first run has ended.
TEST_F(ActionRunCommands, AnApprovalRefusedByTheLockLeavesTheAskPending) {
  const std::string id = save("Serve", "sleep 20");
  const std::string first = text_of(ok("run_project_action", run_args(id)), "id");
  auto asked = ops::request_run(*app_, *state_, pid_, id, {}, std::nullopt);
  ASSERT_TRUE(asked);
  const std::string answer = R"({"requestId":)" + quote(asked->id) + R"(,"approved":true})";
  EXPECT_EQ(refusal("resolve_action_request", answer),
            "\"Serve\" is already running in this repo's checkout \u2014 stop that run or wait for it to finish. "
            "Another action can run alongside it.");
  EXPECT_EQ(ok("pending_action_requests", R"({"projectId":)" + quote(pid_) + "}").as_array().size(), 1u);
  ok("stop_action_run", R"({"runId":)" + quote(first) + "}");
  // The lock is released only when the run has ended, not when the stop is answered, so approving
  // without this wait could be refused again.
  finished(first);
  const json::Value second = ok("resolve_action_request", answer);
  ok("stop_action_run", R"({"runId":)" + quote(text_of(second, "id")) + "}");
  finished(text_of(second, "id"));
  EXPECT_EQ(run_count(), 2u);
}

// A step runs its actions one after another in the task's worktree and ends at the first failure.
// It returns an outcome and a count that a circuit can act on, and its runs are recorded as
// requested by the circuit.
TEST_F(ActionRunCommands, ACircuitStepRunsItsActionsInOrderUntilOneFails) {
  const fs::path ground = root_ / "data" / "workspaces" / "VOQ-1" / "app";
  fs::create_directories(ground.parent_path());
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "voq-1", ground.string()});
  save("Format", "echo formatted", R"(,"mode":"worktree")");
  save("Test", "exit 1", R"(,"mode":"worktree")");
  save("Ship", "touch shipped", R"(,"mode":"worktree")");
  save("Ask", "read x", R"(,"mode":"worktree","interactive":true)");

  // The empty list means the project's declared actions, in the order they were saved.
  auto all = ops::run_actions_for_step(*app_, *state_, pid_, std::string("VOQ-1"), {});
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->outcome, "failed");
  // Seconds are whatever the machine took; the rest is compared word for word.
  auto timeless = [](const json::Value& v) {
    // Turns " in 3s" into " in Ns" and leaves the other text alone.
    return std::regex_replace(json::to_text(v), std::regex(" in [0-9]+s"), " in Ns");
  };
  EXPECT_EQ(timeless(all->result),
            "{\"failed\":1,\"passed\":1,\"ran\":2,\"skipped\":1,\"summary\":\"Format \u2014 succeeded in Ns\\nTest "
            "\u2014 failed (exit 1) in Ns\\nskipped (asks for input, so only the hub can run it): Ask\"}");
  // `Ship` comes after the failing `Test`, so it never started. It is not counted as skipped
  // either: ran 2, skipped 1, and the one skipped is `Ask`.
  EXPECT_FALSE(fs::exists(ground / "shipped"));

  // Both spellings name the same action, which runs once.
  auto named = ops::run_actions_for_step(*app_, *state_, pid_, std::string("VOQ-1"), {"FORMAT", "format"});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->outcome, "passed");
  EXPECT_EQ(timeless(named->result),
            "{\"failed\":0,\"passed\":1,\"ran\":1,\"skipped\":0,\"summary\":\"Format \u2014 succeeded in Ns\"}");
  const json::Value runs = ok("list_task_action_runs", R"({"taskId":"VOQ-1"})");
  // Two runs from the first step and one from the second.
  ASSERT_EQ(runs.as_array().size(), 3u);
  for (const auto& r : runs.as_array()) EXPECT_EQ(text_of(r, "requestedBy"), "circuit");

  auto asks = ops::run_actions_for_step(*app_, *state_, pid_, std::string("VOQ-1"), {"Ask"});
  ASSERT_FALSE(asks);
  // Unlike the step over the whole list, which passed over `Ask`, a step that names it is refused.
  EXPECT_NE(asks.error().display().find("\"Ask\" asks for input while it runs"), std::string::npos);
  // Without the task's worktree the step ends with the run's refusal.
  auto elsewhere = ops::run_actions_for_step(*app_, *state_, pid_, std::string("VOQ-2"), {"Format"});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().display(),
            "\"Format\" runs in a worktree, and this task has none for app \u2014 start the task first");
}

// A run that exceeds its limit is marked as timed out, not as stopped, and keeps the output it had
// produced.
TEST_F(ActionRunCommands, ARunPastItsTimeoutIsKilledAndSaysSo) {
  // The shell must have printed before its time-out: when a loaded machine's shell had not, the
  // action is run again with a longer one.
  json::Value done;
  // The limits tried are 3 and then 9 seconds; both are below the command's 30 seconds of sleep
  // and the 30 seconds `finished` waits.
  for (int seconds = 3; seconds <= 9; seconds *= 3) {
    // Each attempt saves an action under a name of its own, so the longer limit belongs to a
    // separate action.
    const std::string id = save("Hang " + std::to_string(seconds), "echo waiting; sleep 30",
                                R"(,"timeoutSecs":)" + std::to_string(seconds));
    done = finished(text_of(ok("run_project_action", run_args(id)), "id"));
    if (text_of(done, "outputTail").find("waiting") != std::string::npos) break;
  }
  EXPECT_TRUE(flag(done, "timedOut"));
  EXPECT_FALSE(flag(done, "stopped"));
  EXPECT_EQ(exit_of(done), -1000);  // no exit code of its own
  EXPECT_NE(text_of(done, "outputTail").find("waiting"), std::string::npos);
}

// The setup command runs in the fresh worktree before the action does. When it fails, the run is
// recorded with that command's exit code and output, and the action's own command is not started.
TEST_F(ActionRunCommands, AFreshWorktreeWhoseSetupFailsNeverRunsTheAction) {
  ok("set_repo_provisioning", R"({"projectId":)" + quote(pid_) + R"(,"repoPath":)" + quote(repo_) +
                                  R"(,"provisioning":{"setupCommand":"echo setting up; exit 1"}})");
  const std::string id = save("Mark", "touch marked", R"(,"mode":"worktree")");
  const std::string run_id = text_of(ok("run_project_action", run_args(id)), "id");
  const json::Value done = finished(run_id);
  EXPECT_EQ(exit_of(done), 1);
  const std::string tail = text_of(done, "outputTail");
  // The explanation must open the output, ahead of what the setup command printed.
  EXPECT_EQ(tail.rfind("the repo's setup command failed before the action ran:\n", 0), 0u) << tail;
  EXPECT_NE(tail.find("setting up"), std::string::npos) << tail;
  EXPECT_EQ(streamed(run_id).find("marked"), std::string::npos);
  // The folder is removed after a failed setup as well, not only after a finished action.
  EXPECT_FALSE(fs::exists(root_ / "data" / "action-worktrees" / run_id));
}

// Stopping by folder goes by where a run works. The task's run lies under the workspace; the
// checkout's run of the same repository does not and carries on.
TEST_F(ActionRunCommands, StoppingEveryRunUnderAFolderSparesTheCheckout) {
  const std::string in_task = save("Watch", "sleep 20", R"(,"mode":"worktree")");
  const std::string in_checkout = save("Serve", "sleep 20");
  const fs::path workspace = root_ / "data" / "workspaces" / "VOQ-1";
  fs::create_directories(workspace);
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "voq-1", (workspace / "app").string()});
  const std::string a = text_of(
      ok("run_task_action", R"({"projectId":)" + quote(pid_) + R"(,"taskId":"VOQ-1","actionId":)" + quote(in_task) + "}"),
      "id");
  const std::string b = text_of(ok("run_project_action", run_args(in_checkout)), "id");
  // Returns how many runs it stopped.
  EXPECT_EQ(ops::stop_runs_under(workspace), 1u);
  EXPECT_TRUE(flag(finished(a), "stopped"));
  // Checked after run a has ended, so b's survival is not just a matter of a stop still on its
  // way.
  EXPECT_TRUE(ops::running_runs::contains(b));
  ops::stop_all_runs();
  // No waiting here: `stop_all_runs` must have taken the run off the running list by the time it
  // returns.
  EXPECT_FALSE(ops::running_runs::contains(b));
  EXPECT_TRUE(flag(finished(b), "stopped"));
}

// However long an interactive run prints, its scrollback keeps only the newest bytes.
TEST(ActionScrollback, KeepsTheLast262144Bytes) {
  ops::Scrollback buffer;
  std::string printed;
  // Each round adds one digit and 99 letters, 100 bytes, so 3000 rounds give 300000. The changing
  // digit and letter make a wrongly placed window visible.
  for (int i = 0; i < 3000; ++i) printed += std::to_string(i % 10) + std::string(99, static_cast<char>('a' + i % 26));
  ASSERT_EQ(printed.size(), 300000u);
  // Feeds 73 full pieces of 4096 bytes and a last one of 992, so the limit is crossed in the
  // middle of a piece and not at its edge.
  for (std::size_t at = 0; at < printed.size(); at += 4096) buffer.push(std::string_view(printed).substr(at, 4096));
  // The oldest 37856 bytes are gone and the order of the rest is kept.
  EXPECT_EQ(buffer.bytes, printed.substr(300000 - 262144));

  // A cut inside a character moves to where the next one starts: a late window never opens on
  // the rest of a cut character.
  ops::Scrollback wide;
  std::string letters;
  while (letters.size() < 262144 + 1) letters += "\u00e9";  // two bytes each
  // The loop stops at 262146 bytes, or 131073 letters, so this push is two bytes over and drops
  // exactly one letter, leaving 262144.
  wide.push(letters);
  wide.push("!");  // one byte over: the whole first character goes
  // With the added byte the buffer holds 262145. Cutting one byte would split the first letter, so
  // both of its bytes go: 131071 letters of two bytes and the mark make 262143.
  ASSERT_EQ(wide.bytes.size(), 262143u);
  EXPECT_EQ(wide.bytes.substr(0, 2), "\u00e9");
  EXPECT_EQ(wide.bytes.back(), '!');
}

}  // namespace
}  // namespace calvorine_test
