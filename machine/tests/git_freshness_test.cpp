// Branch freshness on real repositories: counts both ways, drift against local and remote bases,
// the counting family's refusals, commits one side lacks, and branch lists; the records' JSON.
#include <gtest/gtest.h>

#include <filesystem>

#include "git/freshness.h"
#include "git_fixture.h"
#include "json/codec.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
using Pair = std::pair<std::uint64_t, std::uint64_t>;

// Each test builds small repositories with the fixture's helpers, then checks the freshness
// functions against numbers that follow from the commits just made. The counting family measures
// from whatever is checked out, so the order of checkouts decides its answers, while ahead_behind
// and branch_drift are given both sides by name. Clones supply the cases where a branch exists
// only on origin. The last test needs no repository and pins the JSON text of the records.
class GitFreshness : public calvorine_test::GitFixture {};

TEST_F(GitFreshness, CountsBothWaysAndDrift) {
  const fs::path upstream = plain_repo("upstream");
  must(upstream, {"branch", "remote-only"});
  const fs::path clone = root_ / "repos" / "api";
  must(root_, {"clone", "--quiet", upstream.string(), clone.string()});
  const std::string dir = clone.string();
  must(clone, {"checkout", "--quiet", "-b", "task"});
  for (const char* m : {"t1", "t2", "t3"}) commit(clone, m);
  must(clone, {"checkout", "--quiet", "main"});
  commit(clone, "m1");
  // Ahead comes first here: task has t1, t2 and t3 that main lacks, and main has m1 that task
  // lacks. branch_drift gives the same two numbers the other way round.
  EXPECT_EQ(ahead_behind(dir, "task", "main"), Pair(3, 1));
  EXPECT_EQ(ahead_behind(dir, "task", "nope"), std::nullopt);
  // A name that starts with a dash would reach git as an option, so it gets no count, just like a
  // branch that does not exist.
  EXPECT_EQ(ahead_behind(dir, "--output=x", "main"), std::nullopt);

  auto drift = branch_drift(dir, "task", "main");
  ASSERT_TRUE(drift && *drift);
  EXPECT_EQ(**drift, Pair(1, 3));  // behind, ahead
  // The clone has a local branch for main alone, so this one exists only as origin/remote-only.
  // That is a success holding no pair, distinct from the error a missing base gives.
  auto remote_only = branch_drift(dir, "remote-only", "main");
  ASSERT_TRUE(remote_only);
  EXPECT_FALSE(*remote_only);
  // A base only on origin is counted against the remote-tracking branch.
  must(clone, {"checkout", "--quiet", "task"});
  // git will not delete the checked-out branch, hence the checkout of task first. origin/main
  // never received m1, so behind drops from 1 to 0 while ahead stays 3.
  must(clone, {"branch", "-D", "main"});
  auto against_origin = branch_drift(dir, "task", "main");
  ASSERT_TRUE(against_origin && *against_origin);
  EXPECT_EQ(**against_origin, Pair(0, 3));
  auto missing = branch_drift(dir, "task", "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "base branch `nowhere` does not exist in this repo, so its work cannot be compared against it");
}

TEST_F(GitFreshness, TheCountingFamily) {
  const auto repo = plain_repo("api");
  const std::string dir = repo.string();
  EXPECT_EQ(commits_ahead(dir, "main"), 0u);
  EXPECT_EQ(has_commits_ahead(dir, "main"), false);
  must(repo, {"checkout", "--quiet", "-b", "task"});
  commit(repo, "t1");
  commit(repo, "t2");
  EXPECT_EQ(commits_ahead(dir, "main"), 2u);
  EXPECT_EQ(has_commits_ahead(dir, "main"), true);
  EXPECT_EQ(commits_behind(dir, "main"), 0u);
  // The base may be a revision expression: task~2 is the commit main points at, and HEAD already
  // contains it.
  EXPECT_EQ(commits_behind(dir, "task~2"), 0u);
  auto refused = commits_behind(dir, "nowhere");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "base branch `nowhere` does not exist in this repo, so its work cannot be compared against it");
}

TEST_F(GitFreshness, CommitsOneSideLacksAreCappedNewestFirst) {
  const auto repo = plain_repo("api");
  const std::string dir = repo.string();
  const std::string base = must(repo, {"rev-parse", "HEAD"});
  // 300 commits without touching the work tree.
  std::string parent = base;
  const std::string tree = must(repo, {"rev-parse", "HEAD^{tree}"});
  // Each new id becomes the next one's parent, so c0 sits on the base and c299 ends up in
  // `parent`. No ref reaches the chain until the branch `long` is made.
  for (int i = 0; i < 300; ++i) parent = must(repo, {"commit-tree", tree, "-p", parent, "-m", "c" + std::to_string(i)});
  must(repo, {"branch", "long", parent});
  // Of the 300 commits ahead, the cap keeps the 240 nearest the tip, so the last one kept is
  // long~239.
  auto ids = commits_ahead_of(dir, "long", "main", 240);
  ASSERT_EQ(ids.size(), 240u);
  EXPECT_EQ(ids.front(), parent);
  EXPECT_EQ(ids.back(), must(repo, {"rev-parse", "long~239"}));
  EXPECT_TRUE(commits_ahead_of(dir, "nope", "main", 10).empty());
}

TEST_F(GitFreshness, BranchListsAndTips) {
  const fs::path upstream = plain_repo("upstream");
  must(upstream, {"branch", "fix"});
  const fs::path clone = root_ / "repos" / "api";
  must(root_, {"clone", "--quiet", upstream.string(), clone.string()});
  must(clone, {"branch", "feature"});
  must(clone, {"branch", "team/deep/name"});
  // fix is known only through origin, and main, present on both sides, is listed once.
  EXPECT_EQ(list_branches(clone.string()), (std::vector<std::string>{"feature", "fix", "main", "team/deep/name"}));
  EXPECT_EQ(local_branches(clone.string()), (std::set<std::string>{"feature", "main", "team/deep/name"}));
  const auto tips = local_branch_tips(clone.string());
  EXPECT_EQ(tips.at("team/deep/name"), must(clone, {"rev-parse", "main"}));
  EXPECT_EQ(tips.size(), 3u);
  EXPECT_TRUE(list_branches((root_ / "nothing").string()).empty());
}

// Fields left unset are still written, with their defaults, so a reader finds the same keys in
// each record.
TEST(GitBranchStates, JsonKeysInOrder) {
  TaskBranchState t;
  t.task_id = "t1";
  t.task_number = 4;
  t.task_title = "Fix";
  t.task_state = calvorine_core::domain::TaskState::InProgress;
  t.branch = "b";
  t.base = "main";
  t.tip = "abc";
  t.ahead = 2;
  EXPECT_EQ(calvorine_core::json::to_text(t),
            R"({"taskId":"t1","taskNumber":4,"taskNumberPending":false,"taskTitle":"Fix","taskState":"in_progress",)"
            R"("branch":"b","base":"main","tip":"abc","ahead":2,"behind":0,"hasWorktree":false,"hasUncommitted":false})");
  EXPECT_EQ(calvorine_core::json::to_text(RepoBaseState{"main", "abc", 1, 2}),
            R"({"branch":"main","tip":"abc","ahead":1,"behind":2})");
}

}  // namespace
}  // namespace calvorine_machine::git
