// Task checkouts and their submodules on real repositories: cut, reused, repaired and moved into
// place; free-agent and detached checkouts; submodules borrowed from the main checkout, with the
// words and the number of git runs seen through the logging `git`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "git/runner.h"
#include "git/submodules.h"
#include "git/worktree.h"
#include "git_fixture.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Repositories lie under repos/ and task checkouts under `workspace_`. Tests that count git runs
// install the logging `git` after their setup and then read `git_calls`, which hands out the runs
// since it was last read.
class GitWorktree : public calvorine_test::GitFixture {
 protected:
  // The base fixture goes first, because `workspace_` is built from its `root_`. The folder itself
  // is not created here; `add_worktree` has to do that.
  void SetUp() override {
    GitFixture::SetUp();
    workspace_ = root_ / "workspaces" / "task-1";
  }
  // True when some run starts with the words of `prefix`; further arguments do not matter. The
  // length is compared first, so `std::equal` never reads past the end of a shorter run.
  static bool ran(const std::vector<Words>& calls, const Words& prefix) {
    return std::any_of(calls.begin(), calls.end(), [&](const Words& c) {
      return c.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), c.begin());
    });
  }
  // `parent` gets the submodule `path` (a repository of its own under repos/) and commits it.
  fs::path add_submodule(const fs::path& parent, const std::string& path) {
    // The last part of the path names the source repository: "lib/x" comes from "sub-x".
    const auto sub = plain_repo("sub-" + fs::path(path).filename().string());
    must(parent, {"submodule", "add", "--quiet", sub.string(), path});
    // Checkouts are cut from a commit, so the submodule has to be committed before a new one can
    // contain it.
    must(parent, {"commit", "--quiet", "-m", "add " + path});
    // The source is handed back so that a test can add commits to it or delete it.
    return sub;
  }
  // One task's folder. A checkout in it is named after its repository, so "api" goes to
  // `workspace_`/api.
  fs::path workspace_;
};

TEST_F(GitWorktree, ANewTaskCheckoutAndItsReuse) {
  const std::string repo = plain_repo("api").string();
  // Installed after the repository is made; otherwise the exact counts below would include the
  // setup.
  install_shim();
  auto wt = add_worktree(repo, workspace_, "calvorine/voq-1-x", "main");
  ASSERT_TRUE(wt) << wt.error().display();
  EXPECT_EQ(wt->path, workspace_ / "api");
  EXPECT_EQ(wt->branch, "calvorine/voq-1-x");
  EXPECT_EQ(wt->repo, fs::path(repo));
  // HEAD, the branch and the base are asked in one run before the checkout is added.
  const auto calls = git_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].at(0), "cat-file");
  // The branch does not exist yet, so it is created with `-b` from main in the same run that adds
  // the checkout.
  EXPECT_EQ(calls[1], (Words{"worktree", "add", "-b", "calvorine/voq-1-x", (workspace_ / "api").string(), "main"}));
  EXPECT_EQ(must(wt->path, {"symbolic-ref", "--short", "HEAD"}), "calvorine/voq-1-x");
  // Reading the log empties it, which keeps the question to HEAD above out of the next comparison.
  git_calls();
  auto again = add_worktree(repo, workspace_, "calvorine/voq-1-x", "main");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, wt->path);
  // Reused: the checkout is asked who it is, nothing is added.
  EXPECT_EQ(git_calls(), (std::vector<Words>{{"rev-parse", "--git-dir"}}));
  // One this process has just made is taken as it is, the same checkout without a git run.
  auto made = add_worktree(repo, workspace_, "calvorine/voq-1-x", "main", PlacedCheckout::just_made);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->path, wt->path);
  EXPECT_EQ(made->branch, wt->branch);
  EXPECT_EQ(made->repo, wt->repo);
  // `PlacedCheckout::just_made` skips even the question whether the folder is a working checkout,
  // so it suits only a caller that made the folder itself.
  EXPECT_EQ(git_calls(), std::vector<Words>{});
}

