// The git backstop on real repositories in a temporary folder: a read-only repository's include
// file takes its hooks from the refusing folder, so an agent's commit, rebase, patch application,
// merge and push fail in the main checkout and a worktree; a push-guarded one only loses pushes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>

#include "agent/read_only.h"
#include "project_commands/git_backstop.h"
#include "git/runner.h"
#include "git_fixture.h"
#include "lib/process.h"

namespace calvorine_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace push_guard = calvorine_machine::agent::push_guard;
namespace read_only = calvorine_machine::agent::read_only;

// The tests build a throwaway repository with an origin, have write_git_backstop write an include
// file for it under the guard folder, and turn that result into environment variables with
// session_env. Git run through agent_git gets this environment and plays the agent. Git run
// through must is not passed it, so staging and resets still work in between. The checks look at
// exit codes, error text and branch tips together, since a refused command must also leave the
// branch where it was.
const std::string kRefusal = "Calvorine: this repository is read-only for agents (VOQ-1557).";

class GitBackstop : public calvorine_test::GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    guard_ = root_ / "data" / "push-guard";
  }
  // The file's content is its own name, so two names never give equal content. The temporary
  // stream closes at the end of the statement, so git sees the full file in the next call.
  void write(const fs::path& dir, const std::string& name) { std::ofstream(dir / name) << name << "\n"; }
  fs::path repo(const std::string& name) { return repo_with_origin(name); }
  std::string head(const fs::path& dir) { return must(dir, {"rev-parse", "HEAD"}); }

  fs::path guard_;
};

TEST_F(GitBackstop, AReadOnlyRepositoryRefusesCommitsRebasesPatchesMergesAndPushes) {
  const fs::path ro = repo("ro");
  const fs::path wt = root_ / "workspaces" / "task-1" / "ro";
  // The worktree is cut before the two commits, so side and main diverge by one commit each.
  // Without that, the rebase below would have nothing to replay and the merge nothing to join.
  must(ro, {"worktree", "add", "--quiet", "-b", "side", wt.string(), "main"});
  commit(wt, "on-side");
  commit(ro, "on-main");
  const fs::path patch = root_ / "main.patch";
  std::ofstream(patch) << must(ro, {"format-patch", "-1", "--stdout", "HEAD"}) << "\n";

  const auto hooks = read_only::hooks_dir(guard_);
  ASSERT_TRUE(hooks);
  const auto guarded = write_git_backstop(ro.string(), guard_, hooks);
  ASSERT_TRUE(guarded);
  // A linked worktree shares this common directory, which is why one include file is enough for
  // both ro and wt.
  EXPECT_EQ(guarded->common_dir, ro / ".git");
  const std::string bare = (root_ / "remotes" / "ro.git").string();
  EXPECT_EQ(read_file(guarded->include_path), push_guard::include_file({bare}, {}) + read_only::include_lines(*hooks));
  const Env env = push_guard::session_env({*guarded}, 0);

  const std::string main_before = head(ro);
  const std::string side_before = head(wt);
  write(ro, "agent-main.txt");
  must(ro, {"add", "agent-main.txt"});
  write(wt, "agent-side.txt");
  must(wt, {"add", "agent-side.txt"});
  struct Case {
    const char* what;
    fs::path dir;
    std::vector<std::string> args;
  };
  // The exit code alone is not enough, as git also fails on a dirty index or a missing identity.
  // Finding the refusal text shows that the hook was what stopped it.
  const auto refused = [&](const Case& c) {
    const auto ran = agent_git(c.dir, c.args, env);
    EXPECT_NE(ran.exit_code, 0) << c.what;
    EXPECT_NE(ran.err.find(kRefusal), std::string::npos) << c.what << ": " << ran.err;
  };
  refused({"commit in the checkout", ro, {"commit", "--quiet", "-m", "agent"}});
  refused({"commit in the worktree", wt, {"commit", "--quiet", "-m", "agent"}});
  // Rebases, patches and merges want a clean index.
  must(ro, {"reset", "--quiet"});
  must(wt, {"reset", "--quiet"});
  refused({"rebase", wt, {"rebase", "main"}});
  refused({"patch application", wt, {"am", patch.string()}});
  // A rebase that had begun to replay would leave HEAD on main's commit, so an unchanged tip also
  // shows that nothing stopped halfway.
  EXPECT_EQ(head(wt), side_before);
  const auto merged = agent_git(ro, {"merge", "--no-ff", "--no-edit", "side"}, env);
  EXPECT_NE(merged.exit_code, 0);
  EXPECT_NE(merged.err.find(kRefusal), std::string::npos) << merged.err;
  EXPECT_EQ(head(ro), main_before);
  const auto pushed = agent_git(wt, {"push", "origin", "side"}, env);
  EXPECT_NE(pushed.exit_code, 0);
  // The proof is taken from the bare remote itself: it must not have gained a side branch.
  EXPECT_FALSE(git::rev_parse(bare, "side"));
}

