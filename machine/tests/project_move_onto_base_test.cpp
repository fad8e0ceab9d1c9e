// Moving a task's worktrees onto a new base on real repositories: only the task's own commits move,
// a repository without a checkout is skipped, and a refusal in the last repository puts the ones
// already moved back where they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "project/move_onto_base.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace project = calvorine_machine::project;

class MoveOntoBase : public GitFixture {
 protected:
  // A repository with "release" a commit ahead of main, and the task's checkout cut from main with
  // one commit of its own.
  std::string repo(const std::string& name) {
    const fs::path dir = plain_repo(name);
    must(dir, {"branch", "release"});
    commit(dir, "main-only-" + name);
    must(dir, {"checkout", "--quiet", "release"});
    commit(dir, "release-" + name);
    must(dir, {"checkout", "--quiet", "main"});
    const fs::path wt = workspace_ / name;
    fs::create_directories(workspace_);
    must(dir, {"worktree", "add", "--quiet", "-b", "calvorine/voq-1-task", wt.string(), "main"});
    commit(wt, "task-" + name);
    return dir.string();
  }
  static project::RepoBase named(const std::string& base) {
    return [base](const std::string&) -> calvorine_core::store::Result<std::string> { return base; };
  }
  std::string head(const std::string& name) { return must(workspace_ / name, {"rev-parse", "HEAD"}); }
  fs::path workspace_ = fs::path("/nonexistent");
  void SetUp() override {
    GitFixture::SetUp();
    workspace_ = root_ / "workspaces" / "task-1";
  }
};

TEST_F(MoveOntoBase, OnlyTheTasksOwnCommitsMoveAndARepositoryWithoutACheckoutIsSkipped) {
  const std::vector<std::string> repos{repo("alpha"), plain_repo("bare-of-checkout").string()};
  ASSERT_TRUE(project::move_worktrees_onto_base(repos, workspace_, std::string("release"), named("main"),
                                                named("release")));
  const fs::path wt = workspace_ / "alpha";
  EXPECT_EQ(must(wt, {"rev-parse", "HEAD~1"}), must(repos[0], {"rev-parse", "release"}));
  EXPECT_TRUE(fs::exists(wt / "task-alpha.txt"));
  EXPECT_FALSE(fs::exists(wt / "main-only-alpha.txt"));
  // The same base before and after: nothing to do.
  const std::string now = head("alpha");
  ASSERT_TRUE(project::move_worktrees_onto_base(repos, workspace_, std::nullopt, named("release"), named("release")));
  EXPECT_EQ(head("alpha"), now);
}

TEST_F(MoveOntoBase, ARefusalInTheLastRepositoryPutsTheMovedOnesBack) {
  const std::vector<std::string> repos{repo("alpha"), repo("beta"), repo("gamma")};
  std::ofstream(workspace_ / "gamma" / "task-gamma.txt") << "half done\n";
  auto moved = project::move_worktrees_onto_base(repos, workspace_, std::string("release"), named("main"),
                                                 named("release"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().display(), "gamma: the worktree has uncommitted changes \u2014 commit or discard them first");
  EXPECT_EQ(must(workspace_ / "alpha", {"rev-parse", "HEAD~1"}), must(repos[0], {"rev-parse", "main"}));
  EXPECT_EQ(must(workspace_ / "beta", {"rev-parse", "HEAD~1"}), must(repos[1], {"rev-parse", "main"}));
  EXPECT_FALSE(fs::exists(workspace_ / "alpha" / "release-alpha.txt"));
}

TEST_F(MoveOntoBase, AMoveBackThatFailsIsNamedWithTheBaseItWasLeftOn) {
  const std::vector<std::string> repos{repo("alpha"), repo("beta")};
  std::ofstream(workspace_ / "beta" / "task-beta.txt") << "half done\n";
  // alpha moves, then gains uncommitted work before it can go back.
  int calls = 0;
  project::RepoBase after = [&](const std::string& r) -> calvorine_core::store::Result<std::string> {
    if (++calls == 2) std::ofstream(workspace_ / "alpha" / "task-alpha.txt") << "edited meanwhile\n";
    (void)r;
    return std::string("release");
  };
  auto moved = project::move_worktrees_onto_base(repos, workspace_, std::nullopt, named("main"), after);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().display(),
            "beta: the worktree has uncommitted changes \u2014 commit or discard them first; and " +
                (workspace_ / "alpha").string() +
                " was left on release rather than main: the worktree has uncommitted changes \u2014 commit or discard "
                "them first");
  EXPECT_EQ(must(workspace_ / "alpha", {"rev-parse", "HEAD~1"}), must(repos[0], {"rev-parse", "release"}));
}

}  // namespace
}  // namespace calvorine_test
