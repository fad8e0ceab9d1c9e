// The initiative branch on real repositories: its worktrees cut from the base, a rebase onto a
// moved base in every repository or none, members following the branch, landing with a merge commit
// (or blocked before anything merged), the status counts and what keeps the branch off its base.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "initiative/branch.h"
#include "json/codec.h"
#include "json/value.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace ini = calvorine_machine::initiative;

// The initiative branch every test works on. workspace() puts it into the Workspace, and the tests
// also hand it to git as a ref to compare tips and ancestry.
constexpr const char* kBranch = "calvorine/voq-initiative-search-abc123";

// Gives each test real repositories under the fixture's root and points CALVORINE_DATA_DIR at a
// folder there, so the initiative and task workspaces lie below it. A usual test calls workspace()
// for the repositories, then open() for the worktrees, then commits in wt() to move the initiative
// branch or in ws.repos to move main.
class InitiativeBranch : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    const char* old = ::getenv("CALVORINE_DATA_DIR");
    // The value is copied at once, because the pointer from getenv may stop being valid when
    // setenv changes the variable. nullopt records that it was not set at all, which TearDown
    // restores with unsetenv and not with an empty value.
    saved_data_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("CALVORINE_DATA_DIR", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_data_) ::setenv("CALVORINE_DATA_DIR", saved_data_->c_str(), 1);
    else ::unsetenv("CALVORINE_DATA_DIR");
    GitFixture::TearDown();
  }
  // Creates the repositories but no worktrees: ws.dir and the branch are only names until open()
  // or add_missing_worktrees runs.
  ini::Workspace workspace(const std::vector<std::string>& names) {
    ini::Workspace ws;
    for (const auto& n : names) ws.repos.push_back(plain_repo(n).string());
    ws.dir = root_ / "data" / "workspaces" / "initiative-0123456789abcdef";
    ws.branch = kBranch;
    return ws;
  }
  static ini::BaseResolver main_base() {
    return [](const std::string&) -> calvorine_core::store::Result<std::string> { return std::string("main"); };
  }
  // Returns void because gtest's ASSERT macros can only be used in functions that return nothing.
  void open(const ini::Workspace& ws) {
    auto made = ini::add_missing_worktrees(ws, main_base(), {});
    ASSERT_TRUE(made) << made.error().display();
  }
  // A worktree's folder takes the last part of its repository's path, so the repository alpha is
  // checked out at ws.dir/alpha.
  fs::path wt(const ini::Workspace& ws, std::size_t i) { return ws.dir / fs::path(ws.repos[i]).filename(); }
  // Works with a repository or any of its worktrees, since linked worktrees share their branches.
  std::string tip(const std::string& repo, const std::string& ref) { return must(repo, {"rev-parse", ref}); }
  // A member's own checkout in its task workspace, on its branch cut from `from`.
  fs::path member_checkout(const std::string& task_id, const std::string& repo, const std::string& branch,
                           const std::string& from) {
    const fs::path dir = root_ / "data" / "workspaces" / task_id / fs::path(repo).filename();
    // Only the parent folder is made here; git worktree add creates the checkout's own folder.
    fs::create_directories(dir.parent_path());
    must(repo, {"worktree", "add", "--quiet", "-b", branch, dir.string(), from});
    return dir;
  }
  static std::string json_of(const auto& v) { return calvorine_core::json::to_text(v); }
  std::optional<std::string> saved_data_;
};

TEST_F(InitiativeBranch, WorktreesAreCutFromTheBaseAndAFolderWithoutGitIsAddedAgain) {
  auto ws = workspace({"alpha", "beta"});
  fs::create_directories(ws.dir / "beta");  // a folder left behind, no checkout in it
  // A plain folder does not count as a worktree, so beta's leftover is ignored here and beta is
  // still added below.
  EXPECT_TRUE(ini::worktrees(ws.repos, ws.dir).empty());
  std::vector<std::string> stages;
  auto made = ini::add_missing_worktrees(ws, main_base(), [&](std::string_view r, std::string_view s) {
    stages.push_back(std::string(r) + ":" + std::string(s));
  });
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(stages, (std::vector<std::string>{"alpha:worktree", "beta:worktree"}));
  ASSERT_EQ(ini::worktrees(ws.repos, ws.dir).size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // A fresh branch has no commits of its own: its tip is the same commit as main.
    EXPECT_EQ(tip(ws.repos[i], kBranch), tip(ws.repos[i], "main"));
    EXPECT_EQ(must(wt(ws, i), {"branch", "--show-current"}), kBranch);
  }
  EXPECT_EQ(ini::branch_tips(ws).size(), 2u);
}

