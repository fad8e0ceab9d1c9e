// Workspace clean-up on real git repositories in a temporary folder: checkouts removed through
// git, records pruned, branches deleted only when asked, every failure a warning; and the git
// runner and naming rules the clean-up stands on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "git/cleanup.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/sweep.h"
#include "git_fixture.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

class GitCleanup : public calvorine_test::GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    workspace_ = root_ / "workspaces" / "task-1";
  }
  // A repository with one commit on main.
  std::string repo(const std::string& name) { return plain_repo(name).string(); }
  // The task's checkout of `repo_dir` in the workspace, on a new branch.
  fs::path checkout(const std::string& repo_dir, const std::string& branch) {
    const fs::path wt = workspace_ / worktree_name(repo_dir);
    fs::create_directories(workspace_);
    must(repo_dir, {"worktree", "add", "--quiet", "-b", branch, wt.string(), "main"});
    return wt;
  }
  bool listed(const std::string& repo_dir, const fs::path& wt) {
    return must(repo_dir, {"worktree", "list", "--porcelain"}).find(wt.string()) != std::string::npos;
  }

  fs::path workspace_;
};

TEST_F(GitCleanup, RemovesEveryCheckoutDeletesTheBranchAndTheFolder) {
  const auto api = repo("api");
  const auto web = repo("web");
  const auto api_wt = checkout(api, "task/one");
  const auto web_wt = checkout(web, "task/one");
  std::ofstream(api_wt / "scratch.txt") << "uncommitted work is forced away";
  auto report = cleanup_workspace_reporting({api, web}, workspace_, "task/one", true);
  ASSERT_EQ(report.repos.size(), 2u);
  EXPECT_EQ(json::to_text(report.repos[0]),
            R"({"repo":"api","removedWorktree":true,"deletedBranch":true,"warnings":[]})");
  EXPECT_EQ(report.repos[1].repo, "web");
  EXPECT_TRUE(report.repos[1].removed_worktree && report.repos[1].deleted_branch);
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_FALSE(fs::exists(workspace_));
  EXPECT_FALSE(listed(api, api_wt));
  EXPECT_FALSE(listed(web, web_wt));
  EXPECT_FALSE(rev_parse(api, "task/one"));
  EXPECT_FALSE(rev_parse(web, "task/one"));
  EXPECT_TRUE(rev_parse(api, "main"));
}

TEST_F(GitCleanup, KeepsTheBranchUnlessAskedAndAGoneCheckoutIsOnlyPruned) {
  const auto api = repo("api");
  const auto wt = checkout(api, "task/keep");
  // The folder vanished behind git's back: no removal is attempted, the stale record is pruned.
  fs::remove_all(wt);
  ASSERT_TRUE(listed(api, wt));
  const RepoCleanup one = cleanup_repo(api, workspace_, "task/keep", false);
  EXPECT_EQ(one, (RepoCleanup{"api", false, false, {}}));
  EXPECT_FALSE(listed(api, wt));
  EXPECT_TRUE(rev_parse(api, "task/keep"));
  // A branch that resolves nowhere is neither deleted nor reported.
  EXPECT_EQ(cleanup_repo(api, workspace_, "never-made", true), (RepoCleanup{"api", false, false, {}}));
}