// A program that may write only where it is told must be told these to commit in a task checkout.
TEST_F(GitWorktree, TheFoldersACommitInALinkedCheckoutWrites) {
  const fs::path repo = plain_repo("api");
  auto wt = add_worktree(repo.string(), workspace_, "calvorine/voq-1-x", "main");
  ASSERT_TRUE(wt) << wt.error().display();
  // Resolved through symbolic links before comparing, since the temporary folder may itself be
  // reached through one.
  const fs::path common = fs::canonical(repo / ".git");
  const auto dirs = commit_dirs(wt->path);
  ASSERT_EQ(dirs.size(), 4u);
  // Git picks the name of a checkout's own record folder, so only the folder above it is compared.
  // The other three are shared by all checkouts of the repository.
  EXPECT_EQ(dirs[0].parent_path(), common / "worktrees");
  EXPECT_EQ(dirs[1], common / "objects");
  EXPECT_EQ(dirs[2], common / "refs");
  EXPECT_EQ(dirs[3], common / "logs");
  // Hooks are programs that git runs, and a commit does not write them, so their folder must stay
  // off a list of places to write.
  for (const auto& d : dirs) EXPECT_NE(d, common / "hooks");
  for (const auto& d : dirs) EXPECT_TRUE(fs::is_directory(d)) << d;
  EXPECT_TRUE(commit_dirs(repo).empty()) << "a main checkout keeps its records inside itself";
  EXPECT_TRUE(commit_dirs(root_ / "nowhere").empty());
  // This checkout's `.git` file points to a folder that does not exist. The answer has to be
  // empty, not a list of paths that cannot be written.
  const fs::path odd = root_ / "odd";
  fs::create_directories(odd);
  std::ofstream(odd / ".git") << "gitdir: " << (root_ / "missing").string() << "\n";
  EXPECT_TRUE(commit_dirs(odd).empty());
}

TEST_F(GitWorktree, ACheckoutWhoseRecordsWereLostIsRepairedAndReused) {
  const fs::path old_repo = plain_repo("api");
  ASSERT_TRUE(add_worktree(old_repo.string(), workspace_, "task/one", "main"));
  // Moving the repository breaks the checkout's pointer to its records.
  const fs::path repo = root_ / "moved" / "api";
  fs::create_directories(repo.parent_path());
  // A linked checkout's `.git` file holds the absolute path of its records inside the repository,
  // and that path is now wrong.
  fs::rename(old_repo, repo);
  // Proves that the checkout really is broken; otherwise the reuse below would pass without any
  // repair.
  EXPECT_FALSE(git_indexed((workspace_ / "api").string(), {"rev-parse", "--git-dir"}));
  install_shim();
  auto wt = add_worktree(repo.string(), workspace_, "task/one", "main");
  ASSERT_TRUE(wt) << wt.error().display();
  // The repair runs from the repository at its new place and names the checkout, which lets git
  // write the pointer anew instead of cutting a second checkout.
  EXPECT_TRUE(ran(git_calls(), {"worktree", "repair", (workspace_ / "api").string()}));
  EXPECT_EQ(must(wt->path, {"symbolic-ref", "--short", "HEAD"}), "task/one");
}

TEST_F(GitWorktree, ABranchCheckedOutUnderAnotherNameInTheWorkspaceIsMovedIntoPlace) {
  const std::string repo = plain_repo("api").string();
  fs::create_directories(workspace_);
  // The branch is checked out inside the workspace, but in a folder not named after the
  // repository. Git would refuse to check it out a second time.
  must(repo, {"worktree", "add", "--quiet", "-b", "task/one", (workspace_ / "old-name").string(), "main"});
  auto wt = add_worktree(repo, workspace_, "task/one", "main");
  ASSERT_TRUE(wt) << wt.error().display();
  EXPECT_FALSE(fs::exists(workspace_ / "old-name"));
  // Git's own records know the new place too, which a plain rename of the folder would not have
  // achieved.
  EXPECT_EQ(worktree_for_branch(repo, "task/one"), (workspace_ / "api").string());
  EXPECT_EQ(must(wt->path, {"status", "--porcelain"}), "");

  // The same branch in the user's own checkout: git's own refusal comes back.
  must(repo, {"checkout", "--quiet", "-b", "mine"});
  // This time the branch is held by a checkout outside the workspace, which must not be moved.
  // Since the branch exists, the failed command has no `-b`.
  auto taken = add_worktree(repo, root_ / "workspaces" / "task-2", "mine", "main");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().display().starts_with("git worktree add " + (root_ / "workspaces" / "task-2" / "api").string() +
                                                  " mine failed: ")) << taken.error().display();
}

