// Merge blocks (sentences and the stored JSON form) and landing task branches on real
// repositories: rebased then merged where the base is checked out, every refusal a block with the
// failed step aborted, and the main checkout put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "git/base_lock.h"
#include "git/merge.h"
#include "git/merge_block.h"
#include "git/merge_journal.h"
#include "git/status.h"
#include "git/worktree.h"
#include "git_fixture.h"
#include "json/codec.h"
#include "data_dir/data_paths.h"
#include "util/replace_file.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using Paths = std::vector<std::string>;

// Checks the wording and JSON of hand-built blocks first, then runs the merge functions on real
// repositories made through the GitFixture helpers. The repository tests bring a repository into
// one particular state with git commands, call the function under test, and compare its answer
// with what git itself then reports about refs, HEAD, the index and open merges. Many start from
// task(), which gives a main checkout plus a linked checkout whose branch is one commit ahead of
// main. Setup order matters in several tests: which side commits last, and which branch the main
// checkout is on, decide the path a merge takes.
MergeBlock block(MergeBlockCode code, Paths files = {}, std::uint64_t more = 0) {
  MergeBlock b;
  b.code = code;
  b.base = "main";
  b.files = std::move(files);
  b.more = more;
  return b;
}

// Pins each sentence in full, since the wording depends on more than the code: the number of files
// picks "file" or "files", a missing path is replaced by a general phrase, and a failure without
// files falls back to its detail.
TEST(MergeBlocks, SentencesByCode) {
  // Twenty named files with 5 more must read as 25 files: the count is the listed names plus
  // `more`, and the tail " and 5 more" covers the ones left out of the list.
  Paths twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("f" + std::to_string(i));
  std::string joined;
  // The separator goes in front of every name but the first, giving "f0, f1, ..., f19" with no
  // trailing comma.
  for (const auto& f : twenty) joined += (joined.empty() ? "" : ", ") + f;
  MergeBlock with_path = block(MergeBlockCode::DirtyBase, {"a"});
  with_path.path = "/w/base";
  MergeBlock open_at = block(MergeBlockCode::MergeInProgress);
  open_at.path = "/r/api";
  MergeBlock nameless_at = block(MergeBlockCode::NoIdentity);
  nameless_at.path = "/r/api";
  MergeBlock busy_at = block(MergeBlockCode::BaseBusy);
  busy_at.path = "/r/api";
  // No files but a detail: the sentence then reports a failed merge in git's words. With files it
  // lists conflicts, and with neither it says that git did not say why.
  MergeBlock with_detail = block(MergeBlockCode::MergeConflict);
  with_detail.detail = "git merge failed: nope";
  const std::pair<MergeBlock, std::string> cases[] = {
      {block(MergeBlockCode::DirtyWorktree, {"src/a.rs"}),
       "the task's worktree has uncommitted changes in 1 file (src/a.rs). Commit or discard them, then merge again."},
      {block(MergeBlockCode::DirtyWorktree, twenty, 5),
       "the task's worktree has uncommitted changes in 25 files (" + joined + " and 5 more). Commit or discard them, then merge again."},
      {block(MergeBlockCode::DirtyRepo), "the main repository at its checkout has uncommitted changes in 0 files (). Commit or stash them, then merge again."},
      {block(MergeBlockCode::MergeConflict), "merging the branch into main failed: git did not say why"},
      {with_detail, "merging the branch into main failed: git merge failed: nope"},
      {block(MergeBlockCode::MergeConflict, {"a", "b"}),
       "merging the branch into main hit conflicts in 2 files (a, b). Resolve the conflicts, then merge again."},
      {block(MergeBlockCode::RebaseConflict), "rebasing the branch onto main failed: git did not say why"},
      {block(MergeBlockCode::RebaseConflict, {"a"}),
       "rebasing the branch onto main hit conflicts in 1 file (a). Resolve the conflicts, then merge again."},
      {block(MergeBlockCode::DirtyBase, {"a"}),
       "the base branch 'main' is checked out at another worktree with uncommitted changes in 1 file (a). Commit or stash them there, then merge again."},
      {with_path,
       "the base branch 'main' is checked out at /w/base with uncommitted changes in 1 file (a). Commit or stash them there, then merge again."},
      {block(MergeBlockCode::CheckoutFailed),
       "could not check out the base branch 'main' in the main repository: git did not say why"},
      {block(MergeBlockCode::MergeInProgress),
       "a merge is already in progress in the base branch's checkout, where 'main' is checked out. Commit it or run `git merge --abort` there, then merge again."},
      {open_at,
       "a merge is already in progress in /r/api, where 'main' is checked out. Commit it or run `git merge --abort` there, then merge again."},
      {block(MergeBlockCode::NoIdentity),
       "git has no identity to make the commits with in this repository. Set user.name and user.email with `git config`, then merge again."},
      {nameless_at,
       "git has no identity to make the commits with in /r/api. Set user.name and user.email with `git config`, then merge again."},
      {busy_at, "another merge into /r/api is running — try again once it has finished"},
      {block(MergeBlockCode::StaleSubmodules, {"vendor/lib"}),
       "nothing conflicts, but the checkout at the checkout has submodules left behind the commits its branch records (vendor/lib). Run `git submodule update` there, then merge again."},
  };
  // The block is the sole input to the sentence, so comparing message() needs no repository.
  for (const auto& [b, sentence] : cases) EXPECT_EQ(b.message(), sentence);
}