TEST_F(InitiativeBranch, ABranchNameThatReadsAsAnOptionIsRefusedBeforeGitRuns) {
  auto ws = workspace({"alpha"});
  ws.branch = "--upload-pack=touch";
  auto made = ini::add_missing_worktrees(ws, main_base(), {});
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().display().find("would read as an option"), std::string::npos);
  // The refusal comes before anything is created on disk.
  EXPECT_FALSE(fs::exists(ws.dir / "alpha"));
}

TEST_F(InitiativeBranch, RebaseOntoAMovedBaseKeepsTheBranchWorkAndThenFindsItUpToDate) {
  auto ws = workspace({"alpha"});
  open(ws);
  commit(wt(ws, 0), "member-work");
  // The repository's own checkout is on main, so a commit there moves the base, while a commit in
  // wt() moves the initiative branch.
  commit(ws.repos[0], "base-moved");
  const std::string before = tip(ws.repos[0], kBranch);

  auto r = ini::rebase(ws, main_base(), {});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->repos.size(), 1u);
  EXPECT_EQ(json_of(r->repos[0]), R"({"repo":"alpha","base":"main","outcome":"rebased"})");
  ASSERT_EQ(r->moved.size(), 1u);
  EXPECT_EQ(r->moved[0].before, before);
  EXPECT_EQ(r->moved[0].after, tip(ws.repos[0], kBranch));
  // When the merge base of main and the branch is main's own tip, the branch sits fully on top of
  // the moved base.
  EXPECT_EQ(must(ws.repos[0], {"merge-base", "main", kBranch}), tip(ws.repos[0], "main"));
  EXPECT_TRUE(fs::exists(wt(ws, 0) / "member-work.txt"));

  auto again = ini::rebase(ws, main_base(), {});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->repos[0].outcome, "up_to_date");
  // Only repositories whose tip changed are listed in moved, so a second run with nothing to do
  // leaves it empty.
  EXPECT_TRUE(again->moved.empty());
}

TEST_F(InitiativeBranch, ABlockedRepositoryPutsTheRebasedOnesBackAndLeavesTheRestUntouched) {
  auto ws = workspace({"alpha", "beta", "gamma"});
  open(ws);
  for (std::size_t i = 0; i < 3; ++i) {
    commit(wt(ws, i), "work-" + std::to_string(i));
    commit(ws.repos[i], "base-" + std::to_string(i));
  }
  // This overwrites a file that is already committed on the branch. Repositories are taken in
  // order, so alpha is rebased first, then beta blocks, and gamma's turn never comes.
  std::ofstream(wt(ws, 1) / "work-1.txt") << "half done\n";  // beta cannot be rebased
  const std::string alpha_before = tip(ws.repos[0], kBranch);
  const std::string gamma_before = tip(ws.repos[2], kBranch);

  auto r = ini::rebase(ws, main_base(), {});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->repos.size(), 2u);  // gamma is never reached
  EXPECT_EQ(r->repos[0].outcome, "undone");
  EXPECT_EQ(r->repos[0].message, "alpha: put back where it was, so every repo stays on one base");
  EXPECT_EQ(r->repos[1].outcome, "blocked");
  ASSERT_TRUE(r->repos[1].block);
  EXPECT_EQ(r->repos[1].message, "beta: " + r->repos[1].block->message());
  // alpha was rebased and then put back, so no move is reported for it and its tip is the old
  // commit again.
  EXPECT_TRUE(r->moved.empty());
  EXPECT_EQ(tip(ws.repos[0], kBranch), alpha_before);
  EXPECT_EQ(tip(ws.repos[2], kBranch), gamma_before);
}