TEST_F(GitWorktree, ABaseOnlyOnOriginIsFetchedAndAMissingOneFallsBackToTheDefault) {
  const fs::path upstream = plain_repo("upstream");
  must(upstream, {"checkout", "--quiet", "-b", "develop"});
  commit(upstream, "on-develop");
  must(upstream, {"checkout", "--quiet", "main"});
  const fs::path clone = root_ / "repos" / "api";
  must(root_, {"clone", "--quiet", "--no-checkout", upstream.string(), clone.string()});
  must(clone, {"checkout", "--quiet", "main"});
  // The clone now has neither a local develop nor an origin/develop, so the base can be found only
  // by asking the remote.
  must(clone, {"update-ref", "-d", "refs/remotes/origin/develop"});  // only the remote has it now

  auto wt = add_worktree(clone.string(), workspace_, "task/one", "develop");
  ASSERT_TRUE(wt) << wt.error().display();
  EXPECT_EQ(must(wt->path, {"rev-parse", "HEAD"}), must(upstream, {"rev-parse", "develop"}));
  // The fetch also leaves a local develop at the remote's commit, not just a checkout cut from it.
  EXPECT_EQ(must(clone, {"rev-parse", "develop"}), must(upstream, {"rev-parse", "develop"}));

  // No such branch exists here or on origin. The task still starts, from main, and the caller gets
  // no error about the missing base.
  auto fallback = add_worktree(clone.string(), root_ / "workspaces" / "task-2", "task/two", "nowhere");
  ASSERT_TRUE(fallback) << fallback.error().display();
  EXPECT_EQ(must(fallback->path, {"rev-parse", "HEAD"}), must(clone, {"rev-parse", "main"}));
}

TEST_F(GitWorktree, RefusalsBeforeAnythingIsCut) {
  const fs::path empty = root_ / "repos" / "empty";
  // After `git init` alone HEAD names no commit, so there is nothing a checkout could be cut from.
  fs::create_directories(empty);
  must(empty, {"init", "--quiet"});
  auto refused = add_worktree(empty.string(), workspace_, "task/one", "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "repository " + empty.string() + " has no commits yet — make an initial commit before starting a task");
  // The workspace folder is made before the refusal and stays; the checkout inside it is never
  // begun.
  EXPECT_TRUE(fs::exists(workspace_));
  EXPECT_FALSE(fs::exists(workspace_ / "empty"));
  auto detached = add_detached_worktree(empty.string(), root_ / "review" / "r1", "HEAD");
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().display(), "repository " + empty.string() + " has no commits yet — there is nothing to check out");

  const std::string repo = plain_repo("api").string();
  install_shim();
  // A name that starts with a dash would be read by git as an option, so it has to be refused
  // before it gets onto a command line.
  auto bad = add_worktree(repo, workspace_, "--output=/tmp/x", "main");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "`--output=/tmp/x` is not a branch name git accepts");
  auto bad_rev = add_detached_worktree(repo, root_ / "review" / "r2", "--output=/tmp/x");
  ASSERT_FALSE(bad_rev);
  EXPECT_EQ(bad_rev.error().display(), "`--output=/tmp/x` is not a revision: it would read as an option");
  EXPECT_FALSE(add_branch_worktree(repo, root_ / "free" / "a", "-main", std::nullopt));
  // Not one run for three bad names: the check works on the text alone and does not leave the
  // decision to git.
  EXPECT_TRUE(git_calls().empty());
}

TEST_F(GitWorktree, WhichCheckoutHasWhichBranch) {
  const fs::path upstream = plain_repo("upstream");
  // Made before the clone, so the clone knows this branch only as origin/remote-only and no
  // checkout can have it.
  must(upstream, {"branch", "remote-only"});
  const fs::path clone = root_ / "repos" / "api";
  must(root_, {"clone", "--quiet", upstream.string(), clone.string()});
  must(clone, {"branch", "feature"});
  const fs::path wt = root_ / "wt";
  must(clone, {"worktree", "add", "--quiet", wt.string(), "feature"});
  const fs::path detached = root_ / "detached";
  must(clone, {"worktree", "add", "--quiet", "--detach", detached.string(), "main"});
  EXPECT_EQ(worktree_for_branch(clone.string(), "feature"), wt.string());
  // `branch_checkout` takes the full ref name, `worktree_for_branch` the short one; both lead to
  // the same folder.
  EXPECT_EQ(branch_checkout(clone.string(), "refs/heads/feature"), wt.string());
  EXPECT_EQ(worktree_for_branch(clone.string(), "main"), clone.string());
  EXPECT_EQ(worktree_for_branch(clone.string(), "remote-only"), std::nullopt);
  // The main checkout is in the map like the linked ones. A detached checkout keeps its entry,
  // with no branch, so it can be told from a folder that is no checkout.
  const auto map = worktree_branches(clone.string());
  const std::map<std::string, std::optional<std::string>> want = {
      {clone.string(), "main"}, {wt.string(), "feature"}, {detached.string(), std::nullopt}};
  EXPECT_EQ(map, want);
  // A folder that does not exist gives an empty map, not an error.
  EXPECT_TRUE(worktree_branches((root_ / "nothing").string()).empty());
}