// Covers because(), which trims the error text and keeps no detail if only whitespace is left, and
// then which fields the JSON reader insists on.
TEST(MergeBlocks, BecauseAtAndTheStoredForm) {
  auto blank = block(MergeBlockCode::MergeConflict).because(StoreError::other(" \n\t"));
  EXPECT_EQ(blank.detail, std::nullopt);
  auto trimmed = block(MergeBlockCode::MergeConflict).because(StoreError::other(" git said no\n"));
  EXPECT_EQ(trimmed.detail, "git said no");
  EXPECT_EQ((block(MergeBlockCode::DirtyRepo).at("/r/api")).path, "/r/api");

  // Neither path nor detail is set here, which shows that absent values are written as null and
  // not dropped from the object.
  const MergeBlock plain = block(MergeBlockCode::DirtyWorktree, {"a"});
  const std::string text = json::to_text(plain);
  EXPECT_EQ(text, R"({"code":"dirty_worktree","base":"main","files":["a"],"more":0,"path":null,"detail":null})");
  auto back = json::from_text<MergeBlock>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, plain);
  // The reader is lenient about a missing path or detail and about unknown keys such as "extra",
  // but the next two inputs fail: one lacks "more", the other has a code that names no block.
  EXPECT_TRUE(json::from_text<MergeBlock>(R"({"code":"merge_conflict","base":"m","files":[],"more":1,"extra":2})"));
  EXPECT_FALSE(json::from_text<MergeBlock>(R"({"code":"dirty_worktree","base":"main","files":[]})"));
  EXPECT_FALSE(json::from_text<MergeBlock>(R"({"code":"other","base":"main","files":[],"more":0})"));

  // The shown form puts the repository's name in front and the finished sentence at the end, so a
  // reader of the JSON can display it without building the wording again. Reading it back must
  // give an equal value.
  const MergeBlocked shown = MergeBlock(trimmed).in_repo("api");
  EXPECT_EQ(json::to_text(shown),
            R"({"repo":"api","code":"merge_conflict","base":"main","files":[],"more":0,"path":null,)"
            R"("detail":"git said no","message":"merging the branch into main failed: git said no"})");
  auto shown_back = json::from_text<MergeBlocked>(json::to_text(shown));
  ASSERT_TRUE(shown_back);
  EXPECT_EQ(*shown_back, shown);
  EXPECT_FALSE(json::from_text<MergeBlocked>(text));  // no repo, no message
}

// A strategy is written as a bare string but can be read in two shapes, the string or an object
// with the name as its key and null as its value. An unknown name is refused rather than mapped to
// a default.
TEST(MergeBlocks, StrategyAndLandedMergeForms) {
  EXPECT_EQ(json::to_text(MergeStrategy::FastForward), R"("fast_forward")");
  for (const char* text : {R"("merge_commit")", R"({"merge_commit":null})"}) {
    auto read = json::from_text<MergeStrategy>(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, MergeStrategy::MergeCommit) << text;
  }
  EXPECT_FALSE(json::from_text<MergeStrategy>(R"("squash")"));
  EXPECT_EQ(json::to_text(MergedAt{"abc123", "abc", true}), R"({"sha":"abc123","shortSha":"abc","fastForward":true})");
}