TEST_F(GitCleanup, FailuresBecomeWarningsAndTheRemainingStepsStillRun) {
  const auto seed = repo("seed");
  const fs::path clone = root_ / "repos" / "app";
  must(root_, {"clone", "--quiet", seed, clone.string()});
  must(seed, {"branch", "remote-only"});
  must(clone, {"fetch", "--quiet", "origin"});
  // A folder in the checkout's place that git does not know as a worktree of this repository.
  fs::create_directories(workspace_ / "app" / "stray");
  const auto report = cleanup_workspace_reporting({clone.string()}, workspace_, "remote-only", true);
  ASSERT_EQ(report.repos.size(), 1u);
  const RepoCleanup& app = report.repos[0];
  EXPECT_FALSE(app.removed_worktree);
  EXPECT_FALSE(app.deleted_branch);
  ASSERT_EQ(app.warnings.size(), 2u);
  const std::string remove_prefix = "app: worktree remove failed: git worktree remove --force " +
                                    (workspace_ / "app").string() + " failed: ";
  EXPECT_EQ(app.warnings[0].substr(0, remove_prefix.size()), remove_prefix) << app.warnings[0];
  EXPECT_GT(app.warnings[0].size(), remove_prefix.size());
  // Only origin/remote-only exists, so resolving finds it and the local delete fails.
  const std::string delete_prefix = "app: branch delete failed: git branch -D remote-only failed: ";
  EXPECT_EQ(app.warnings[1].substr(0, delete_prefix.size()), delete_prefix) << app.warnings[1];
  EXPECT_EQ(report.warnings, app.warnings);
  EXPECT_FALSE(fs::exists(workspace_));
  // The warnings-only form gives the same warnings on the same ground.
  fs::create_directories(workspace_ / "app");
  EXPECT_EQ(cleanup_workspace({clone.string()}, workspace_, "remote-only", true), report.warnings);
  // A workspace that does not exist gives no folder warning.
  EXPECT_TRUE(cleanup_workspace({seed}, root_ / "no-such-workspace", "main", false).empty());
}

// A task's checkout swapped for a link to another checkout (another task's worktree of the same
// repository, or another repository's checkout), or for a folder whose ".git" names another
// worktree's records: nothing there, nor the branch, nor the folder around it is removed.
TEST_F(GitCleanup, ACheckoutThatIsNotTheTasksOwnIsLeftWithAWarning) {
  const auto api = repo("api");
  const auto other = repo("other");
  const fs::path second = root_ / "workspaces" / "task-2" / "api";
  must(api, {"worktree", "add", "--quiet", "-b", "task/two", second.string(), "main"});
  std::ofstream(second / "work.txt") << "another task's work\n";
  std::ofstream(fs::path(other) / "notes.txt") << "the person's notes\n";
  const auto swap_in = [&](const std::string& how) {
    const fs::path wt = workspace_ / "api";
    fs::remove_all(wt);
    fs::create_directories(workspace_);
    if (how == "link to another task's worktree") fs::create_directory_symlink(second, wt);
    if (how == "link to another repository") fs::create_directory_symlink(other, wt);
    if (how == "folder naming another's records") {
      fs::create_directories(wt);
      fs::copy_file(second / ".git", wt / ".git");
    }
  };
  for (const std::string how : {"link to another task's worktree", "link to another repository",
                                "folder naming another's records"}) {
    must(api, {"branch", "-f", "task/one", "main"});
    swap_in(how);
    const auto report = cleanup_workspace_reporting({api}, workspace_, "task/one", true);
    ASSERT_EQ(report.repos.size(), 1u) << how;
    EXPECT_FALSE(report.repos[0].removed_worktree) << how;
    EXPECT_FALSE(report.repos[0].deleted_branch) << how;
    EXPECT_EQ(report.warnings,
              std::vector<std::string>{"api: " + (workspace_ / "api").string() +
                                       " is not the worktree git made for this task (a link or another folder "
                                       "stands in its place); nothing in it was changed"})
        << how;
    EXPECT_TRUE(fs::exists(fs::symlink_status(workspace_ / "api"))) << how;
    EXPECT_TRUE(rev_parse(api, "task/one")) << how;
    EXPECT_EQ(read_file(second / "work.txt"), "another task's work\n") << how;
    EXPECT_TRUE(listed(api, second)) << how;
    EXPECT_EQ(read_file(fs::path(other) / "notes.txt"), "the person's notes\n") << how;
  }
}

TEST(GitNames, WorktreeNameIsTheLastComponentOrRepo) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/me/code/api", "api"}, {"/srv/web/", "web"},    {"/srv/web/.", "web"}, {"relative/tool", "tool"},
      {"/", "repo"},                 {"", "repo"},            {"/srv/..", "repo"},   {"/srv/caf\xC3\xA9", "caf\xC3\xA9"},
      {"/srv/bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(worktree_name(path), want) << path;
  EXPECT_EQ(lossy_utf8("a\xE2\x82"), "a\xEF\xBF\xBD");
}