TEST_F(GitBackstop, WithoutHooksOnlyPushesAreFencedAndANonCheckoutGetsNothing) {
  const fs::path pg = repo("pg");
  const auto guarded = write_git_backstop(pg.string(), guard_, std::nullopt);
  ASSERT_TRUE(guarded);
  EXPECT_EQ(read_file(guarded->include_path).find("[core]"), std::string::npos);
  const Env env = push_guard::session_env({*guarded}, 0);
  write(pg, "agent.txt");
  must(pg, {"add", "agent.txt"});
  const auto committed = agent_git(pg, {"commit", "--quiet", "-m", "agent"}, env);
  EXPECT_EQ(committed.exit_code, 0) << committed.err;
  const auto pushed = agent_git(pg, {"push", "origin", "main"}, env);
  EXPECT_NE(pushed.exit_code, 0);
  // Git looks for a helper called remote-<scheme> when it doesn't know an address's scheme. This
  // message shows that the push address was rewritten and the push ended before reaching origin.
  EXPECT_NE(pushed.err.find("'remote-calvorine-push-guard' is not a git command"), std::string::npos) << pushed.err;

  fs::create_directories(root_ / "plain");
  const auto hooks = read_only::hooks_dir(guard_);
  ASSERT_TRUE(hooks);
  EXPECT_FALSE(write_git_backstop((root_ / "plain").string(), guard_, hooks));
  EXPECT_FALSE(write_git_backstop((root_ / "missing").string(), guard_, std::nullopt));
  // Only the first repository's include file and the hooks folder are there.
  EXPECT_EQ(std::distance(fs::directory_iterator(guard_), fs::directory_iterator()), 2);
}

// Sessions run git while a run configuration rewrites the include file: every read sees the hooks
// line, so a commit in the read-only repository is refused throughout.
TEST_F(GitBackstop, ARewriteNeverLeavesTheIncludeFileWithoutItsHooksLine) {
  const fs::path ro = repo("ro");
  const auto hooks = read_only::hooks_dir(guard_);
  ASSERT_TRUE(hooks);
  const auto guarded = write_git_backstop(ro.string(), guard_, hooks);
  ASSERT_TRUE(guarded);
  const Env env = push_guard::session_env({*guarded}, 0);
  write(ro, "agent.txt");
  must(ro, {"add", "agent.txt"});
  const std::string before = head(ro);

  std::atomic<bool> stop = false;
  std::atomic<int> rewrites = 0;
  std::thread writer([&] {
    while (!stop) {
      EXPECT_TRUE(write_git_backstop(ro.string(), guard_, hooks));
      ++rewrites;
    }
  });
  int reads = 0;
  // At least 40 reads are made, and more until the writer has finished five rewrites, so the two
  // threads overlap even when the writer starts late.
  for (; reads < 40 || rewrites < 5; ++reads) {
    // Git config exits with an error when the key is absent, so one read of a missing or
    // half-written file fails here.
    const auto seen = agent_git(ro, {"config", "--get", "core.hooksPath"}, env);
    EXPECT_EQ(seen.exit_code, 0) << "read " << reads << " saw no hooksPath";
    if (reads % 10 == 0) {
      const auto ran = agent_git(ro, {"commit", "--quiet", "-m", "agent"}, env);
      EXPECT_NE(ran.exit_code, 0) << "read " << reads;
    }
    if (reads > 2000) break;
  }
  // The flag must be set before the join, or the writer would loop forever. The loop above uses
  // EXPECT and not ASSERT, as an early return would destroy a thread that is still joinable.
  stop = true;
  writer.join();
  EXPECT_GE(rewrites.load(), 5);
  EXPECT_EQ(head(ro), before);
}

}  // namespace
}  // namespace calvorine_lib::commands