// Adds a recorder for progress on top of the repository helpers. Googletest builds a new fixture
// object for each test, so steps_ starts empty every time; within one test it keeps growing, and a
// second merge given progress_ would append to the first one's steps.
class GitMerge : public calvorine_test::GitFixture {
 protected:
  // Parent folders are made first because an ofstream does not create them. An existing file is
  // replaced, which is how tests turn the tracked README.md into an uncommitted change.
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // A repository and the task's checkout on `branch` with one commit of its own.
  std::pair<std::string, std::string> task(const std::string& name, const std::string& branch = "task/one") {
    // The name becomes part of both paths, so two calls in one test need different names. The
    // branch starts at main, and the returned pair is the repository first, then the task's
    // checkout.
    const std::string repo = plain_repo(name).string();
    auto wt = add_worktree(repo, root_ / "ws" / name, branch, "main");
    // EXPECT and not ASSERT, because googletest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(wt) << wt.error().display();
    commit(wt->path, "task-work");
    return {repo, wt->path.string()};
  }
  std::vector<std::string> steps_;
  // Copies each step into a string, since a string_view does not own its text and the steps are
  // read after the merge has returned.
  Progress progress_ = [this](std::string_view s) { steps_.emplace_back(s); };
};

// The dirty check on the task's checkout has to come first: a block at this point must leave the
// branch unrebased and report no progress at all.
TEST_F(GitMerge, ADirtyTaskCheckoutIsBlockedBeforeAnythingRuns) {
  auto [repo, wt] = task("api");
  write(fs::path(wt) / "README.md", "edited\n");
  // Installed after the setup, so that the calls examined below are the merge's and not the
  // commits and worktree commands of task().
  install_shim();
  auto out = merge_branch(repo, wt, "task/one", "main", MergeStrategy::MergeCommit, progress_);
  ASSERT_TRUE(out.blocked());
  EXPECT_EQ(out.blocked()->code, MergeBlockCode::DirtyWorktree);
  EXPECT_EQ(out.blocked()->files, Paths{"README.md"});
  EXPECT_EQ(out.blocked()->path, std::nullopt);
  // The first word of a recorded call is the git subcommand. Seeing nothing but status shows that
  // no rebase, checkout or merge was attempted.
  for (const auto& call : git_calls()) EXPECT_EQ(call.at(0), "status");
  EXPECT_TRUE(steps_.empty());
}

