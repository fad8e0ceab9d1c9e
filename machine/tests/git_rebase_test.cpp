// Rebasing on real repositories: up to date without a rebase, dirty checkouts refused before the
// fetch, conflicts aborted, scratch checkouts made and removed, the two forms for initiative
// branches chosen by their merges, re-rooting, and ending a half-finished rebase.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "git/rebase.h"
#include "git/status.h"
#include "git_fixture.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Adds a file writer, a search through the logged git calls and a recorder for progress steps to
// the shared repository fixture.
class GitRebase : public calvorine_test::GitFixture {
 protected:
  // Opening the stream truncates the file, so this replaces the content. The temporary stream
  // closes at the end of the statement, so the bytes are on disk before the next git command reads
  // them.
  void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  // Compares whole word lists, so {"rebase", "main"} does not match a logged {"rebase",
  // "--rebase-merges", "main"}. The test of the two rebase forms depends on that.
  static bool ran(const std::vector<Words>& calls, const Words& words) {
    return std::find(calls.begin(), calls.end(), words) != calls.end();
  }
  // Steps pile up over all calls in a test that pass `progress_`, so a test that checks a later
  // call alone has to clear them first.
  std::vector<std::string> steps_;
  // The step arrives as a view and is copied into a string, since the text behind it need not
  // outlive the call.
  Progress progress_ = [this](std::string_view s) { steps_.emplace_back(s); };
};

// Takes one worktree through four outcomes in turn. The order matters, because each part starts
// from the state the previous one left and undoes what would disturb the next.
TEST_F(GitRebase, UpToDateDirtyConflictedAndRebased) {
  const auto origin_repo = repo_with_origin("api");
  const std::string repo = origin_repo.string();
  const fs::path wt = root_ / "wt";
  must(repo, {"worktree", "add", "--quiet", "-b", "task", wt.string(), "main"});
  // The branch is now one commit ahead of main and main has not moved, so main is already
  // contained in it and there is nothing to rebase.
  commit(wt, "task-1");
  install_shim();
  EXPECT_TRUE(std::holds_alternative<UpToDate>(rebase_branch(repo, wt.string(), "main", progress_)));
  EXPECT_EQ(steps_, Words{"fetching"});
  // Reading the log also empties it, which the exact list of calls further down relies on.
  EXPECT_FALSE(ran(git_calls(), {"rebase", "main"}));

  // An untracked file is enough to make the worktree dirty; no tracked file has to change.
  write(wt / "loose.txt", "x");
  steps_.clear();
  auto dirty = rebase_branch(repo, wt.string(), "main", progress_);
  ASSERT_TRUE(std::holds_alternative<Blocked>(dirty));
  EXPECT_EQ(std::get<Blocked>(dirty).block.code, MergeBlockCode::DirtyWorktree);
  EXPECT_EQ(std::get<Blocked>(dirty).block.files, Words{"loose.txt"});
  // No step was announced, so the refusal came before the fetch.
  EXPECT_TRUE(steps_.empty());
  // The exact list shows that a refused call does nothing but read the status: there is no fetch
  // and no rebase among its words.
  EXPECT_EQ(git_calls(), (std::vector<Words>{{"status", "--porcelain"}, {"status", "--porcelain=v2", "-z"}, {"status", "--porcelain"}}));
  fs::remove(wt / "loose.txt");

  // Both sides now rewrite the same file in different ways, so replaying the task commit on main
  // has to conflict.
  write(origin_repo / "README.md", "base side\n");
  must(repo, {"commit", "--quiet", "-am", "base side"});
  write(wt / "README.md", "task side\n");
  must(wt, {"commit", "--quiet", "-am", "task side"});
  // Kept to show that aborting puts the branch back on the very commit it had.
  const std::string head = must(wt, {"rev-parse", "HEAD"});
  auto conflicted = rebase_branch(repo, wt.string(), "main", progress_);
  ASSERT_TRUE(std::holds_alternative<Conflicted>(conflicted));
  EXPECT_EQ(std::get<Conflicted>(conflicted).block.files, Words{"README.md"});
  EXPECT_FALSE(rebase_in_progress(wt.string()));
  EXPECT_EQ(must(wt, {"rev-parse", "HEAD"}), head);

  // Drops the conflicting "task side" commit and keeps "task-1", so the same call now goes
  // through. It also runs with a null progress callback, which has to be accepted.
  must(wt, {"reset", "--quiet", "--hard", "HEAD~1"});
  EXPECT_TRUE(std::holds_alternative<Rebased>(rebase_branch(repo, wt.string(), "main", nullptr)));
  // `merge-base --is-ancestor` answers through its exit status, so a successful run means main is
  // contained in the branch.
  EXPECT_TRUE(git_indexed(wt.string(), {"merge-base", "--is-ancestor", "main", "HEAD"}));
}

