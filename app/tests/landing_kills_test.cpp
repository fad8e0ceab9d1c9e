// The started program against kills and races on a real repository: an undo killed after git set
// the base back is recorded at the next start, two landings into one repository take turns on its
// lock, a circuit's merge killed inside the lock is offered to run again at the next start, and a
// second program on a data folder in use is refused while a killed one's is not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "lib/process.h"
#include "started_program.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using started::Answer;
using started::Program;

class LandingKills : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(started::program_path())) GTEST_SKIP() << "the program is not built next to the tests";
    char pattern[] = "/tmp/calvorine-kills-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    pauses_ = root_ / "pauses";
    fs::create_directories(pauses_);
  }
  void TearDown() override {
    programs_.clear();
    started::end_strays(root_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Program& start(const std::vector<std::string>& extra = {}) {
    const fs::path err = root_ / ("stderr-" + std::to_string(programs_.size()) + ".txt");
    programs_.push_back(started::start(data_, err, extra));
    return *programs_.back();
  }
  std::vector<std::string> pausing(const std::string& points) {
    return {"CALVORINE_PAUSE_DIR=" + pauses_.string(), "CALVORINE_PAUSE_AT=" + points};
  }

  std::string git(const fs::path& dir, std::vector<std::string> args) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"git", "-c", "user.name=T", "-c", "user.email=t@example.com"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.cwd = dir.string();
    auto out = calvorine_lib::process::run(cmd);
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
    std::string s = out && out->success() ? out->out : std::string();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  bool git_ok(const fs::path& dir, std::vector<std::string> args) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"git"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.cwd = dir.string();
    auto out = calvorine_lib::process::run(cmd);
    return out && out->success();
  }
  fs::path repo(const std::string& name) {
    const fs::path dir = root_ / "repos" / name;
    fs::create_directories(dir);
    git(dir, {"init", "--quiet", "--initial-branch=main"});
    std::ofstream(dir / "README.md") << "hello\n";
    git(dir, {"add", "README.md"});
    git(dir, {"commit", "--quiet", "-m", "first"});
    return dir;
  }
  void commit(const fs::path& dir, const std::string& file) {
    std::ofstream(dir / file) << file << "\n";
    git(dir, {"add", file});
    git(dir, {"commit", "--quiet", "-m", file});
  }

  static std::string quote(const std::string& s) { return json::to_text(s); }
  static std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    return f != nullptr && f->is_string() ? f->as_string() : "<none>";
  }
  static std::string ids(const std::string& p, const std::string& t) {
    return R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t) + "}";
  }
  json::Value ok(const Program& program, const std::string& command, const std::string& args) {
    const Answer a = program.call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.body;
    return a.value;
  }
  std::string project(const Program& program, const fs::path& repo_dir) {
    return text_of(ok(program, "create_project",
                      R"({"name":"Kills","key":"KIL","repoPaths":[)" + quote(repo_dir.string()) + "]}"),
                   "id");
  }
  // A task on `branch` whose worktree, where the program keeps it, commits `file`.
  std::string task_with_work(const Program& program, const std::string& p, const fs::path& repo_dir,
                             const std::string& branch, const std::string& file) {
    const std::string t = text_of(ok(program, "create_task", R"({"projectId":)" + quote(p) + R"(,"title":"Work"})"), "id");
    ok(program, "set_task_branch", R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t) + R"(,"branch":)" +
                                       quote(branch) + "}");
    const fs::path wt = data_ / "workspaces" / t / repo_dir.filename();
    git(repo_dir, {"worktree", "add", "--quiet", "-b", branch, wt.string(), "main"});
    commit(wt, file);
    return t;
  }
  // The person's checkout as they left it: on main, nothing changed or staged, no merge open.
  void expect_clean(const fs::path& repo_dir) {
    EXPECT_EQ(git(repo_dir, {"status", "--porcelain"}), "");
    EXPECT_FALSE(git_ok(repo_dir, {"rev-parse", "--verify", "--quiet", "MERGE_HEAD"}));
    EXPECT_EQ(git(repo_dir, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  }

  fs::path root_;
  fs::path data_;
  fs::path pauses_;
  std::vector<std::unique_ptr<Program>> programs_;
};

TEST_F(LandingKills, AnUndoKilledAfterTheBaseMovedIsRecordedAtTheNextStart) {
  const fs::path r = repo("undo");
  Program& first = start(pausing("undo-base-moved"));
  ASSERT_TRUE(first.open()) << first.output();
  const std::string p = project(first, r);
  const std::string t = task_with_work(first, p, r, "feat/undo", "work.txt");
  const std::string before = git(r, {"rev-parse", "main"});

  const json::Value landed = ok(first, "merge_task", ids(p, t));
  ASSERT_NE(landed.find("blocked"), nullptr);
  ASSERT_TRUE(landed.find("blocked")->is_null()) << json::to_text(landed);
  const std::string merged = git(r, {"rev-parse", "main"});
  ASSERT_NE(merged, before);

  // The undo is held once git set main back, before the ledger hears of it, and killed there.
  auto undo = std::async(std::launch::async, [&] { return first.call("undo_merge", ids(p, t)); });
  ASSERT_TRUE(started::wait_until([&] { return !started::arrivals(pauses_, "undo-base-moved").empty(); }))
      << first.output();
  EXPECT_EQ(git(r, {"rev-parse", "main"}), before);
  first.kill_now();
  EXPECT_FALSE(undo.get().ok);

  Program& second = start();
  ASSERT_TRUE(second.open()) << second.output();
  const std::string told = "undo merge: the undo of task " + t + " in " + r.string();
  ASSERT_TRUE(started::wait_until([&] { return second.output().find(told) != std::string::npos; })) << second.output();

  const json::Value after = ok(second, "get_task", ids(p, t));
  EXPECT_EQ(text_of(after, "state"), "in_review") << json::to_text(after);
  ASSERT_NE(after.find("mergeCommits"), nullptr);
  EXPECT_TRUE(after.find("mergeCommits")->as_array().empty()) << json::to_text(after);
  EXPECT_FALSE(git_ok(r, {"merge-base", "--is-ancestor", merged, "main"}));
  // The work is back on its branch, in a rebuilt worktree.
  const fs::path wt = data_ / "workspaces" / t / r.filename();
  EXPECT_TRUE(fs::exists(wt / "work.txt"));
  EXPECT_EQ(git(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "feat/undo");
  const Answer again = second.call("undo_merge", ids(p, t));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value.is_string() ? again.value.as_string() : again.body, "this task has no recorded merge to undo");
  expect_clean(r);
}

TEST_F(LandingKills, TwoMergesIntoOneRepositoryAtOnceTakeTurns) {
  const fs::path r = repo("race");
  // The lock's busy point only marks the wait; it never holds it.
  started::release(pauses_, "base-lock-busy");
  Program& program = start(pausing("merge-checked,merge-locked,base-lock-busy"));
  ASSERT_TRUE(program.open()) << program.output();
  const std::string p = project(program, r);
  const std::string a = task_with_work(program, p, r, "feat/a", "a.txt");
  const std::string b = task_with_work(program, p, r, "feat/b", "b.txt");

  auto first = std::async(std::launch::async, [&] { return program.call("merge_task", ids(p, a)); });
  auto second = std::async(std::launch::async, [&] { return program.call("merge_task", ids(p, b)); });
  // Both past their checks, neither at git yet; then let both go for the lock at once.
  ASSERT_TRUE(started::wait_until([&] { return started::arrivals(pauses_, "merge-checked").size() == 2; }))
      << program.output();
  started::release(pauses_, "merge-checked");
  // One holds the lock (held there) and the other finds it taken.
  ASSERT_TRUE(started::wait_until([&] {
    return started::arrivals(pauses_, "merge-locked").size() == 1 && started::arrivals(pauses_, "base-lock-busy").size() == 1;
  })) << program.output();
  started::release(pauses_, "merge-locked");

  for (auto* answer : {&first, &second}) {
    const Answer got = answer->get();
    ASSERT_TRUE(got.ok) << got.body;
    const json::Value* blocked = got.value.find("blocked");
    ASSERT_NE(blocked, nullptr) << got.body;
    EXPECT_TRUE(blocked->is_null()) << got.body;  // the one that waited lands after the first
  }
  EXPECT_EQ(started::arrivals(pauses_, "merge-locked").size(), 2u);
  EXPECT_EQ(started::arrivals(pauses_, "base-lock-busy").size(), 1u);
  for (const auto& t : {a, b}) EXPECT_EQ(text_of(ok(program, "get_task", ids(p, t)), "state"), "done");
  const std::string landings = git(r, {"log", "--first-parent", "--format=%s", "main"});
  EXPECT_NE(landings.find("Merge feat/a into main"), std::string::npos) << landings;
  EXPECT_NE(landings.find("Merge feat/b into main"), std::string::npos) << landings;
  EXPECT_EQ(git(r, {"ls-tree", "--name-only", "main"}), "README.md\na.txt\nb.txt");
  expect_clean(r);
}

// The standard circuit's merge, approved by the person, is killed while it holds the repository's
// lock and before git has merged anything. The next start ends that merge as cut short, and the
// run asks to run it again rather than to rebase it with AI; approving lands the work.
TEST_F(LandingKills, ACircuitMergeKilledInsideTheLockIsOfferedToRunAgain) {
  const fs::path r = repo("again");
  // The agent: the scripted stand-in found as claude in the program's home, waiting until the work
  // is finished by the person.
  const fs::path agent_bin = root_ / "home" / ".local" / "bin";
  const fs::path agent_dir = root_ / "agent";
  fs::create_directories(agent_bin);
  fs::create_directories(agent_dir);
  fs::create_symlink(CALVORINE_FAKE_AGENT, agent_bin / "claude");
  std::ofstream(agent_dir / "claude.scenario") << "hang\n";
  std::vector<std::string> env = pausing("merge-locked");
  env.push_back("FAKE_AGENT_DIR=" + agent_dir.string());
  Program& first = start(env);
  ASSERT_TRUE(first.open()) << first.output();
  const std::string p = project(first, r);
  const std::string t = text_of(ok(first, "create_task", R"({"projectId":)" + quote(p) + R"(,"title":"Again"})"), "id");
  ok(first, "start_task", R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t) + R"(,"plan":false})");

  // The step run of `step` in the task's run with that status, as get_task shows it; none else.
  const auto step_run = [&](const Program& program, const std::string& step, const std::string& status) {
    const json::Value task = ok(program, "get_task", ids(p, t));
    const json::Value* run = task.find("run");
    std::optional<json::Value> found;
    if (run == nullptr || !run->is_object() || run->find("steps") == nullptr) return found;
    for (const json::Value& s : run->find("steps")->as_array())
      if (text_of(s, "stepId") == step && text_of(s, "status") == status) found = s;
    return found;
  };
  const auto task_text = [&](const Program& program) { return json::to_text(ok(program, "get_task", ids(p, t))); };

  ASSERT_TRUE(started::wait_until([&] { return step_run(first, "implement", "running").has_value(); }))
      << task_text(first) << first.output();
  const fs::path wt = data_ / "workspaces" / t / r.filename();
  ASSERT_TRUE(started::wait_until([&] { return fs::exists(wt / ".git"); })) << task_text(first);
  commit(wt, "work.txt");
  ok(first, "finish_session", ids(p, t));
  std::optional<json::Value> approve;
  ASSERT_TRUE(started::wait_until([&] { return (approve = step_run(first, "approve", "running")).has_value(); }))
      << task_text(first);
  const std::string before = git(r, {"rev-parse", "main"});

  // The approval queues the merge, which is held inside the repository's lock and killed there.
  auto approved = std::async(std::launch::async, [&] {
    return first.call("resolve_circuit_step", R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t) +
                                                  R"(,"stepRunId":)" + quote(text_of(*approve, "id")) +
                                                  R"(,"approved":true})");
  });
  ASSERT_TRUE(started::wait_until([&] { return !started::arrivals(pauses_, "merge-locked").empty(); }))
      << first.output();
  first.kill_now();
  (void)approved.get();
  EXPECT_EQ(git(r, {"rev-parse", "main"}), before);

  Program& second = start({"FAKE_AGENT_DIR=" + agent_dir.string()});
  ASSERT_TRUE(second.open()) << second.output();
  // It waits for the person again: to run the merge again, not to have it rebased with AI.
  std::optional<json::Value> offer;
  ASSERT_TRUE(started::wait_until([&] {
    return (offer = step_run(second, "merge_again", "running")) || step_run(second, "rebase_offer", "running");
  })) << task_text(second) << second.output();
  ASSERT_TRUE(offer) << task_text(second);
  const std::optional<json::Value> merge = step_run(second, "merge", "succeeded");
  ASSERT_TRUE(merge) << task_text(second);
  EXPECT_EQ(text_of(*merge, "port"), "blocked");
  EXPECT_EQ(text_of(merge->find("output") ? *merge->find("output") : json::Value(), "blockCode"), "interrupted");
  const json::Value waiting = ok(second, "get_task", ids(p, t));
  ASSERT_NE(waiting.find("mergeCommits"), nullptr);
  EXPECT_TRUE(waiting.find("mergeCommits")->as_array().empty()) << task_text(second);
  EXPECT_EQ(git(r, {"rev-parse", "main"}), before);
  expect_clean(r);

  // Approving the offer runs the merge again, and it lands.
  ok(second, "resolve_circuit_step", R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t) +
                                         R"(,"stepRunId":)" + quote(text_of(*offer, "id")) + R"(,"approved":true})");
  ASSERT_TRUE(started::wait_until([&] { return text_of(ok(second, "get_task", ids(p, t)), "state") == "done"; }))
      << task_text(second);
  EXPECT_NE(git(r, {"rev-parse", "main"}), before);
  EXPECT_EQ(git(r, {"ls-tree", "--name-only", "main"}), "README.md\nwork.txt");
  expect_clean(r);
}

TEST_F(LandingKills, ASecondProgramOnAFolderInUseIsRefusedAndAKilledOneLeavesItFree) {
  Program& first = start();
  ASSERT_TRUE(first.open()) << first.output();
  Program& second = start();
  ASSERT_TRUE(second.wait_end()) << second.output();
  ASSERT_TRUE(WIFEXITED(second.status));
  EXPECT_NE(WEXITSTATUS(second.status), 0);
  const std::string said = second.output();
  EXPECT_EQ(said, "calvorine: the data folder " + data_.string() + " is in use by another running Calvorine (process " +
                      std::to_string(first.pid) +
                      "); quit that one first, or start this one with CALVORINE_DATA_DIR set to another folder\n");
  // The first goes on as before.
  EXPECT_TRUE(first.call("list_projects", "{}").ok);
  EXPECT_FALSE(first.ended());

  first.kill_now();
  Program& third = start();
  EXPECT_TRUE(third.open()) << third.output();
}

}  // namespace
}  // namespace calvorine_test