// With main checked out nowhere, the merge has to borrow the main checkout: switch it to main,
// merge there, and switch it back to "elsewhere".
TEST_F(GitMerge, LandsInTheMainCheckoutWithoutRemotesAndStrategiesDiffer) {
  auto [repo, wt] = task("api");
  must(repo, {"checkout", "--quiet", "-b", "elsewhere"});  // nobody has main checked out
  // Taken before the merge, because main moves during it and `onto` must name the commit the
  // branch was landed on.
  const std::string before = must(repo, {"rev-parse", "main"});
  auto out = merge_branch(repo, wt, "task/one", "main", MergeStrategy::MergeCommit, progress_);
  ASSERT_TRUE(out.merged());
  EXPECT_EQ(steps_, (std::vector<std::string>{"rebasing", "merging"}));
  EXPECT_EQ(out.merged()->onto, before);
  // Main has not moved since the branch was made, so git could fast-forward here; the merge_commit
  // strategy must still produce a commit of its own.
  EXPECT_FALSE(out.merged()->fast_forward);
  EXPECT_EQ(out.merged()->sha, must(repo, {"rev-parse", "main"}));
  EXPECT_EQ(must(repo, {"log", "-1", "--format=%s", "main"}), "Merge task/one into main");
  EXPECT_EQ(must(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "elsewhere");  // put back
  EXPECT_TRUE(out.warnings.empty());

  // Already contained: merged, head unchanged.
  auto again = merge_into_base(repo, "task/one", "main", MergeStrategy::MergeCommit);
  // Repeating the merge counts as success and not as a block, so a caller may retry after a
  // landing without adding a second merge commit.
  ASSERT_TRUE(again.merged());
  EXPECT_EQ(again.merged()->sha, out.merged()->sha);
  EXPECT_FALSE(again.merged()->fast_forward);

  // The second repository keeps main checked out in its own folder, so no switching is involved. A
  // null progress callback is accepted too.
  auto [repo2, wt2] = task("web");
  // Main does not move in this repository, so rebasing leaves the commit as it is and the sha read
  // here is still the one main must end on.
  const std::string tip = must(wt2, {"rev-parse", "HEAD"});
  const std::string old = must(repo2, {"rev-parse", "main"});
  auto ff = merge_branch(repo2, wt2, "task/one", "main", MergeStrategy::FastForward, nullptr);
  ASSERT_TRUE(ff.merged());
  EXPECT_EQ(ff.merged()->sha, tip);
  EXPECT_EQ(ff.merged()->onto, old);
  EXPECT_TRUE(ff.merged()->fast_forward);
  EXPECT_TRUE(tip.starts_with(ff.merged()->short_sha));
}

// Both sides add src/a.rs with different text, which git cannot combine.
TEST_F(GitMerge, RebaseConflictsAreAbortedAndListed) {
  auto [repo, wt] = task("api");
  write(fs::path(wt) / "src" / "a.rs", "task\n");
  must(wt, {"add", "-A"});
  must(wt, {"commit", "--quiet", "-m", "task a"});
  write(fs::path(repo) / "src" / "a.rs", "base\n");
  must(repo, {"add", "-A"});
  must(repo, {"commit", "--quiet", "-m", "base a"});
  // The task branch holds two commits and the conflict is in the second, so the rebase has already
  // replayed one when it stops. Comparing HEAD with this value shows that the abort undid that
  // part as well.
  const std::string head = must(wt, {"rev-parse", "HEAD"});
  auto out = merge_branch(repo, wt, "task/one", "main", MergeStrategy::MergeCommit, progress_);
  ASSERT_TRUE(out.blocked());
  EXPECT_EQ(out.blocked()->code, MergeBlockCode::RebaseConflict);
  EXPECT_EQ(out.blocked()->files, Paths{"src/a.rs"});
  ASSERT_TRUE(out.blocked()->detail);
  EXPECT_TRUE(out.blocked()->detail->starts_with("git rebase main failed: ")) << *out.blocked()->detail;
  EXPECT_FALSE(rebase_in_progress(wt));
  EXPECT_EQ(must(wt, {"rev-parse", "HEAD"}), head);
}

// Base cleanliness is judged after the rebase, so this block leaves the task branch rewritten on
// top of the moved base. The block's path names the checkout that holds the edit, here the
// repository itself.
TEST_F(GitMerge, ADirtyBaseCheckoutBlocksAfterTheRebase) {
  auto [repo, wt] = task("api");
  // Gives the rebase something to do; without a new commit on main, the ancestor check at the end
  // would hold even if no rebase had run.
  commit(repo, "base-moved");
  write(fs::path(repo) / "README.md", "user's edit\n");
  auto out = merge_branch(repo, wt, "task/one", "main", MergeStrategy::MergeCommit, progress_);
  ASSERT_TRUE(out.blocked());
  EXPECT_EQ(out.blocked()->code, MergeBlockCode::DirtyBase);
  EXPECT_EQ(out.blocked()->path, repo);
  EXPECT_EQ(out.blocked()->files, Paths{"README.md"});
  // Rebased already: the base's head is an ancestor of the task branch.
  EXPECT_TRUE(git_indexed(repo, {"merge-base", "--is-ancestor", "main", "task/one"}));
}

// Calls finish_merge directly, which skips the rebase that merge_branch does first and so leaves
// the two branches diverged.
TEST_F(GitMerge, AFastForwardThatIsNoLongerPossibleIsAMergeBlock) {
  auto [repo, wt] = task("api");
  must(repo, {"checkout", "--quiet", "-b", "elsewhere"});
  must(repo, {"checkout", "--quiet", "main"});
  // Main and the task branch now each have a commit the other lacks, so `--ff-only` must refuse.
  commit(repo, "base-moved-after");
  auto out = finish_merge(repo, "task/one", "main", MergeStrategy::FastForward);
  ASSERT_TRUE(out.blocked());
  EXPECT_EQ(out.blocked()->code, MergeBlockCode::MergeConflict);
  // Git refused before touching any file, so there are no conflicts to list and the message uses
  // the detail with the failed command in it.
  EXPECT_TRUE(out.blocked()->files.empty());
  ASSERT_TRUE(out.blocked()->detail);
  EXPECT_TRUE(out.blocked()->message().starts_with("merging the branch into main failed: git merge --ff-only task/one failed: "));
}

// Aborting a failed step must not extend to a merge that was open beforehand, or the person's
// staged work would be lost.
TEST_F(GitMerge, AFailedMergeLeavesAMergeItDidNotStartOpen) {
  auto [repo, wt] = task("api");
  // The person merges a branch of their own by hand and has not committed it yet.
  must(repo, {"checkout", "--quiet", "-b", "mine"});
  // This commit leaves a file mine.txt, the name looked for in the index at the end.
  commit(repo, "mine");
  must(repo, {"checkout", "--quiet", "main"});
  // `--no-ff` is needed beside `--no-commit`: main is an ancestor of "mine", so git would
  // otherwise fast-forward and leave no MERGE_HEAD.
  must(repo, {"merge", "--no-ff", "--no-commit", "mine"});
  const std::string theirs = must(repo, {"rev-parse", "MERGE_HEAD"});
  auto out = finish_merge(repo, "task/one", "main", MergeStrategy::MergeCommit);
  ASSERT_TRUE(out.blocked());
  EXPECT_EQ(must(repo, {"rev-parse", "MERGE_HEAD"}), theirs);
  EXPECT_EQ(must(repo, {"diff", "--cached", "--name-only"}), "mine.txt");
}

// The lock belongs to the repository and not to the folder it is asked through, so a merge started
// from a linked checkout excludes one started from the main checkout.
TEST_F(GitMerge, OneLockPerRepositoryForEveryCheckoutOfIt) {
  auto [repo, wt] = task("api");
  auto [other, other_wt] = task("web");
  // Declared outside the inner block so that the lock outlives `first`. The moved-from object is
  // destroyed at the closing brace, and that must not release the lock.
  std::optional<BaseLock> held;
  {
    // A wait of zero makes a taken lock answer at once, which keeps the test from sitting out a
    // timeout.
    auto first = lock_base(repo, std::chrono::milliseconds(0));
    ASSERT_TRUE(first) << first.error().sentence;
    held.emplace(std::move(*first));
  }
  // The task's checkout shares the repository's git folder, so its lock too.
  for (const auto& dir : {repo, wt}) {
    auto second = lock_base(dir, std::chrono::milliseconds(0));
    ASSERT_FALSE(second) << dir;
    EXPECT_TRUE(second.error().busy);
    // The sentence names the folder the caller asked with, not the one the holder used.
    EXPECT_EQ(second.error().sentence, "another merge into " + dir + " is running — try again once it has finished");
  }
  EXPECT_TRUE(lock_base(other, std::chrono::milliseconds(0)));  // another repository's is its own
  // Destroying the holder is what frees the lock; the next line takes it through the other
  // checkout.
  held.reset();
  EXPECT_TRUE(lock_base(wt, std::chrono::milliseconds(0)));
  auto nowhere = lock_base((root_ / "not-a-repo").string(), std::chrono::milliseconds(0));
  ASSERT_FALSE(nowhere);
  // A folder without a repository is a plain failure. `busy` stays false so that a caller can tell
  // it from a lock worth waiting for.
  EXPECT_FALSE(nowhere.error().busy);
}

// Once the merge commit is on main, failing to restore the checkout must not turn the result into
// a block; it is reported in `warnings` beside the merged result.
TEST_F(GitMerge, AFailedSwitchBackIsAWarningAndTheMergeStands) {
  auto [repo, wt] = task("api");
  must(repo, {"checkout", "--quiet", "-b", "elsewhere"});
  install_shim();
  // Matches the switch back alone: the earlier switch names main instead of "elsewhere", so it
  // goes through and the merge can land.
  fail_when("-C " + repo + " checkout elsewhere");
  auto out = merge_into_base(repo, "task/one", "main", MergeStrategy::MergeCommit);
  ASSERT_TRUE(out.merged());
  EXPECT_EQ(out.merged()->sha, must(repo, {"rev-parse", "main"}));
  EXPECT_EQ(out.warnings, (Paths{"the main checkout at " + repo + " stays on main: switching it back to elsewhere failed: "
                                 "git checkout elsewhere failed: refused by the test"}));
  // The checkout really does stay on main, as the warning says.
  EXPECT_EQ(must(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
}

// Three answers are possible: the folder recreated for the branch, another checkout that already
// has the branch, or success holding no path.
TEST_F(GitMerge, MergeWorktreeRestoresFindsOrAnswersNone) {
  auto [repo, wt] = task("api");
  const fs::path folder = fs::path(wt);
  // Removes the folder but not the branch, which is what makes restoring it possible.
  must(repo, {"worktree", "remove", "--force", wt});
  auto restored = merge_worktree(repo, folder, "task/one");
  ASSERT_TRUE(restored && *restored);
  EXPECT_EQ(**restored, folder);
  EXPECT_EQ(current_branch(folder.string()), "task/one");

  // The linked checkout has to go first, since git refuses to check out a branch that another
  // worktree has.
  must(repo, {"worktree", "remove", "--force", wt});
  must(repo, {"checkout", "--quiet", "task/one"});
  auto found = merge_worktree(repo, folder, "task/one");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, fs::path(repo));

  // A branch that does not exist is not an error: the outer result succeeds and the inner one is
  // empty.
  auto none = merge_worktree(repo, folder, "task/none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The repository is on task/one at this point, so no checkout has main; the list is still the
  // given worktree followed by the main checkout, where the landing would take place.
  EXPECT_EQ(merge_checkouts(repo, "/t/api", "main"), (Paths{"/t/api", repo}));
}

// fast_forward_ref moves a branch that is not checked out, while fast_forward moves the branch the
// checkout is on.
TEST_F(GitMerge, FastForwardingRefs) {
  const std::string repo = plain_repo("api").string();
  // Both branches start at the commit main has now, so the commit that follows puts main one ahead
  // of each.
  must(repo, {"branch", "behind"});
  must(repo, {"branch", "diverged"});
  commit(repo, "ahead");
  ASSERT_TRUE(fast_forward_ref(repo, "behind", "main"));
  EXPECT_EQ(must(repo, {"rev-parse", "behind"}), must(repo, {"rev-parse", "main"}));
  // Refused because main is the branch checked out here. Moving its ref alone would leave the
  // files and index at odds with HEAD.
  auto checked_out = fast_forward_ref(repo, "main", "behind");
  EXPECT_FALSE(checked_out);
  must(repo, {"checkout", "--quiet", "diverged"});
  // Now "diverged" has a commit main lacks, so moving it to main would drop that commit.
  commit(repo, "own");
  must(repo, {"checkout", "--quiet", "main"});
  EXPECT_FALSE(fast_forward_ref(repo, "diverged", "main"));
  // A target that starts with a dash could be read by git as an option, so it must fail rather
  // than run.
  EXPECT_FALSE(fast_forward_ref(repo, "behind", "--upload-pack=x"));
  must(repo, {"checkout", "--quiet", "behind"});
  // "behind" was brought level with main earlier; stepping back one commit gives the in-place
  // fast-forward something to do.
  must(repo, {"reset", "--quiet", "--hard", "HEAD~1"});
  ASSERT_TRUE(fast_forward(repo, "main"));
  EXPECT_EQ(must(repo, {"rev-parse", "HEAD"}), must(repo, {"rev-parse", "main"}));
}

// The answer has three forms: an empty list for a clean merge, the conflicting paths, or nullopt
// when the question could not be answered, as for a branch that does not exist.
TEST_F(GitMerge, ConflictPreviewTouchesNoCheckout) {
  const std::string repo = plain_repo("api").string();
  must(repo, {"checkout", "--quiet", "-b", "left"});
  write(fs::path(repo) / "README.md", "left\n");
  must(repo, {"commit", "--quiet", "-am", "left"});
  // Names main as the starting point because HEAD is on "left", and a branch made from there would
  // already contain its edit.
  must(repo, {"checkout", "--quiet", "-b", "clean", "main"});
  commit(repo, "unrelated");
  must(repo, {"checkout", "--quiet", "-b", "right", "main"});
  write(fs::path(repo) / "README.md", "right\n");
  must(repo, {"commit", "--quiet", "-am", "right"});
  EXPECT_EQ(merge_conflicts_preview(repo, "left", "clean"), Paths{});
  EXPECT_EQ(merge_conflicts_preview(repo, "left", "right"), Paths{"README.md"});
  EXPECT_EQ(merge_conflicts_preview(repo, "left", "nope"), std::nullopt);
  // An empty status after all three previews shows that no conflict markers or staged files were
  // left in the checkout.
  EXPECT_EQ(must(repo, {"status", "--porcelain"}), "");
}

// The code passed in is what the caller would report; dirty_block replaces it when moved
// submodules are the sole change, because committing or stashing is not the remedy for those.
TEST_F(GitMerge, ADirtyBlockOfOnlyStaleSubmodulesSaysSo) {
  const fs::path repo = plain_repo("api");
  const auto sub = plain_repo("lib");
  // Gives the library a second commit, so that there is an earlier one to step back to below.
  commit(sub, "second");
  must(repo, {"submodule", "add", "--quiet", sub.string(), "vendor/lib"});
  must(repo, {"commit", "--quiet", "-m", "add"});
  // The repository has recorded the library's second commit, and this puts its checkout on the
  // first, which git reports as a change to vendor/lib.
  must(repo / "vendor" / "lib", {"checkout", "--quiet", "HEAD~1"});
  auto stale = dirty_block(repo.string(), MergeBlockCode::DirtyBase, "main");
  EXPECT_EQ(stale.code, MergeBlockCode::StaleSubmodules);
  EXPECT_EQ(stale.files, Paths{"vendor/lib"});
  EXPECT_EQ(stale.path, repo.string());
  // One ordinary edit is enough to keep the requested code. Both paths are then listed, and path
  // stays unset for the caller to fill in.
  write(repo / "README.md", "x\n");
  auto both = dirty_block(repo.string(), MergeBlockCode::DirtyBase, "main");
  EXPECT_EQ(both.code, MergeBlockCode::DirtyBase);
  EXPECT_EQ(both.files, (Paths{"README.md", "vendor/lib"}));
  EXPECT_EQ(both.path, std::nullopt);
}

}  // namespace
}  // namespace calvorine_machine::git

namespace calvorine_machine::git {
namespace {

// Records a crashed merge would leave (the writer gone), each beside the state its checkout was
// left in; settling must take back what did not land, clear what a landing left, and leave alone
// the person's own merge and any merge whose writer still lives.
TEST_F(GitMerge, SettlingTakesBackWhatACrashLeftAndNothingElse) {
  ::setenv("CALVORINE_DATA_DIR", (root_ / "data").c_str(), 1);
  // Each value names what the crash, or the person, left in the checkout; the switch below builds
  // that state.
  enum class Left { OpenMerge, PersonsMerge, LandedWithMergeHead, SwitchedToBase, LiveWriter };
  const struct {
    Left left;
    bool main_moves;    // main holds the merge afterwards
    bool merge_head;    // a MERGE_HEAD is still there afterwards
    bool record_stays;  // the record is still there afterwards
    const char* what;
  } cases[] = {
      {Left::OpenMerge, false, false, false, "a merge cut off before its commit is taken back"},
      {Left::PersonsMerge, false, true, false, "a merge of another branch is the person's and stays"},
      {Left::LandedWithMergeHead, true, false, false, "a landed merge loses only its leftover MERGE_HEAD"},
      {Left::SwitchedToBase, false, false, false, "the main checkout goes back to its branch"},
      {Left::LiveWriter, false, true, true, "a merge whose writer still runs is not touched"},
  };
  // Numbers the repositories, since all rounds share one root folder.
  int n = 0;
  for (const auto& c : cases) {
    auto [repo, wt] = task("api" + std::to_string(n++));
    // Puts a commit on main that the task branch lacks, so that merging needs a real merge commit.
    commit(repo, "base-moved");
    // Filled in by hand as a merge would have written it. `before` and `tip` record where main and
    // the branch stood, which lets the settled state be compared with the start.
    MergeUnderWay m;
    m.repo = repo;
    m.branch = "task/one";
    m.base = "main";
    m.base_checkout = repo;
    m.phase = "merging";
    m.before = must(repo, {"rev-parse", "main"});
    m.tip = must(repo, {"rev-parse", "task/one"});
    switch (c.left) {
      case Left::OpenMerge:
      case Left::LiveWriter:
        must(repo, {"merge", "--no-ff", "--no-commit", "task/one"});
        break;
      case Left::PersonsMerge:
        // "mine" keeps the branch's old tip while task/one moves on by an empty commit. MERGE_HEAD
        // then differs from the recorded tip, which marks the merge as not the recorded one.
        must(repo, {"branch", "mine", "task/one"});
        must(wt, {"commit", "--quiet", "--allow-empty", "-m", "moved on"});
        m.tip = must(repo, {"rev-parse", "task/one"});
        must(repo, {"merge", "--no-ff", "--no-commit", "mine"});
        break;
      case Left::LandedWithMergeHead:
        must(repo, {"merge", "--no-ff", "-m", "Merge task/one into main", "task/one"});
        // A finished merge removes MERGE_HEAD, so it is written back to imitate a crash between
        // the commit and that cleanup.
        write(fs::path(repo) / ".git" / "MERGE_HEAD", m.tip + "\n");
        break;
      case Left::SwitchedToBase:
        // The checkout is still on main and `previous` names the branch it came from, as if the
        // merge had stopped right after switching.
        must(repo, {"branch", "elsewhere"});
        m.previous = "elsewhere";
        break;
    }
    if (c.left == Left::LiveWriter) {
      // The note's own pid and start time are carried into the new record, because they identify
      // this running process; without them the record would not count as having a live writer.
      MergeNote live(repo, "task/one", "main");
      live.record() = MergeUnderWay{m.repo, m.branch, m.base, "", m.base_checkout, m.phase, m.before, m.tip, "",
                                    live.record().pid, live.record().started};
      live.note();
      EXPECT_TRUE(settle_interrupted_merges().empty()) << c.what;
      EXPECT_TRUE(git_indexed(repo, {"rev-parse", "--verify", "--quiet", "MERGE_HEAD"})) << c.what;
      // The merge was left open on purpose by the settling, so the test ends it itself.
      must(repo, {"merge", "--abort"});
      continue;
    }
    // Looked up after the data directory variable is set, so the record lands in the folder that
    // the settling reads.
    auto dir = store::paths::merges_under_way_dir();
    ASSERT_TRUE(dir);
    fs::create_directories(*dir);
    const fs::path file = *dir / "crashed.json";
    ASSERT_TRUE(calvorine_core::util::replace_file(file, json::to_text(m), 0600));
    const auto done = settle_interrupted_merges();
    const std::string main_now = must(repo, {"rev-parse", "main"});
    // Main may differ from `before` in the landed case alone: there the merge commit must survive,
    // and elsewhere main must be where it started.
    EXPECT_EQ(main_now != m.before, c.main_moves) << c.what;
    EXPECT_EQ(git_indexed(repo, {"rev-parse", "--verify", "--quiet", "MERGE_HEAD"}).has_value(), c.merge_head) << c.what;
    EXPECT_EQ(fs::exists(file), c.record_stays) << c.what;
    // The record is dropped but nothing is reported as settled, and the person's staged file is
    // still in the index.
    if (c.left == Left::PersonsMerge) {
      EXPECT_TRUE(done.empty()) << c.what;
      EXPECT_EQ(must(repo, {"diff", "--cached", "--name-only"}), "task-work.txt") << c.what;
      continue;
    }
    EXPECT_FALSE(done.empty()) << c.what;
    EXPECT_EQ(must(repo, {"status", "--porcelain"}), "") << c.what;
    if (c.left == Left::SwitchedToBase) {
      EXPECT_EQ(must(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "elsewhere");
    }
  }
  ::unsetenv("CALVORINE_DATA_DIR");
}

}  // namespace
}  // namespace calvorine_machine::git

namespace calvorine_machine::git {
namespace {

// Works out after the fact whether and how a branch landed, from the commit graph alone.
TEST_F(GitMerge, ALandingIsFoundOnTheBaseOnlyWhereTheBranchWasMerged) {
  enum class Merge { Commit, CommitThenMore, FastForward, None };
  const struct {
    Merge merge;
    bool found;
    bool fast_forward;
    const char* what;
  } cases[] = {
      {Merge::Commit, true, false, "a merge commit whose second parent is the tip"},
      {Merge::CommitThenMore, true, false, "the base moved on after the merge"},
      {Merge::FastForward, true, true, "the tip itself on the base's line"},
      {Merge::None, false, false, "a branch that is not in the base"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto [repo, wt] = task("landing" + std::to_string(n++));
    // A fast-forward needs main to be an ancestor of the task branch, so main moves in the other
    // cases only.
    if (c.merge != Merge::FastForward) commit(repo, "base-moved");
    const std::string before = must(repo, {"rev-parse", "main"});
    if (c.merge == Merge::FastForward) must(repo, {"merge", "--ff-only", "task/one"});
    if (c.merge == Merge::Commit || c.merge == Merge::CommitThenMore) {
      must(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "merge", "--no-ff", "-m", "Merge", "task/one"});
    }
    // Read before the extra commit, because the landing to be found is the merge itself and not
    // the base's newest commit.
    const std::string merged_at = must(repo, {"rev-parse", "main"});
    if (c.merge == Merge::CommitThenMore) commit(repo, "after-the-merge");
    auto landed = landing_in_base(repo, "task/one", "main");
    ASSERT_TRUE(landed) << c.what << ": " << landed.error().display();
    // A branch that has not landed is a successful but empty answer, so the outer result is
    // checked before the inner one.
    ASSERT_EQ(landed->has_value(), c.found) << c.what;
    if (!c.found) continue;
    EXPECT_EQ((*landed)->sha, merged_at) << c.what;
    EXPECT_EQ((*landed)->fast_forward, c.fast_forward) << c.what;
    // A merge commit keeps the old base as its first parent. A fast-forward leaves no commit that
    // records where the base stood, so `onto` is empty.
    EXPECT_EQ((*landed)->onto, c.fast_forward ? std::string() : before) << c.what;
  }
  // Names that start with a dash are errors, whereas an ordinary name that matches no branch gives
  // the empty answer.
  const auto [repo, wt] = task("landing-words");
  EXPECT_FALSE(landing_in_base(repo, "--output=x", "main")) << "a branch that reads as an option";
  EXPECT_FALSE(landing_in_base(repo, "task/one", "--all")) << "a base that reads as an option";
  auto unknown = landing_in_base(repo, "no/such", "main");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value()) << "no branch, no landing";
}

}  // namespace
}  // namespace calvorine_machine::git