// The result has three layers: an error, an empty optional when the branch does not exist, and
// otherwise the outcome of the rebase.
TEST_F(GitRebase, WithoutAWorktreeInTheMainCheckoutOrAScratchOne) {
  const auto repo_path = plain_repo("api");
  const std::string repo = repo_path.string();
  // The branch stays on the old tip while main moves one commit. It has no commits of its own, so
  // rebasing it ends exactly on main, which the comparison of the two ids uses.
  must(repo, {"branch", "task"});
  commit(repo_path, "base-moved");
  const fs::path scratch = root_ / "rebase-scratch" / "s1";
  auto none = rebase_branch_without_worktree(repo, "absent", "main", scratch, nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto done = rebase_branch_without_worktree(repo, "task", "main", scratch, nullptr);
  // The message tells the two failures apart: "none" for an empty optional, otherwise the error's
  // text.
  ASSERT_TRUE(done && *done) << (done ? "none" : done.error().display());
  EXPECT_TRUE(std::holds_alternative<Rebased>(**done));
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_EQ(must(repo, {"rev-parse", "task"}), must(repo, {"rev-parse", "main"}));

  // Starting from `main~1` leaves the branch behind main, and checking it out makes the main
  // checkout its home. The refusal is therefore DirtyRepo with the repository's path, not
  // DirtyWorktree.
  must(repo, {"checkout", "--quiet", "-b", "other", "main~1"});
  write(repo_path / "README.md", "dirty\n");
  auto dirty = rebase_branch_without_worktree(repo, "other", "main", scratch, nullptr);
  ASSERT_TRUE(dirty && *dirty);
  ASSERT_TRUE(std::holds_alternative<Blocked>(**dirty));
  EXPECT_EQ(std::get<Blocked>(**dirty).block.code, MergeBlockCode::DirtyRepo);
  EXPECT_EQ(std::get<Blocked>(**dirty).block.path, repo);
}

// A plain rebase drops merge commits, while `--rebase-merges` recreates them. The rows show that
// the plain form is chosen once the branch has merged its base, and the other form otherwise, even
// with no merge at all.
TEST_F(GitRebase, InitiativeBranchesKeepTheirMergesUnlessTheyMergedTheBase) {
  struct Case {
    const char* name;
    bool merges_base;  // the branch merged the base into itself
    bool has_merge;
    Words expected;
  };
  const Case cases[] = {
      {"merged-base", true, true, {"rebase", "main"}},
      {"merged-other", false, true, {"rebase", "--rebase-merges", "main"}},
      {"no-merges", false, false, {"rebase", "--rebase-merges", "main"}},
  };
  for (const auto& c : cases) {
    const auto repo_path = plain_repo(c.name);
    const std::string repo = repo_path.string();
    must(repo, {"checkout", "--quiet", "-b", "side"});
    commit(repo_path, std::string(c.name) + "-side");
    must(repo, {"checkout", "--quiet", "-b", "init", "main"});
    commit(repo_path, std::string(c.name) + "-init");
    must(repo, {"checkout", "--quiet", "main"});
    // Main moves after both branches were made, so the branch is behind it and a rebase is due.
    commit(repo_path, std::string(c.name) + "-base");
    must(repo, {"checkout", "--quiet", "init"});
    if (c.has_merge) must(repo, {"merge", "--quiet", "--no-ff", "-m", "m", c.merges_base ? "main" : "side"});
    // Merging main has just brought the branch up to date. Without another commit on main the call
    // would answer UpToDate and no rebase would be logged.
    if (c.merges_base) {
      must(repo, {"checkout", "--quiet", "main"});
      commit(repo_path, std::string(c.name) + "-base-again");
      must(repo, {"checkout", "--quiet", "init"});
    }
    const std::string before = must(repo, {"rev-parse", "HEAD"});
    install_shim();
    auto out = rebase_onto_base(repo, repo, "main", nullptr);
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_TRUE(std::holds_alternative<BaseRebased>(*out)) << c.name;
    EXPECT_EQ(std::get<BaseRebased>(*out).from, before);
    EXPECT_NE(std::get<BaseRebased>(*out).to, before);
    EXPECT_TRUE(ran(git_calls(), c.expected)) << c.name;
    // Once rebased, the branch contains main, so a second call has nothing to do whichever form
    // was used.
    auto again = rebase_onto_base(repo, repo, "main", nullptr);
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<UpToDate>(*again)) << c.name;
  }
}

