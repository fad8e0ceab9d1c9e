// Landing a task survives a kill: a child process runs merge_task on a repository with a few
// thousand files and is SIGKILLed at a random moment (alone, or with the git it runs); then the
// next merge, or the start-up settling, leaves the main checkout clean with the whole landing on
// main or none of it. Also the refusals that used to read as conflicts: a merge the person has
// open in the checkout, and git without an identity.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "git/merge_journal.h"
#include "link_commands_fixture.h"
#include "process_table.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace test_proc = calvorine_machine::test_proc;

class MergeCrash : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(k, "Tester", 1);
    for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(k, "tester@example.com", 1);
  }
  void TearDown() override {
    for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
      ::unsetenv(k);
    }
    LinkFixture::TearDown();
  }

  std::string ids(const std::string& p, const std::string& t) {
    return R"("projectId":)" + quote(p) + R"(,"taskId":)" + quote(t);
  }
  fs::path workspace(const std::string& t) { return root_ / "data" / "workspaces" / t; }
  // A task on `branch` whose worktree adds `count` files (and edits README.md when asked), committed.
  std::string task_adding(const std::string& p, const std::string& repo, const std::string& branch, int count,
                          const std::string& prefix) {
    const auto t = task(p, branch);
    ok("set_task_branch", "{" + ids(p, t) + R"(,"branch":)" + quote(branch) + "}");
    const fs::path wt = workspace(t) / fs::path(repo).filename();
    run_git(repo, {"worktree", "add", "--quiet", "-b", branch, wt.string(), "main"});
    for (int i = 0; i < count; ++i) {
      const fs::path f = wt / prefix / ("d" + std::to_string(i % 40)) / ("f" + std::to_string(i) + ".txt");
      fs::create_directories(f.parent_path());
      std::ofstream(f) << prefix << " " << i << "\n";
    }
    run_git(wt, {"add", "-A"});
    run_git(wt, {"commit", "--quiet", "-m", "work of " + branch});
    return t;
  }
  // The files under `prefix` that main's tree holds.
  std::size_t files_on_main(const std::string& repo, const std::string& prefix) {
    const std::string listed = git_out(repo, {"ls-tree", "-r", "--name-only", "main", "--", prefix});
    if (listed.empty()) return 0;
    return static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n')) + 1;
  }
  bool exists_ref(const std::string& repo, const std::string& ref) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"git", "rev-parse", "--verify", "--quiet", ref};
    cmd.cwd = repo;
    auto out = calvorine_lib::process::run(cmd);
    return out && out->success();
  }
  // The checkout as the person finds it: on main, nothing staged or changed, no merge open.
  void expect_clean(const std::string& repo, const std::string& when) {
    EXPECT_EQ(git_out(repo, {"status", "--porcelain"}), "") << when;
    EXPECT_FALSE(exists_ref(repo, "MERGE_HEAD")) << when;
    EXPECT_EQ(git_out(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "main") << when;
    EXPECT_FALSE(fs::exists(fs::path(repo) / ".git" / "index.lock")) << when;
  }

  // merge_task in a child with an application of its own (the parent's workers do not survive
  // the fork); the child's id.
  pid_t merge_in_child(const std::string& p, const std::string& t) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    {
      calvorine_lib::shell::RecordingShell shell;
      calvorine_lib::JobPool jobs;
      calvorine_lib::App app(shell, jobs);
      calvorine_lib::commands::AppState state;
      app.manage(state);
      auto answer = call_on(app, "merge_task", "{" + ids(p, t) + "}");
      std::_Exit(answer.ok ? 0 : 7);
    }
  }
};

// Every process below `root`, the deepest last.
std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const pid_t pid : test_proc::process_ids()) {
    if (const auto stat = test_proc::stat_of(pid)) children.emplace(stat->parent, pid);
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [lo, hi] = children.equal_range(out[i]);
    for (auto it = lo; it != hi; ++it) out.push_back(it->second);
  }
  out.erase(out.begin());
  return out;
}