TEST_F(GitWorktree, FreeAgentCheckouts) {
  const fs::path upstream = plain_repo("upstream");
  // Made before the clone and never checked out there, so it exists in the clone only as
  // origin/shared.
  must(upstream, {"branch", "shared"});
  const fs::path clone = root_ / "repos" / "api";
  must(root_, {"clone", "--quiet", upstream.string(), clone.string()});
  const std::string repo = clone.string();

  // The start branch only on origin gets a tracking branch first.
  ASSERT_TRUE(add_branch_worktree(repo, root_ / "free" / "one", "shared", std::nullopt));
  EXPECT_EQ(must(root_ / "free" / "one", {"symbolic-ref", "--short", "HEAD"}), "shared");
  EXPECT_EQ(upstream_of(repo, "shared"), "origin/shared");

  // Without a fourth argument the start branch itself is checked out; with one, a new branch is
  // cut from it. Main is already checked out in the clone, so it can serve here only as a starting
  // point.
  ASSERT_TRUE(add_branch_worktree(repo, root_ / "free" / "two", "main", "agent/two"));
  EXPECT_EQ(must(root_ / "free" / "two", {"symbolic-ref", "--short", "HEAD"}), "agent/two");

  // One refused request: the start branch, the new branch if there is one, and the exact words of
  // the refusal.
  struct Case {
    std::string start;
    std::optional<std::string> branch;
    std::string message;
  };
  // The last case relies on agent/two, which was made above.
  const Case cases[] = {
      {"nowhere", std::nullopt, "there is no branch `nowhere` in " + repo},
      {"main", "has space", "`has space` is not a branch name git accepts"},
      {"main", "agent/two", "a branch `agent/two` already exists in " + repo},
  };
  for (const auto& c : cases) {
    auto r = add_branch_worktree(repo, root_ / "free" / "x", c.start, c.branch);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
  }
  // All three cases aimed at the same folder, and none of them may leave it behind.
  EXPECT_FALSE(fs::exists(root_ / "free" / "x"));

  // Main is checked out in the clone, but a detached checkout holds a commit and not a branch, so
  // git allows it.
  ASSERT_TRUE(add_detached_worktree(repo, root_ / "review" / "r1", "main"));
  EXPECT_EQ(current_branch((root_ / "review" / "r1").string()), std::nullopt);
  EXPECT_EQ(must(root_ / "review" / "r1", {"rev-parse", "HEAD"}), must(clone, {"rev-parse", "main"}));
}

TEST_F(GitWorktree, SubmodulesAreBorrowedFromTheMainCheckoutOnce) {
  const fs::path repo = plain_repo("api");
  add_submodule(repo, "lib/x");
  const std::string plain = plain_repo("plain").string();
  install_shim();
  EXPECT_EQ(*checkout_submodules(plain, plain), Words{});
  EXPECT_TRUE(git_calls().empty());  // no ".gitmodules": no git at all

  // The submodules are checked out as part of adding the worktree; no separate call is needed.
  auto wt = add_worktree(repo.string(), workspace_, "task/one", "main");
  ASSERT_TRUE(wt) << wt.error().display();
  // `--reference` lets the new copy use the objects of the one in the main checkout instead of
  // fetching them all from the source.
  EXPECT_TRUE(ran(git_calls(), {"submodule", "update", "--recursive", "--reference", (repo / "lib" / "x").string(), "--",
                                "lib/x"}));
  EXPECT_TRUE(fs::exists(wt->path / "lib" / "x" / "README.md"));
  auto again = checkout_submodules(repo.string(), wt->path.string());
  ASSERT_TRUE(again);
  // The answer lists what this call checked out. lib/x is already in place, so the list is empty,
  // and reading the paths from ".gitmodules" is the one run it costs.
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(git_calls(), (std::vector<Words>{{"config", "-z", "--file", ".gitmodules", "--get-regexp",
                                              "^submodule\\..*\\.path$"}}));
}