TEST_F(InitiativeBranch, RefreshMovesMembersAndTheirFollowersButLeavesADirtyOne) {
  auto ws = workspace({"alpha"});
  open(ws);
  commit(wt(ws, 0), "gathered");
  const std::string repo = ws.repos[0];
  // Builds a small stack: task-1 and task-3 are cut from the initiative branch and task-2 from
  // task-1's branch. Each has one commit of its own, and task-3 also has an uncommitted edit to a
  // tracked file.
  const fs::path first = member_checkout("task-1", repo, "calvorine/voq-1-first", kBranch);
  commit(first, "first-work");
  const fs::path follower = member_checkout("task-2", repo, "calvorine/voq-2-follower", "calvorine/voq-1-first");
  commit(follower, "follower-work");
  const fs::path dirty = member_checkout("task-3", repo, "calvorine/voq-3-dirty", kBranch);
  commit(dirty, "dirty-work");
  std::ofstream(dirty / "dirty-work.txt") << "changed\n";
  commit(repo, "base-moved");

  // The last field names the branch a member follows, which is how task-2 is tied to task-1. The
  // task-4 row has its flag set and no checkout, and it gets no entry in the result.
  const std::vector<ini::Member> members{
      {"task-1", 1, "First", false, kBranch},
      {"task-2", 2, "Follower", false, "calvorine/voq-1-first"},
      {"task-3", 3, "Dirty", false, kBranch},
      {"task-4", 4, "Done", true, kBranch},
  };
  auto r = ini::refresh(members, ws, main_base(), {});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->members.size(), 3u);
  EXPECT_EQ(json_of(r->members[0]), R"({"taskId":"task-1","number":1,"title":"First","repo":"alpha","outcome":"moved"})");
  EXPECT_EQ(r->members[1].task_id, "task-2");
  EXPECT_EQ(r->members[1].outcome, "moved");
  EXPECT_EQ(r->members[2].task_id, "task-3");
  EXPECT_EQ(r->members[2].outcome, "left");
  EXPECT_EQ(r->members[2].message, "the worktree has uncommitted changes \u2014 commit or discard them first");
  // Read after the refresh, because the rebase onto the moved base gave the branch a new tip.
  const std::string branch_tip = tip(repo, kBranch);
  EXPECT_EQ(must(repo, {"merge-base", kBranch, "calvorine/voq-1-first"}), branch_tip);
  EXPECT_EQ(must(repo, {"merge-base", "calvorine/voq-1-first", "calvorine/voq-2-follower"}),
            tip(repo, "calvorine/voq-1-first"));
  // The two commits are first-work and follower-work. If the follower still carried old copies of
  // the gathered work or of first-work from before the move, the count would be higher.
  EXPECT_EQ(must(repo, {"rev-list", "--count", kBranch + std::string("..calvorine/voq-2-follower")}), "2");
}

TEST_F(InitiativeBranch, FinishRefreshReroutesOnlyWhereTheTipMoved) {
  auto ws = workspace({"alpha", "beta"});
  open(ws);
  // Tips are recorded first, so that finish_refresh can later tell which repositories moved by
  // comparing them with the current tips.
  const auto before = ini::branch_tips(ws);
  const fs::path m = member_checkout("task-1", ws.repos[0], "calvorine/voq-1-m", kBranch);
  commit(m, "m-work");
  commit(wt(ws, 0), "agent-rebased");  // the branch moved on in alpha by other means
  commit(wt(ws, 1), "beta-moved");
  // beta's tip before is unknown: it reports up to date and reroots nothing there.
  const std::vector<std::pair<std::string, std::string>> alpha_only{before[0]};
  auto r = ini::finish_refresh({{"task-1", 1, "M", false, kBranch}}, ws, alpha_only, main_base(), {});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->repos.size(), 2u);
  // alpha's tip differs from the one handed in, so it counts as rebased, although main never moved
  // and the branch only gained a commit.
  EXPECT_EQ(r->repos[0].outcome, "rebased");
  EXPECT_EQ(r->repos[1].outcome, "up_to_date");
  ASSERT_EQ(r->members.size(), 1u);
  EXPECT_EQ(r->members[0].outcome, "moved");
  // The member was cut from the old tip and now starts from the new one.
  EXPECT_EQ(must(ws.repos[0], {"merge-base", kBranch, "calvorine/voq-1-m"}), tip(ws.repos[0], kBranch));
}