TEST_F(GitRebase, ReRootingFromAnOldBaseOntoANewOne) {
  const auto repo_path = plain_repo("api");
  const std::string repo = repo_path.string();
  // Both names point at the same commit, so moving from one to the other changes nothing, although
  // the branch has a commit of its own.
  must(repo, {"branch", "old"});
  must(repo, {"branch", "same"});
  must(repo, {"checkout", "--quiet", "-b", "task", "old"});
  commit(repo_path, "task-own");
  auto same = reroot_branch(repo, repo, "old", "same", nullptr);
  ASSERT_TRUE(same);
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*same));

  // Main still stands where `old` does, so `new` is that commit plus one more, and the branch
  // lacks the extra commit.
  must(repo, {"checkout", "--quiet", "-b", "new", "main"});
  commit(repo_path, "new-moved");
  must(repo, {"checkout", "--quiet", "task"});
  auto moved = reroot_branch(repo, repo, "old", "new", progress_);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(std::holds_alternative<Moved>(*moved));
  EXPECT_EQ(steps_, (Words{"fetching", "rebasing"}));
  EXPECT_TRUE(git_indexed(repo, {"merge-base", "--is-ancestor", "new", "HEAD"}));
  auto again = reroot_branch(repo, repo, "old", "new", nullptr);  // new contains old and is in the branch
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*again));

  // A base that does not exist is an error, while the dirty worktree below is a refusal carried in
  // a successful result. Callers have to handle the two separately.
  auto missing = reroot_branch(repo, repo, "old", "nowhere", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "base branch `nowhere` does not exist in this repo, so its work cannot be compared against it");
  write(repo_path / "README.md", "dirty\n");
  auto refused = reroot_branch(repo, repo, "old", "new", nullptr);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(std::holds_alternative<RerootRefused>(*refused));
  EXPECT_EQ(std::get<RerootRefused>(*refused).message, "the worktree has uncommitted changes — commit or discard them first");
}

// With nothing to abort the call succeeds without running a rebase command; with a stopped rebase
// it ends it.
TEST_F(GitRebase, AbortingOnlyWhatIsHalfFinished) {
  const auto repo_path = plain_repo("api");
  const std::string repo = repo_path.string();
  install_shim();
  EXPECT_TRUE(abort_rebase(repo));
  for (const auto& call : git_calls()) EXPECT_NE(call.at(0), "rebase");
  must(repo, {"checkout", "--quiet", "-b", "side"});
  write(repo_path / "README.md", "side\n");
  must(repo, {"commit", "--quiet", "-am", "side"});
  must(repo, {"checkout", "--quiet", "main"});
  write(repo_path / "README.md", "main\n");
  must(repo, {"commit", "--quiet", "-am", "main"});
  must(repo, {"checkout", "--quiet", "side"});
  // Run directly and not through `rebase_branch`, which would abort the conflict itself. The
  // failure is wanted, as it leaves the rebase half finished for the next lines.
  EXPECT_FALSE(git_indexed(repo, {"rebase", "main"}));
  ASSERT_TRUE(rebase_in_progress(repo));
  EXPECT_TRUE(abort_rebase(repo));
  EXPECT_FALSE(rebase_in_progress(repo));
}

}  // namespace
}  // namespace calvorine_machine::git