TEST_F(GitWorktree, SubmodulesThatCannotBeCheckedOutAreNamedInOneMessage) {
  const fs::path repo = plain_repo("api");
  const fs::path x = add_submodule(repo, "lib/x");
  const fs::path y = add_submodule(repo, "lib/y");
  // Their sources are gone and the main checkout holds no copy to borrow from.
  for (const auto& [path, source] : {std::pair{"lib/x", x}, std::pair{"lib/y", y}}) {
    // The objects lie in three places: the source, the main checkout's working copy and the clone
    // under .git/modules. All must go, so that there is nothing left to fetch or borrow.
    fs::remove_all(source);
    fs::remove_all(repo / path);
    fs::remove_all(repo / ".git" / "modules" / path);
  }
  auto wt = add_worktree(repo.string(), workspace_, "task/one", "main");
  ASSERT_FALSE(wt);
  // Both paths go into a single update without `--reference`, and the message names both before it
  // quotes git's own failure.
  const std::string head = "the submodules lib/x, lib/y of api could not be checked out into the worktree: git submodule update --recursive -- lib/x lib/y failed: ";
  EXPECT_TRUE(wt.error().display().starts_with(head)) << wt.error().display();
  // The checkout stays; the next start tries the submodules again.
  EXPECT_TRUE(fs::exists(workspace_ / "api" / ".git"));
}

TEST_F(GitWorktree, AShallowCopyInTheMainCheckoutIsNamedWithItsRemedy) {
  const fs::path repo = plain_repo("api");
  const fs::path x = add_submodule(repo, "lib/x");
  // A second commit is needed for a shallow clone: with depth 1 the copy gets this one and lacks
  // the first, which is the commit the parent records.
  commit(x, "second");
  fs::remove_all(repo / "lib" / "x");
  must(repo, {"clone", "--quiet", "--depth", "1", "file://" + x.string(), (repo / "lib" / "x").string()});
  fs::remove_all(x);  // nothing can be fetched either
  auto wt = add_worktree(repo.string(), workspace_, "task/one", "main");
  ASSERT_FALSE(wt);
  // The remedy stands before git's own words. The command has no `--reference`, since git does not
  // borrow from a shallow clone.
  const std::string head =
      "the submodule lib/x of api could not be checked out into the worktree. lib/x is a shallow clone in api, which a "
      "worktree cannot borrow from; running `git fetch --unshallow` inside it lets the worktree reuse its objects "
      "instead of cloning: git submodule update --recursive -- lib/x failed: ";
  EXPECT_TRUE(wt.error().display().starts_with(head)) << wt.error().display();
}

TEST_F(GitWorktree, StaleSubmodulesAreBroughtUpToDate) {
  const fs::path repo = plain_repo("api");
  const fs::path x = add_submodule(repo, "lib/x");
  install_shim();
  auto clean = update_stale_submodules(repo.string());
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty());
  // With nothing stale, one status run is the whole cost. `-z` separates entries by null bytes, so
  // unusual paths arrive unquoted.
  EXPECT_EQ(git_calls(), (std::vector<Words>{{"status", "--porcelain=v2", "-z"}}));

  commit(repo / "lib" / "x", "newer");
  // `-a` stages the submodule's new HEAD, so the parent now records "newer".
  must(repo, {"commit", "--quiet", "-am", "move lib/x"});
  const std::string recorded = must(repo / "lib" / "x", {"rev-parse", "HEAD"});
  // One step back puts the submodule behind its recorded commit, which makes it stale. That commit
  // is still among its own objects, so the update has no need of the source, which never received
  // it.
  must(repo / "lib" / "x", {"checkout", "--quiet", "HEAD~1"});
  auto updated = update_stale_submodules(repo.string());
  ASSERT_TRUE(updated) << updated.error().display();
  // The answer names the submodules that were moved, and the last check shows where to: the commit
  // the parent records, not the source's newest.
  EXPECT_EQ(*updated, Words{"lib/x"});
  EXPECT_EQ(must(repo / "lib" / "x", {"rev-parse", "HEAD"}), recorded);
}

}  // namespace
}  // namespace calvorine_machine::git