// True once none of `pids` runs any more (gone, or a zombie nobody here reaps), false at `bound`.
bool all_ended(const std::vector<pid_t>& pids, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  const auto running = [](pid_t pid) {
    const auto stat = test_proc::stat_of(pid);
    return stat && stat->state != 'Z';
  };
  for (;;) {
    if (std::none_of(pids.begin(), pids.end(), running)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// True once no git process works in a folder under `top` (a git the cut-off one started, such as an
// automatic gc, is no descendant of the program by then), false at `bound`.
bool no_git_under(const fs::path& top, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  const std::string prefix = top.string() + "/";
  const auto git_works = [&] {
    for (const pid_t pid : test_proc::process_ids()) {
      std::error_code ec;
      const std::string cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec).string();
      if (ec || !cwd.starts_with(prefix)) continue;
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string command;
      std::getline(comm, command);
      const auto stat = test_proc::stat_of(pid);
      if (command.starts_with("git") && stat && stat->state != 'Z') return true;
    }
    return false;
  };
  for (;;) {
    if (!git_works()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(MergeCrash, AKillAtAnyMomentLeavesTheCheckoutCleanAndTheLandingWholeOrAbsent) {
  const auto repo = git_repo("big");
  for (int i = 0; i < 2000; ++i) {
    const fs::path f = fs::path(repo) / "base" / ("d" + std::to_string(i % 40)) / ("b" + std::to_string(i) + ".txt");
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "base " << i << "\n";
  }
  run_git(repo, {"add", "-A"});
  run_git(repo, {"commit", "--quiet", "-m", "base files"});
  const auto p = text_of(ok("create_project", R"({"name":"Big","key":"BIG","repoPaths":[)" + quote(repo) + "]}"), "id");
  constexpr int kFiles = 3000;

  // One landing uncut tells how long the window is.
  const auto first = task_adding(p, repo, "feat/calibrate", kFiles, "calibrate");
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t calibration = merge_in_child(p, first);
  int status = 0;
  ASSERT_EQ(waitpid(calibration, &status, 0), calibration);
  const auto window = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the uncut landing failed: " << status;
  ASSERT_EQ(files_on_main(repo, "calibrate"), static_cast<std::size_t>(kFiles));
  expect_clean(repo, "after the uncut landing");
  const auto window_us = std::chrono::duration_cast<std::chrono::microseconds>(window).count();

  std::mt19937 rng(20261228);
  int landed = 0;
  int absent = 0;
  for (int round = 0; round < 8; ++round) {
    const std::string prefix = "r" + std::to_string(round);
    const auto t = task_adding(p, repo, "feat/" + prefix, kFiles, prefix);
    commit(repo, "main-" + prefix + ".txt");  // the base moved: the rebase has work to do
    const std::string before = git_out(repo, {"rev-parse", "main"});
    const bool with_git = round % 2 == 1;
    const bool at_start = round % 4 < 2;
    const std::string when = "round " + std::to_string(round) + (with_git ? ", git killed too" : ", program alone") +
                             (at_start ? ", settled at start" : ", settled by the next merge");

    const pid_t child = merge_in_child(p, t);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % static_cast<unsigned>(window_us)));
    if (with_git) {
      // The whole tree is frozen before anything dies: a git killed first would leave a child of
      // its own, reparented away from the tree, working on in the checkout.
      ::kill(child, SIGSTOP);
      std::vector<pid_t> frozen;
      for (bool grew = true; grew;) {
        grew = false;
        for (pid_t d : descendants(child)) {
          if (std::find(frozen.begin(), frozen.end(), d) != frozen.end()) continue;
          ::kill(d, SIGSTOP);
          frozen.push_back(d);
          grew = true;
        }
      }
      for (pid_t d : frozen) ::kill(d, SIGKILL);
    }
    // Killed alone, the program leaves its git working on in the checkout, reparented away; the
    // settling below comes after that git has ended, as a restart after a crash would find it.
    // Stopped before its gits are listed, so it starts none between the listing and its end.
    if (!with_git) ::kill(child, SIGSTOP);
    const std::vector<pid_t> left_running = with_git ? std::vector<pid_t>{} : descendants(child);
    ::kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(all_ended(left_running, std::chrono::seconds(120))) << when << ": the program's git never ended";
    EXPECT_TRUE(no_git_under(root_, std::chrono::seconds(120))) << when << ": a git the program started never ended";

    if (at_start) {
      (void)calvorine_machine::git::settle_interrupted_merges();
    } else {
      // Any task's next landing settles the cut-off one first and lands itself.
      const auto next = task_adding(p, repo, "feat/next-" + prefix, 3, "next-" + prefix);
      const auto answer = ok("merge_task", "{" + ids(p, next) + "}");
      ASSERT_NE(answer.find("blocked"), nullptr);
      EXPECT_TRUE(answer.find("blocked")->is_null()) << when << ": " << json::to_text(answer);
      EXPECT_EQ(files_on_main(repo, "next-" + prefix), 3u) << when;
    }
    expect_clean(repo, when);
    EXPECT_TRUE(calvorine_machine::git::settle_interrupted_merges().empty()) << when << ": nothing is left to settle";
    const std::size_t on_main = files_on_main(repo, prefix);
    EXPECT_TRUE(on_main == 0 || on_main == static_cast<std::size_t>(kFiles)) << when << ": " << on_main << " files";
    EXPECT_EQ(git_out(repo, {"merge-base", "--is-ancestor", before, "main"}), "") << when;
    (on_main == 0 ? absent : landed) += 1;
  }
  RecordProperty("landed", landed);
  RecordProperty("absent", absent);
}

TEST_F(MergeCrash, AMergeThePersonHasOpenIsNamedAndLeftAlone) {
  const auto repo = git_repo("open");
  const auto p = text_of(ok("create_project", R"({"name":"Open","key":"OPN","repoPaths":[)" + quote(repo) + "]}"), "id");
  // The person merges a branch of their own by hand and has not committed it yet.
  run_git(repo, {"checkout", "--quiet", "-b", "mine"});
  commit(repo, "mine.txt");
  run_git(repo, {"checkout", "--quiet", "main"});
  run_git(repo, {"merge", "--no-ff", "--no-commit", "mine"});
  const std::string theirs = git_out(repo, {"rev-parse", "MERGE_HEAD"});

  const auto t = task_adding(p, repo, "feat/open", 2, "open");
  const auto answer = ok("merge_task", "{" + ids(p, t) + "}");
  const json::Value* blocked = answer.find("blocked");
  ASSERT_TRUE(blocked != nullptr && !blocked->is_null()) << json::to_text(answer);
  EXPECT_EQ(text_of(*blocked, "code"), "merge_in_progress");
  EXPECT_EQ(text_of(*blocked, "message"),
            "a merge is already in progress in " + repo +
                ", where 'main' is checked out. Commit it or run `git merge --abort` there, then merge again.");
  EXPECT_EQ(git_out(repo, {"rev-parse", "MERGE_HEAD"}), theirs);
  EXPECT_EQ(git_out(repo, {"diff", "--cached", "--name-only"}), "mine.txt");
}

TEST_F(MergeCrash, GitWithoutAnIdentityIsToldApartFromAConflict) {
  const auto repo = git_repo("nameless");
  const auto p = text_of(ok("create_project", R"({"name":"Nameless","key":"NML","repoPaths":[)" + quote(repo) + "]}"), "id");
  const auto t = task_adding(p, repo, "feat/nameless", 2, "nameless");
  const std::string before = git_out(repo, {"rev-parse", "main"});
  // No name from the environment, and git may not make one up from the host.
  for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL", "EMAIL"}) {
    ::unsetenv(k);
  }
  const fs::path home = root_ / "nohome";
  fs::create_directories(home);
  std::ofstream(home / ".gitconfig") << "[user]\n\tuseConfigOnly = true\n";
  const char* saved_home = ::getenv("HOME");
  const std::string old_home = saved_home ? saved_home : "";
  ::setenv("HOME", home.c_str(), 1);
  const auto answer = ok("merge_task", "{" + ids(p, t) + "}");
  if (old_home.empty()) ::unsetenv("HOME"); else ::setenv("HOME", old_home.c_str(), 1);

  const json::Value* blocked = answer.find("blocked");
  ASSERT_TRUE(blocked != nullptr && !blocked->is_null()) << json::to_text(answer);
  EXPECT_EQ(text_of(*blocked, "code"), "no_identity");
  EXPECT_EQ(text_of(*blocked, "message"),
            "git has no identity to make the commits with in " + repo +
                ". Set user.name and user.email with `git config`, then merge again.");
  EXPECT_EQ(git_out(repo, {"rev-parse", "main"}), before);
  expect_clean(repo, "after the refused merge");
}

}  // namespace
}  // namespace calvorine_test
