// Undoing landed merges on real repositories: what the merge brought, the check's refusals in
// order, the base set back by branch move or hard reset, the task branch re-created, and
// containment counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "git/merge.h"
#include "git/undo.h"
#include "git_fixture.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;

// `land` performs a real merge through `finish_merge`, so the records the tests hand to the undo
// carry the ids that code reports.
class GitUndo : public calvorine_test::GitFixture {
 protected:
  // main with a landed merge commit of "task" (one commit of its own); answers the outcome.
  Merged land(const fs::path& repo, MergeStrategy strategy) {
    // The task gets one commit of its own, then main is checked out again, so the checkout holds
    // the base when the merge lands.
    must(repo, {"checkout", "--quiet", "-b", "task"});
    commit(repo, "task-work");
    must(repo, {"checkout", "--quiet", "main"});
    // Main gets a commit of its own only for a merge commit. For a fast-forward it must stay where
    // task forked off.
    if (strategy == MergeStrategy::MergeCommit) commit(repo, "base-work");
    auto out = finish_merge(repo.string(), "task", "main", strategy);
    EXPECT_TRUE(out.merged()) << (out.blocked() ? out.blocked()->message() : "");
    // EXPECT does not stop the test, so a blocked merge answers an empty `Merged` instead of
    // dereferencing a missing one.
    return out.merged() ? *out.merged() : Merged{};
  }
};

TEST_F(GitUndo, AMergeCommitIsUndoneInTheCheckoutHoldingTheBase) {
  const auto repo = plain_repo("api");
  const Merged m = land(repo, MergeStrategy::MergeCommit);
  const RecordedMerge rec{m.sha, false, m.onto};
  // The first parent is main's tip before the merge, the second the tip of task: the two ids the
  // undo has to bring back.
  const std::string first = must(repo, {"rev-parse", m.sha + "^1"});
  const std::string second = must(repo, {"rev-parse", m.sha + "^2"});

  auto commits = list_merge_commit(repo.string(), "api", "task", "main", rec);
  ASSERT_TRUE(commits);
  // Main's own "base-work" is not listed, because the merge did not bring it.
  ASSERT_EQ(commits->commits.size(), 1u);
  EXPECT_EQ(commits->commits[0].subject, "task-work");
  ASSERT_TRUE(commits->merged);
  EXPECT_EQ(commits->merged->sha, m.sha);
  auto diff = diff_merge_commit(repo.string(), "api", "task", "main", rec);
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->files.size(), 1u);
  EXPECT_EQ(diff->files[0].path, "task-work.txt");
  // The merge commit's first parent is the answer even though another id is passed, here one that
  // no commit in the repository has.
  EXPECT_EQ(*merge_diff_point(repo.string(), m.sha, std::string("0000000000000000000000000000000000000001")), first);

  // Main is checked out here, so the undo would be a hard reset, which would throw this edit away.
  std::ofstream(repo / "README.md") << "user's edit\n";
  EXPECT_EQ(*undo_merge_check(repo.string(), "main", rec), "the checkout holding main has uncommitted changes — commit or stash them first");
  must(repo, {"checkout", "--quiet", "--", "README.md"});
  // The outer `*` opens the result; the empty optional inside means there is no objection to the
  // undo.
  EXPECT_EQ(*undo_merge_check(repo.string(), "main", rec), std::nullopt);
  // With the branch gone, its tip can be found only through the merge commit's second parent.
  must(repo, {"branch", "-D", "task"});
  auto undone = undo_merge(repo.string(), "task", "main", rec);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(*undone, (UndoneMerge{first, second}));
  EXPECT_EQ(must(repo, {"rev-parse", "HEAD"}), first);  // hard reset where main is checked out
  EXPECT_EQ(must(repo, {"rev-parse", "task"}), second);
  // The same record does not pass twice: main no longer stands at the recorded merge.
  EXPECT_EQ(*undo_merge_check(repo.string(), "main", rec),
            "work has landed on main since this merge — undoing it now would take that work too");
}

TEST_F(GitUndo, AFastForwardGoesBackToItsRecordedHeadByMovingTheBranch) {
  const auto repo = plain_repo("api");
  const Merged m = land(repo, MergeStrategy::FastForward);
  ASSERT_TRUE(m.fast_forward);
  // With main checked out nowhere, moving the branch is enough and no working tree has to be
  // reset.
  must(repo, {"checkout", "--quiet", "--detach"});  // nobody holds main
  // A fast-forward leaves no merge commit whose first parent could tell the old tip, so without
  // the recorded `onto` there is nothing to go back to.
  EXPECT_EQ(*undo_merge_check(repo.string(), "main", RecordedMerge{m.sha, true, std::nullopt}),
            "the merge fast-forwarded main, so the tip it replaced was never recorded");
  auto undone = undo_merge(repo.string(), "task", "main", RecordedMerge{m.sha, true, m.onto});
  ASSERT_TRUE(undone);
  EXPECT_EQ(must(repo, {"rev-parse", "main"}), m.onto);
  // The fast-forward put main on task's own tip, so the merged id and the task's tip are the same
  // commit.
  EXPECT_EQ(undone->task_tip, m.sha);
}

TEST_F(GitUndo, RefusalsAndContainment) {
  const auto repo = plain_repo("api");
  commit(repo, "plain");
  const std::string head = must(repo, {"rev-parse", "HEAD"});
  // HEAD has a single parent and the record does not call it a fast-forward, so there is no merged
  // side to undo.
  EXPECT_EQ(*undo_merge_check(repo.string(), "main", RecordedMerge{head, false, std::nullopt}),
            head.substr(0, 7) + " is not a merge commit");
  // Well formed, but no object has this id. The check names it by its first seven digits, the
  // listing by the full id.
  const std::string gone = "1234567890123456789012345678901234567890";
  EXPECT_EQ(*undo_merge_check(repo.string(), "main", RecordedMerge{gone, false, std::nullopt}),
            "the merge commit (1234567) no longer exists in this repo");
  auto listing = list_merge_commit(repo.string(), "api", "task", "main", RecordedMerge{gone, false, std::nullopt});
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().display(), "commit `" + gone + "` does not exist in this repo, so its changes cannot be shown");

  must(repo, {"branch", "ahead"});
  must(repo, {"checkout", "--quiet", "ahead"});
  commit(repo, "a1");
  commit(repo, "a2");
  // Ahead contains all of main plus a1 and a2, so the answer is 2. A branch contains itself with
  // nothing added, so the next answer is 0.
  EXPECT_EQ(merged_into(repo.string(), "main", "ahead"), 2u);
  EXPECT_EQ(merged_into(repo.string(), "main", "main"), 0u);
  must(repo, {"checkout", "--quiet", "main"});
  commit(repo, "diverged");
  // Main now has a commit that ahead lacks. Containment is over, and the answer is no number at
  // all, which differs from 0.
  EXPECT_EQ(merged_into(repo.string(), "main", "ahead"), std::nullopt);
}

}  // namespace
}  // namespace calvorine_machine::git