TEST_F(GitCleanup, TheRunnerTrimsReportsFailuresAndResolvesRemoteNames) {
  const auto seed = repo("seed");
  EXPECT_EQ(must(seed, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  std::ofstream(fs::path(seed) / "README.md") << "changed\n";
  EXPECT_EQ(must(seed, {"status", "--porcelain"}), "M README.md");
  auto failed = git_indexed(seed, {"rev-list", "--count", "nope..main"});
  ASSERT_FALSE(failed);
  const std::string prefix = "git rev-list --count nope..main failed: ";
  EXPECT_EQ(failed.error().display().substr(0, prefix.size()), prefix);
  EXPECT_NE(failed.error().display().back(), '\n');
  auto missing = git_indexed((root_ / "no-such-dir").string(), {"status"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display().substr(0, 4), "git ");

  // A private index is seen by that child alone.
  const std::string index = (root_ / "private-index").string();
  must(seed, {"add", "README.md"});
  EXPECT_TRUE(git_indexed(seed, {"read-tree", "--empty"}, index));
  EXPECT_EQ(*git_indexed(seed, {"ls-files"}, index), "");
  EXPECT_EQ(must(seed, {"ls-files"}), "README.md");

  const fs::path clone = root_ / "repos" / "clone";
  must(root_, {"clone", "--quiet", seed, clone.string()});
  must(seed, {"branch", "feature"});
  must(clone, {"fetch", "--quiet", "origin"});
  EXPECT_EQ(resolve_rev(clone.string(), "feature"), "origin/feature");
  EXPECT_EQ(resolve_rev(clone.string(), "main"), "main");
  EXPECT_EQ(resolve_rev(clone.string(), "absent"), std::nullopt);
  EXPECT_EQ(resolve_rev(clone.string(), "--all"), std::nullopt);
}


TEST_F(GitCleanup, DetachedCheckoutsAreRemovedAndPruned) {
  const auto api = repo("api");
  const fs::path wt = root_ / "action-worktrees" / "run-1" / "api";
  fs::create_directories(wt.parent_path());
  must(api, {"worktree", "add", "--quiet", "--detach", wt.string(), "main"});
  EXPECT_TRUE(remove_detached_worktree(api, wt).empty());
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(listed(api, wt));
  // A plain folder git does not know: the removal warns, and the folder still goes.
  fs::create_directories(wt);
  const auto warnings = remove_detached_worktree(api, wt);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("worktree remove failed: ", 0), 0u) << warnings[0];
  EXPECT_FALSE(fs::exists(wt));
}

TEST_F(GitCleanup, SweepTakesOnlyOldFoldersTheTestDoesNotKeep) {
  const auto api = repo("api");
  const fs::path folder = root_ / "action-worktrees";
  auto owner = [&](const std::string& name) {
    const fs::path wt = folder / name / "api";
    fs::create_directories(wt.parent_path());
    must(api, {"worktree", "add", "--quiet", "--detach", wt.string(), "main"});
    return wt;
  };
  const auto orphan = owner("old-orphan");
  const auto kept = owner("still-running");
  const auto fresh = owner("fresh");
  std::ofstream(folder / "a-file") << "not a folder";
  const auto cutoff = fs::file_time_type::clock::now();
  for (const auto* name : {"old-orphan", "still-running", "a-file"}) {
    fs::last_write_time(folder / name, cutoff - std::chrono::hours(1));
  }
  fs::last_write_time(folder / "fresh", cutoff + std::chrono::hours(1));

  const auto removed =
      sweep_orphaned_worktrees(folder, cutoff, [](std::string_view name) { return name == "still-running"; });
  EXPECT_EQ(removed, std::vector<std::string>{"old-orphan"});
  EXPECT_FALSE(fs::exists(folder / "old-orphan"));
  EXPECT_FALSE(listed(api, orphan));  // unregistered from its repository, not just deleted
  EXPECT_TRUE(fs::exists(kept) && listed(api, kept));
  EXPECT_TRUE(fs::exists(fresh) && listed(api, fresh));
  EXPECT_TRUE(fs::exists(folder / "a-file"));
  EXPECT_TRUE(sweep_orphaned_worktrees(root_ / "no-such-folder", cutoff, {}).empty());
}

}  // namespace
}  // namespace calvorine_machine::git