TEST_F(InitiativeBranch, LandingMergesIntoEveryBaseWithAMergeCommitAndRemovesTheWorkspace) {
  auto ws = workspace({"alpha", "beta"});
  open(ws);
  commit(wt(ws, 0), "alpha-work");
  commit(wt(ws, 1), "beta-work");
  commit(ws.repos[0], "alpha-base-moved");  // behind: rebased first

  auto landed = ini::land(ws, main_base(), {}, {});
  ASSERT_TRUE(landed) << landed.error().display();
  ASSERT_TRUE(landed->landed());
  const auto& repos = landed->landed()->repos;
  ASSERT_EQ(repos.size(), 2u);
  // The parents check below expects 122 characters: three ids of 40 and two spaces, that is the
  // commit and its two parents. A fast-forward would leave a commit with one parent, 81
  // characters.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(repos[i].sha, tip(ws.repos[i], "main"));
    // Never a fast-forward, even where the base had not moved (beta).
    EXPECT_EQ(must(ws.repos[i], {"rev-list", "--parents", "-n", "1", "main"}).size(), 3 * 40 + 2u);
    // This git command answers through its exit status and prints nothing, so the output to expect
    // is empty.
    EXPECT_EQ(must(ws.repos[i], {"merge-base", "--is-ancestor", kBranch, "main"}), "");
  }
  // The base checkout's files were updated too, not just the main ref.
  EXPECT_TRUE(fs::exists(fs::path(ws.repos[0]) / "alpha-work.txt"));
  EXPECT_FALSE(fs::exists(ws.dir));
  EXPECT_FALSE(tip(ws.repos[0], kBranch).empty());  // the branch itself stays
  const std::string text = json_of(*landed);
  // rfind with position 0 can only match at the very start, so this tests a prefix; the sha that
  // follows differs from run to run.
  EXPECT_EQ(text.rfind(R"({"outcome":"landed","repos":[{"repo":"alpha","base":"main","sha":")", 0), 0u) << text;
}

TEST_F(InitiativeBranch, ALandingWhoseRebaseIsBlockedMergesNothing) {
  auto ws = workspace({"alpha", "beta"});
  open(ws);
  commit(wt(ws, 0), "alpha-work");
  // The same file changed both ways: the rebase of beta conflicts.
  std::ofstream(wt(ws, 1) / "README.md") << "initiative\n";
  must(wt(ws, 1), {"commit", "--quiet", "-am", "initiative edit"});
  std::ofstream(fs::path(ws.repos[1]) / "README.md") << "base\n";
  must(ws.repos[1], {"commit", "--quiet", "-am", "base edit"});
  // Taken after the base edit, so any later change to either main could only come from the
  // landing.
  const std::string alpha_main = tip(ws.repos[0], "main");
  const std::string beta_main = tip(ws.repos[1], "main");

  auto landed = ini::land(ws, main_base(), {}, {});
  ASSERT_TRUE(landed) << landed.error().display();
  const auto* blocked = landed->blocked();
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(blocked->message.rfind("the initiative branch could not take main \u2014 beta: ", 0), 0u) << blocked->message;
  EXPECT_TRUE(blocked->landed.empty());
  ASSERT_EQ(blocked->refresh.size(), 2u);
  // alpha had nothing to take from its base and was ready to merge, yet beta's conflict keeps it
  // from merging: all rebases come before the first merge.
  EXPECT_EQ(blocked->refresh[0].outcome, "up_to_date");
  EXPECT_EQ(blocked->refresh[1].outcome, "blocked");
  EXPECT_EQ(tip(ws.repos[0], "main"), alpha_main);
  EXPECT_EQ(tip(ws.repos[1], "main"), beta_main);
  EXPECT_TRUE(fs::exists(ws.dir));
  EXPECT_EQ(json_of(*landed).rfind(R"({"outcome":"blocked","message":")", 0), 0u);
}

TEST_F(InitiativeBranch, AMergeBlockedInTheSecondRepositoryKeepsTheFirstAndTheWorkspace) {
  auto ws = workspace({"alpha", "beta"});
  open(ws);
  commit(wt(ws, 0), "alpha-work");
  commit(wt(ws, 1), "beta-work");
  // The initiative's worktrees are clean, so the rebase step passes in both repositories. The
  // uncommitted edit is in the checkout where main lives, so beta is stopped only when it is to be
  // merged, after alpha has already landed.
  std::ofstream(fs::path(ws.repos[1]) / "README.md") << "edited in the base checkout\n";

  auto landed = ini::land(ws, main_base(), {}, {});
  ASSERT_TRUE(landed) << landed.error().display();
  const auto* blocked = landed->blocked();
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(blocked->message.rfind("beta: ", 0), 0u) << blocked->message;
  // What has landed is not taken back. The result lists it beside the message, so a caller can
  // tell a partial landing from one that merged nothing.
  ASSERT_EQ(blocked->landed.size(), 1u);
  EXPECT_EQ(blocked->landed[0].repo, "alpha");
  EXPECT_EQ(blocked->refresh.size(), 2u);
  EXPECT_TRUE(fs::exists(ws.dir / "alpha" / ".git"));
}

TEST_F(InitiativeBranch, StatusCountsAheadBehindDirtAndPreviewsConflicts) {
  auto ws = workspace({"alpha", "beta"});
  open(ws);
  // alpha ends up with two commits on the branch and one on main, both sides changing README.md,
  // which gives ahead 2, behind 1 and one conflict. beta gets just an untracked file, which counts
  // as dirty 1 with no commits either way.
  std::ofstream(wt(ws, 0) / "README.md") << "initiative\n";
  must(wt(ws, 0), {"commit", "--quiet", "-am", "initiative edit"});
  commit(wt(ws, 0), "more");
  std::ofstream(fs::path(ws.repos[0]) / "README.md") << "base\n";
  must(ws.repos[0], {"commit", "--quiet", "-am", "base edit"});
  std::ofstream(wt(ws, 1) / "loose.txt") << "loose\n";

  auto s = ini::status(ws.repos, ws.dir, std::string(kBranch), main_base());
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(json_of(*s),
            std::string(R"({"aiRebasing":false,"branch":")") + kBranch +
                R"(","exists":true,"repos":[{"repo":"alpha","base":"main","ahead":2,"behind":1,"dirty":0,)"
                R"("conflicts":["README.md"]},{"repo":"beta","base":"main","ahead":0,"behind":0,"dirty":1,)"
                R"("conflicts":[]}]})");

  // Without a branch there is nothing to count, so repos is empty, while exists stays true because
  // the workspace is still in place.
  auto none = ini::status(ws.repos, ws.dir, std::nullopt, main_base());
  ASSERT_TRUE(none);
  EXPECT_EQ(json_of(*none), R"({"aiRebasing":false,"branch":null,"exists":true,"repos":[]})");
}

TEST_F(InitiativeBranch, NotOnBaseSaysWhatKeepsEachRepositoryOff) {
  auto ws = workspace({"alpha", "beta", "gamma"});
  open(ws);
  // One commit on alpha's main and three on beta's cover both the singular and the plural wording.
  // gamma is not behind, so its uncommitted file is what gets reported.
  commit(ws.repos[0], "one");
  for (const char* c : {"two", "three", "four"}) commit(ws.repos[1], c);
  std::ofstream(wt(ws, 2) / "loose.txt") << "loose\n";
  auto texts = ini::not_on_base(ws, main_base());
  ASSERT_TRUE(texts) << texts.error().display();
  EXPECT_EQ(*texts, (std::vector<std::string>{"alpha: still 1 commit behind main", "beta: still 3 commits behind main",
                                              "gamma: uncommitted changes (loose.txt)"}));
}

TEST_F(InitiativeBranch, RemovingADirtyWorkspaceRemovesNothingAndACleanOneKeepsTheBranch) {
  auto ws = workspace({"alpha", "beta"});
  open(ws);
  std::ofstream(wt(ws, 1) / "loose.txt") << "loose\n";
  auto refused = ini::remove_workspace(ws, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "the initiative's worktree at " + wt(ws, 1).string() +
                                           " has uncommitted changes (loose.txt) \u2014 commit or discard them first");
  // alpha is clean but its worktree is still there too: one dirty worktree stops the removal
  // before any of them is touched.
  EXPECT_EQ(ini::worktrees(ws.repos, ws.dir).size(), 2u);

  fs::remove(wt(ws, 1) / "loose.txt");
  // The same call goes through once the loose file is gone. It removes the folders and leaves the
  // branch, and so the committed work, in the repository.
  ASSERT_TRUE(ini::remove_workspace(ws, {}));
  EXPECT_FALSE(fs::exists(ws.dir));
  EXPECT_FALSE(tip(ws.repos[1], kBranch).empty());
}

TEST_F(InitiativeBranch, DiffCoversOnlyRepositoriesThatHaveTheBranch) {
  auto ws = workspace({"alpha", "beta"});
  // Shares its folder and branch with ws but names one repository, so open() gives alpha the
  // branch and beta never gets it. wt(ws, 0) still finds alpha's worktree.
  ini::Workspace only_alpha{{ws.repos[0]}, ws.dir, ws.branch};
  open(only_alpha);
  commit(wt(ws, 0), "alpha-work");
  auto d = ini::diff(ws.repos, kBranch, main_base());
  ASSERT_TRUE(d) << d.error().display();
  // beta is skipped and neither fails the diff nor adds an entry without changes.
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0].repo, "alpha");
  EXPECT_TRUE((*d)[0].has_changes);
}

}  // namespace
}  // namespace calvorine_test
