// The git and workspace commands on real repositories in a temp folder: landing a task in several
// repositories (clean, conflicting, stopping partway), undoing a landing (also after the base
// moved), committing and discarding left-over work, a task's commits and diffs from each source,
// commit detail's path check, option-like revisions, and the bindings' argument errors.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "state/common.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/coordination.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "env_vars.h"
#include "git/status.h"
#include "git/token_push.h"
#include "git_commands/merging.h"
#include "git_commands/workspaces.h"
#include "git_commands/worktree_changes.h"
#include "link_commands_fixture.h"
#include "tool_attachment/desktop_tools.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace payload = calvorine_core::domain::payload;
namespace gc = calvorine_lib::git_commands;
using calvorine_core::domain::MergeRecord;
using calvorine_core::domain::Task;

// The tests drive the commands by name and check three places together: the JSON answer, the
// events recorded on the task, and the repositories themselves. The usual path is project_with,
// then started_task, which pins a branch and cuts a worktree in each repository, then commits in
// those worktrees, and then the command. read_task shows the task's resulting state, while
// payloads and last_comment read its event log. A refusal is checked for what it left alone as
// well as for its text. The last test takes the naming, summary and undo rules by themselves, with
// no repository.
class GitCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // Put back when the test ends, so no later test commits as this one.
    for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) identity_.set(k, "Tester");
    // Git keeps the author and the committer apart and lets these variables win over its
    // configuration. With all four set, merges and rebases made inside the commands work on a
    // machine that has no git identity.
    for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) identity_.set(k, "tester@example.com");
  }
  void TearDown() override {
    // The services belong to the process and not to the fixture. Without this, the live session
    // that one test installs would make later tests' merges refuse.
    calvorine_lib::commands::set_services({});
    LinkFixture::TearDown();
  }

  std::string project_with(const std::vector<std::string>& repos) {
    std::string paths = "[";
    for (const auto& p : repos) paths += (paths.size() > 1 ? "," : "") + quote(p);
    paths += "]";
    return text_of(ok("create_project", R"({"name":"Git","key":"GIT","repoPaths":)" + paths + "}"), "id");
  }
  std::string ids(const std::string& p, const std::string& t) {
    // The two members come without braces, so a caller can add more of them, such as
    // mergeStrategy, before closing the object.
    return R"("projectId":)" + quote(p) + R"(,"taskId":)" + quote(t);
  }
  // The tests create worktrees here themselves, so this path has to match the place where the
  // commands look for them: a folder per task, and in it a folder per repository.
  fs::path workspace(const std::string& t) { return root_ / "data" / "workspaces" / t; }
  // A task pinned to `branch` with a worktree of each repository cut from main.
  std::string started_task(const std::string& p, const std::vector<std::string>& repos,
                           const std::string& branch = "feat/work") {
    const auto t = task(p, "Work");
    ok("set_task_branch", "{" + ids(p, t) + R"(,"branch":)" + quote(branch) + "}");
    for (const auto& r : repos) {
      // The -b option creates the branch and fails if it exists. A second task on the same
      // repository therefore has to pass another branch name, as the test with the swapped link
      // does.
      run_git(r, {"worktree", "add", "--quiet", "-b", branch, (workspace(t) / fs::path(r).filename()).string(), "main"});
    }
    return t;
  }
  fs::path wt(const std::string& t, const std::string& repo) { return workspace(t) / fs::path(repo).filename(); }
  void write(const fs::path& file, const std::string& text) {
    // Parent folders are made on demand, which lets a test put files in a workspace that no
    // command has created yet.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  std::string head(const std::string& dir, const std::string& rev = "HEAD") { return git_out(dir, {"rev-parse", rev}); }
  // Picks the events whose payload is a P out of the task's log and keeps their order, so back()
  // is the latest one. The result can be empty, so callers check its size or know from an earlier
  // step that there is one.
  template <class P>
  std::vector<P> payloads(const std::string& p, const std::string& t) {
    std::vector<P> out;
    for (const auto& e : events_of(p, t)) {
      if (const auto* x = e.payload.template get_if<P>()) out.push_back(*x);
    }
    return out;
  }
  std::string last_comment(const std::string& p, const std::string& t) {
    const auto c = payloads<payload::CommentAdded>(p, t);
    // A task without comments gives a visible marker, so a failed comparison reads clearly and
    // back() is not called on an empty list.
    return c.empty() ? "<none>" : c.back().body;
  }
  calvorine_machine::test_env::Env identity_;
};

// ---- Landing and taking back -------------------------------------------------------------------

TEST_F(GitCommands, LandsEveryRepositoryRecordsItAndUndoesItBackToReview) {
  const auto a = git_repo("alpha");
  const auto b = git_repo("beta");
  const auto p = project_with({a, b});
  const auto t = started_task(p, {a, b});
  // Both tips are taken before the landing. They are later compared with the recorded `onto` and
  // with main after the undo.
  const std::string a_before = head(a, "main");
  const std::string b_before = head(b, "main");
  for (int i = 0; i < 30; ++i) commit(wt(t, a), "file" + std::to_string(i) + ".txt");
  commit(wt(t, b), "b.txt");

  const auto landed = ok("merge_task", "{" + ids(p, t) + "}");
  EXPECT_TRUE(landed.find("blocked")->is_null());
  Task after = read_task(p, t);
  EXPECT_EQ(after.state, calvorine_core::domain::TaskState::Done);
  ASSERT_EQ(after.merge_commits.size(), 2u);
  EXPECT_EQ(after.merge_commits[0].repo, "alpha");
  EXPECT_EQ(after.merge_commits[0].sha, head(a, "main"));
  // `onto` is the tip main had before the landing, and `sha` is the tip it has afterwards. An undo
  // needs both: one to see whether main has moved since, the other to know where to go back to.
  EXPECT_EQ(after.merge_commits[0].onto, a_before);
  EXPECT_EQ(after.merge_commits[0].base, "main");
  EXPECT_FALSE(after.merge_commits[0].fast_forward);
  // The summary follows the project's order of repositories, with the name and short commit of
  // each joined by commas.
  EXPECT_EQ(payloads<payload::Merged>(p, t).back().summary,
            "alpha: " + after.merge_commits[0].short_sha + ", beta: " + after.merge_commits[1].short_sha);
  EXPECT_FALSE(fs::exists(workspace(t)));
  // Listing a branch that doesn't exist prints nothing, so the empty text means that the landing
  // deleted it along with the workspace.
  EXPECT_EQ(git_out(a, {"branch", "--list", "feat/work"}), "");
  // The progress of each phase reached the windows, ending with "done".
  const auto sent = shell_.emitted();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().event, "git://progress");
  EXPECT_EQ(text_of(sent.back().payload, "phase"), "done");

  // The landed commits are still listed, from the recorded merge.
  const auto listed = ok("list_commits", "{" + ids(p, t) + "}");
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(listed.as_array()[0].find("commits")->as_array().size(), 30u);
  EXPECT_FALSE(listed.as_array()[0].find("merged")->is_null());

  const auto undone = ok("undo_merge", "{" + ids(p, t) + "}");
  EXPECT_EQ(text_of(undone, "state"), "in_review");
  // Main is back at the very commit it had before, so the undo moves the branch back and does not
  // add a reverting commit on top.
  EXPECT_EQ(head(a, "main"), a_before);
  EXPECT_EQ(head(b, "main"), b_before);
  after = read_task(p, t);
  EXPECT_TRUE(after.merge_commits.empty());
  // The work is back on its branch and in a rebuilt worktree.
  EXPECT_TRUE(fs::exists(wt(t, a) / "file29.txt"));
  // A detached checkout would print HEAD here. The branch name shows that the rebuilt worktree can
  // take new commits on the task's branch.
  EXPECT_EQ(git_out(wt(t, a), {"rev-parse", "--abbrev-ref", "HEAD"}), "feat/work");
  const auto u = payloads<payload::MergeUndone>(p, t);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].commits.size(), 2u);
  EXPECT_EQ(u[0].commits[0].repo, "beta");  // newest first
  // The first undo emptied the list of merge commits, so a second one has nothing to work from and
  // must not move main again.
  EXPECT_EQ(refusal("undo_merge", "{" + ids(p, t) + "}"), "this task has no recorded merge to undo");
}

TEST_F(GitCommands, ASecondRepositoryThatBlocksLeavesTheFirstRecordedAndTheRetryKeepsIt) {
  const auto a = git_repo("alpha");
  const auto b = git_repo("beta");
  const auto p = project_with({a, b});
  const auto t = started_task(p, {a, b});
  commit(wt(t, a), "a.txt");
  // Beta's README.md is changed on the task's branch here and on main just below, which makes the
  // conflict certain. Alpha gets a new file only and lands without trouble, so the walk stops at
  // the second repository.
  write(wt(t, b) / "README.md", "task side\n");
  run_git(wt(t, b), {"commit", "--quiet", "-am", "task edit"});
  write(fs::path(b) / "README.md", "base side\n");
  run_git(b, {"commit", "--quiet", "-am", "base edit"});
  const std::string a_before = head(a, "main");

  const auto answer = ok("merge_task", "{" + ids(p, t) + "}");
  const json::Value* blocked = answer.find("blocked");
  ASSERT_TRUE(blocked != nullptr && !blocked->is_null());
  EXPECT_EQ(text_of(*blocked, "repo"), "beta");
  EXPECT_EQ(text_of(*blocked, "code"), "rebase_conflict");
  EXPECT_TRUE(blocked->find("asking")->is_null());
  // Alpha's base moved, so its landing is recorded and the message says so.
  EXPECT_NE(head(a, "main"), a_before);
  Task after = read_task(p, t);
  ASSERT_EQ(after.merge_commits.size(), 1u);
  EXPECT_EQ(after.merge_commits[0].repo, "alpha");
  // A task with one repository still to land must not count as done, or the retry would have no
  // reason to run.
  EXPECT_NE(after.state, calvorine_core::domain::TaskState::Done);
  const std::string message = text_of(*blocked, "message");
  EXPECT_NE(message.find("(already merged and recorded: alpha: " + after.merge_commits[0].short_sha + ")"),
            std::string::npos)
      << message;
  EXPECT_EQ(last_comment(p, t), "Merge blocked in beta: " + message);
  // The rebase that hit the conflict was aborted and not left halfway, so the worktree is on its
  // branch again and ready for the retry.
  EXPECT_FALSE(calvorine_machine::git::rebase_in_progress(wt(t, b).string()));

  // Settle the conflict on the task side; the retry lands beta and keeps alpha's record.
  run_git(wt(t, b), {"reset", "--quiet", "--hard", "main"});
  commit(wt(t, b), "b.txt");
  // A null stopWork is accepted just like a missing one, and the strategy is named outright.
  const auto retry = ok("merge_task", "{" + ids(p, t) + R"(,"stopWork":null,"mergeStrategy":"merge_commit"})");
  EXPECT_TRUE(retry.find("blocked")->is_null());
  after = read_task(p, t);
  // Two records and not three: the retry adds beta's landing and does not land or record alpha a
  // second time.
  ASSERT_EQ(after.merge_commits.size(), 2u);
  EXPECT_EQ(after.merge_commits[0].repo, "alpha");
  EXPECT_EQ(after.merge_commits[1].repo, "beta");
  EXPECT_EQ(after.state, calvorine_core::domain::TaskState::Done);
}

TEST_F(GitCommands, FastForwardLandingsUndoToTheRecordedTip) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const auto t = started_task(p, {a});
  const std::string before = head(a, "main");
  commit(wt(t, a), "a.txt");
  // The tip is read before the landing, because the worktree may be gone afterwards.
  const std::string tip = head(wt(t, a));
  ok("merge_task", "{" + ids(p, t) + R"(,"mergeStrategy":"fast_forward"})");
  // A fast-forward makes no commit of its own, so main ends on exactly the commit the task's
  // branch had.
  EXPECT_EQ(head(a, "main"), tip);
  const Task after = read_task(p, t);
  ASSERT_EQ(after.merge_commits.size(), 1u);
  EXPECT_TRUE(after.merge_commits[0].fast_forward);
  // A fast-forwarded tip does not tell where main stood, since its parent may be one of the task's
  // own commits. The recorded `onto` is what the undo relies on.
  EXPECT_EQ(after.merge_commits[0].onto, before);
  ok("undo_merge", "{" + ids(p, t) + "}");
  EXPECT_EQ(head(a, "main"), before);
  // The undo leaves the task's branch at the landed tip, so the work is still reachable after main
  // has moved back.
  EXPECT_EQ(head(a, "feat/work"), tip);
}

// The start suggestions a landed task left open reach the windows as deferred prompts, in the
// task's order; an accepted one is not offered again.
TEST_F(GitCommands, ALandingOffersTheTasksOpenStartSuggestions) {
  calvorine_lib::mcp::attach(*state_->mcp(), *app_);
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const auto t = started_task(p, {a});
  commit(wt(t, a), "a.txt");
  const auto next = task(p, "Next");
  const auto later = task(p, "Later");
  const auto taken = task(p, "Taken");
  // The events are written straight to the ledger to get an exact order and one accepted
  // suggestion. The return type is spelled out because CV_TRY can leave the lambda with an error
  // while the last line returns an empty success.
  auto r = state_->with_ledger(p, [&](calvorine_core::store::sqlite::Connection& c)
                                      -> calvorine_core::store::Result<void> {
    namespace events = calvorine_core::store::events;
    using calvorine_core::domain::EventPayload;
    const auto by = calvorine_core::domain::Actor::user();
    CV_TRY(events::append_event(c, t, by, EventPayload(payload::StartSuggested{"s-1", next, "builds on the parser"}),
                                2000));
    CV_TRY(events::append_event(c, t, by, EventPayload(payload::StartSuggested{"s-2", taken, "already under way"}),
                                2001));
    CV_TRY(events::append_event(c, t, by, EventPayload(payload::StartSuggestionResolved{"s-2", true}), 2002));
    CV_TRY(events::append_event(c, t, by, EventPayload(payload::StartSuggested{"s-3", later, "then the docs"}), 2003));
    return {};
  });
  ASSERT_TRUE(r) << r.error().display();

  ok("merge_task", "{" + ids(p, t) + "}");
  std::vector<std::string> prompts;
  for (const auto& e : shell_.emitted()) {
    // A landing sends other events too, such as its progress, and those are passed over.
    if (e.event != "task://start-requested") continue;
    const auto* deferred = e.payload.find("deferred");
    // A missing or non-boolean `deferred` counts as live, so it would show up in the comparison.
    // Inside the loop this name hides the task id called later, which the expected list below uses
    // again.
    const bool later = deferred != nullptr && deferred->kind() == json::Kind::Bool && deferred->as_bool();
    prompts.push_back(text_of(e.payload, "projectId") + " " + text_of(e.payload, "taskId") + " " +
                      text_of(e.payload, "requestId") + " " + text_of(e.payload, "targetTaskId") + " " +
                      text_of(e.payload, "targetTaskTitle") + " " + text_of(e.payload, "reason") + " " +
                      (later ? "deferred" : "live"));
  }
  // s-2 is absent because it was accepted before the landing. The other two keep the order in
  // which they were suggested.
  EXPECT_EQ(prompts, (std::vector<std::string>{p + " " + t + " s-1 " + next + " Next builds on the parser deferred",
                                               p + " " + t + " s-3 " + later + " Later then the docs deferred"}));
}

TEST_F(GitCommands, ASubTaskLandingOnItsParentsBranchTellsTheParentBothWays) {
  const auto a = git_repo("alpha");
  const auto b = git_repo("beta");
  const auto p = project_with({a, b});
  const auto parent = task(p, "Parent");
  ok("set_task_branch", "{" + ids(p, parent) + R"(,"branch":"feat/parent"})");
  run_git(a, {"branch", "feat/parent"});
  const auto child = task(p, "Child", parent);
  ok("set_task_base_branch", "{" + ids(p, child) + R"(,"baseBranch":"feat/parent"})");
  ok("set_task_branch", "{" + ids(p, child) + R"(,"branch":"feat/child"})");
  // Alpha has the parent's branch, beta does not and lands on main.
  run_git(a, {"worktree", "add", "--quiet", "-b", "feat/child", wt(child, a).string(), "feat/parent"});
  run_git(b, {"worktree", "add", "--quiet", "-b", "feat/child", wt(child, b).string(), "main"});
  commit(wt(child, a), "a.txt");
  commit(wt(child, b), "b.txt");
  ok("merge_task", "{" + ids(p, child) + "}");
  const auto merged = payloads<payload::Merged>(p, child);
  ASSERT_EQ(merged.size(), 1u);
  ASSERT_TRUE(merged[0].into.has_value());
  EXPECT_EQ(merged[0].into->task_id, parent);
  EXPECT_EQ(merged[0].into->branch, "feat/parent");
  // The child's own event lists both repositories, although only alpha landed on the parent's
  // branch.
  EXPECT_EQ(merged[0].commits.size(), 2u);
  const auto told = payloads<payload::SubtaskMerged>(p, parent);
  ASSERT_EQ(told.size(), 1u);
  // The parent hears only of what reached its own branch. Beta landed on main, so its commit is
  // left out here and in the summary below.
  ASSERT_EQ(told[0].commits.size(), 1u);
  EXPECT_EQ(told[0].commits[0].repo, "alpha");
  EXPECT_EQ(told[0].summary, "alpha: " + told[0].commits[0].short_sha);
  EXPECT_EQ(git_out(a, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");  // the main checkout went back

  ok("undo_merge", "{" + ids(p, child) + "}");
  const Task c = read_task(p, child);
  // The note goes to the parent's log and names the child by number. That number is read back from
  // the task, because the program hands it out.
  EXPECT_EQ(last_comment(p, parent), "The merge of sub-task GIT-" + std::to_string(c.number) +
                                         " (Child) into this branch was undone \u2014 its work is back on its own branch.");
}

TEST_F(GitCommands, UndoAfterTheBaseMovedRefusesAndTouchesNothing) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const auto t = started_task(p, {a});
  commit(wt(t, a), "a.txt");
  ok("merge_task", "{" + ids(p, t) + "}");
  // One more commit on main means that its tip is no longer the recorded one. Moving main back to
  // where it stood before the landing would drop this commit as well.
  commit(a, "later.txt");
  const std::string moved = head(a, "main");
  // The count is taken before the refused call, so that a comment or any other event it might add
  // would be noticed.
  const auto events_before = events_of(p, t).size();
  EXPECT_EQ(refusal("undo_merge", "{" + ids(p, t) + "}"),
            "can't undo the merge in alpha: work has landed on main since this merge \u2014 undoing it now would take "
            "that work too");
  EXPECT_EQ(head(a, "main"), moved);
  EXPECT_EQ(events_of(p, t).size(), events_before);
}

TEST_F(GitCommands, RebasesMoveBranchesAbortConflictsAndRecordWhatMoved) {
  const auto a = git_repo("alpha");
  const auto b = git_repo("beta");
  const auto p = project_with({a, b});
  const auto t = task(p, "Rebase me");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // rest of the text holds a generated branch name, because nothing is pinned to the task yet.
  EXPECT_EQ(refusal("rebase_task", "{" + ids(p, t) + "}").rfind("nothing to rebase: this task has no worktree, and no "
                                                               "repo has a local branch named `",
                                                               0),
            0u);
  ok("set_task_branch", "{" + ids(p, t) + R"(,"branch":"feat/work"})");
  run_git(a, {"worktree", "add", "--quiet", "-b", "feat/work", wt(t, a).string(), "main"});
  run_git(b, {"branch", "feat/work"});  // a branch without a worktree: rebased in a scratch checkout
  commit(wt(t, a), "a.txt");
  const auto up = ok("rebase_task", "{" + ids(p, t) + "}");
  EXPECT_TRUE(up.find("ok")->as_bool());
  EXPECT_EQ(text_of(up, "message"), "Branch is up to date with main.");
  EXPECT_EQ(up.find("repos")->as_array()[0].find("block"), nullptr);
  // Both branches already sat on main, so no commit changed and nothing is recorded. An event here
  // would claim a move that did not happen.
  EXPECT_TRUE(payloads<payload::Rebased>(p, t).empty());

  commit(a, "base-a.txt");
  commit(b, "base-b.txt");
  // Rebased commits get new ids, so the old tip has to be saved before the call to compare it with
  // the event.
  const std::string old_head = head(wt(t, a));
  const auto moved = ok("rebase_task", "{" + ids(p, t) + "}");
  EXPECT_EQ(text_of(moved, "message"), "Branch rebased onto main.");
  EXPECT_EQ(git_out(a, {"merge-base", "--is-ancestor", "main", "feat/work"}), "");
  // Beta has no worktree, so its rebase used a temporary checkout, which must be gone once the
  // branch has moved.
  EXPECT_FALSE(fs::exists(root_ / "data" / "rebase-scratch" / t / "beta"));
  auto recorded = payloads<payload::Rebased>(p, t);
  // Each repository that moved gets an event of its own, with its old and new tip.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].repo, "alpha");
  EXPECT_EQ(recorded[0].old_head, old_head);
  EXPECT_EQ(recorded[0].new_head, head(wt(t, a)));
  EXPECT_FALSE(recorded[0].ai);

  // Alpha moves, beta conflicts and is aborted; alpha's move is still recorded and named.
  commit(a, "base-a2.txt");
  run_git(b, {"checkout", "--quiet", "feat/work"});
  write(fs::path(b) / "README.md", "task\n");
  run_git(b, {"commit", "--quiet", "-am", "task"});
  // Git won't check out one branch in two places. Going back to main frees feat/work for the
  // scratch checkout that the next rebase needs.
  run_git(b, {"checkout", "--quiet", "main"});
  write(fs::path(b) / "README.md", "base\n");
  run_git(b, {"commit", "--quiet", "-am", "base"});
  const auto stopped = ok("rebase_task", "{" + ids(p, t) + "}");
  EXPECT_FALSE(stopped.find("ok")->as_bool());
  EXPECT_EQ(text_of(stopped, "message"),
            "Rebase blocked \u2014 resolve the conflicts and try again. (already rebased and recorded: alpha)");
  const auto& beta = stopped.find("repos")->as_array()[1];
  EXPECT_EQ(text_of(beta, "status"), "conflict");
  EXPECT_EQ(text_of(*beta.find("block"), "code"), "rebase_conflict");
  EXPECT_EQ(json::to_text(*beta.find("block")->find("files")), R"(["README.md"])");
  // Two events come from the earlier rebase and one from alpha now. Beta's was aborted, so its
  // branch did not move and it adds none.
  EXPECT_EQ(payloads<payload::Rebased>(p, t).size(), 3u);
  EXPECT_EQ(git_out(a, {"status", "--porcelain"}), "");
}

TEST_F(GitCommands, WorkInProgressRefusesEachCommandWithItsOwnText) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const auto t = started_task(p, {a});
  // An uncommitted file gives the commit and discard commands something to act on, so their
  // refusals can't come from an empty worktree.
  write(wt(t, a) / "left.txt", "left\n");
  calvorine_lib::commands::Services s;
  // The session is reported as live for whatever task is asked about, so no agent process has to
  // run.
  s.live_session = [](std::string_view) {
    return std::optional<calvorine_lib::commands::LiveSession>(calvorine_lib::commands::LiveSession{"s1", "/w"});
  };
  calvorine_lib::commands::set_services(s);
  const struct {
    const char* command;
    const char* text;
  } cases[] = {
      {"merge_task", "stop the agent session before merging"},
      {"rebase_task", "the agent is working \u2014 wait for its turn to end before rebasing"},
      {"commit_task_changes", "stop the agent session before committing its worktree"},
      {"discard_task_changes", "stop the agent session before discarding its worktree"},
      {"update_task_submodules", "stop the agent session before updating its submodules"},
  };
  // The merge and rebase texts differ in kind: one asks for the session to be stopped, the other
  // to wait for its turn to end. Each command is therefore compared with its own sentence.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, "{" + ids(p, t) + "}"), c.text) << c.command;
  EXPECT_TRUE(fs::exists(wt(t, a) / "left.txt"));
  EXPECT_TRUE(read_task(p, t).merge_commits.empty());
}

// ---- Left-over work ----------------------------------------------------------------------------

TEST_F(GitCommands, CommittingLeftOverWorkUsesTheDefaultMessageAndCountsPaths) {
  const auto a = git_repo("alpha");
  const auto b = git_repo("beta");
  const auto p = project_with({a, b});
  const auto t = started_task(p, {a, b});
  // With 25 files the answer goes over its limit on listed paths: 20 are named and `more` holds
  // the other 5. The comment below still gives the full count.
  for (int i = 0; i < 25; ++i) write(wt(t, a) / ("n" + std::to_string(i) + ".txt"), "x\n");
  write(wt(t, b) / "one.txt", "x\n");
  // A message of spaces counts as no message, and the default built from the task's number is used
  // for the commit and in the comment.
  const auto answer = ok("commit_task_changes", "{" + ids(p, t) + R"(,"message":"   "})");
  const auto& commits = answer.find("commits")->as_array();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].find("files")->as_array().size(), 20u);
  EXPECT_EQ(commits[0].find("more")->as_u64(), 5u);
  const std::string sa = text_of(commits[0], "shortSha");
  const std::string sb = text_of(commits[1], "shortSha");
  const Task task = read_task(p, t);
  const std::string message = "GIT-" + std::to_string(task.number) + ": commit remaining changes";
  // The comment gives each repository its own count and commit, with the singular for a single
  // file.
  EXPECT_EQ(last_comment(p, t),
            "Committed uncommitted changes in alpha (25 files, " + sa + "), beta (1 file, " + sb + "): \"" + message + "\"");
  EXPECT_EQ(git_out(wt(t, a), {"log", "-1", "--pretty=%s"}), message);
  const auto comments = payloads<payload::CommentAdded>(p, t).size();
  // The first call left the worktrees clean. A second one refuses and makes no empty commit, and
  // the next line checks that it adds no comment either.
  EXPECT_EQ(refusal("commit_task_changes", "{" + ids(p, t) + "}"), "there is nothing uncommitted in this task's worktree");
  EXPECT_EQ(payloads<payload::CommentAdded>(p, t).size(), comments);
}

// An ended task's worktree swapped for a link to another repository's checkout (as an agent could
// leave it), or to another task's worktree of the same repository: every command that would change
// or remove what is there refuses with the sentence, and the other checkout keeps its changed and
// its untracked files.
TEST_F(GitCommands, AWorktreeSwappedForALinkIsNeitherChangedNorRemoved) {
  const auto a = git_repo("alpha");
  const auto b = git_repo("beta");
  const auto p = project_with({a});
  const auto t = started_task(p, {a});
  const auto other = started_task(p, {a}, "feat/other");
  write(wt(other, a) / "README.md", "another task's edit\n");
  write(fs::path(b) / "README.md", "the person's edit\n");
  write(fs::path(b) / "notes.txt", "the person's notes\n");
  const auto read_file = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The sentence names the place in the workspace and not where the link leads, so the same text
  // holds for both targets.
  const std::string sentence = wt(t, a).string() +
                               " is not the worktree git made for this task (a link or another folder stands in its "
                               "place); nothing in it was changed";
  for (const fs::path& target : {fs::path(b), wt(other, a)}) {
    // In the second round a link to beta stands here. remove_all deletes the link itself and does
    // not follow it, so beta's files are still there for the checks at the end.
    fs::remove_all(wt(t, a));
    fs::create_directory_symlink(target, wt(t, a));
    // Both targets have changes at this point, so a commit or a discard that reached through the
    // link would alter this status text.
    const std::string before = git_out(target, {"status", "--porcelain"});
    const std::pair<std::string, std::string> commands[] = {
        {"discard_task_changes", "{" + ids(p, t) + "}"},
        {"commit_task_changes", "{" + ids(p, t) + "}"},
        {"rebase_task", "{" + ids(p, t) + "}"},
        {"merge_task", "{" + ids(p, t) + "}"},
        {"cleanup_task_workspace", "{" + ids(p, t) + R"(,"deleteBranch":true})"},
    };
    // The link and the target are checked after every command, so each one starts from the same
    // state and a failure names the command that caused it.
    for (const auto& [name, args] : commands) {
      EXPECT_EQ(refusal(name, args), sentence) << name << " on " << target;
      EXPECT_EQ(git_out(target, {"status", "--porcelain"}), before) << name << " on " << target;
      EXPECT_TRUE(fs::is_symlink(wt(t, a))) << name;
    }
  }
  EXPECT_EQ(read_file(fs::path(b) / "README.md"), "the person's edit\n");
  EXPECT_EQ(read_file(fs::path(b) / "notes.txt"), "the person's notes\n");
  EXPECT_EQ(read_file(wt(other, a) / "README.md"), "another task's edit\n");
  // The task's branch is still there (git marks it as checked out in a worktree it still records).
  EXPECT_EQ(git_out(a, {"branch", "--list", "feat/work"}), "+ feat/work");
}

TEST_F(GitCommands, DiscardingListsTenPathsAndAHalfFinishedRebaseStopsTheWalk) {
  const auto a = git_repo("alpha");
  const auto b = git_repo("beta");
  const auto p = project_with({a, b});
  const auto t = started_task(p, {a, b});
  // Eight files in each repository make sixteen, above the ten names a comment shows: all eight
  // from alpha and then b0 and b1. The counts in front stay complete.
  for (int i = 0; i < 8; ++i) {
    write(wt(t, a) / ("a" + std::to_string(i)), "x\n");
    write(wt(t, b) / ("b" + std::to_string(i)), "x\n");
  }
  ok("discard_task_changes", "{" + ids(p, t) + "}");
  EXPECT_EQ(last_comment(p, t),
            "Discarded uncommitted changes in alpha (8 files), beta (8 files): a0, a1, a2, a3, a4, a5, a6, a7, b0, b1");
  EXPECT_FALSE(fs::exists(wt(t, a) / "a0"));

  // Beta stops mid-rebase: alpha is committed and recorded, then the command fails.
  write(wt(t, b) / "README.md", "task\n");
  run_git(wt(t, b), {"commit", "--quiet", "-am", "task"});
  write(fs::path(b) / "README.md", "base\n");
  run_git(b, {"commit", "--quiet", "-am", "base"});
  // The rebase is started directly and its result is dropped, since it is meant to stop on the
  // conflict and leave the worktree halfway.
  calvorine_lib::process::Command rebase;
  rebase.argv = {"git", "rebase", "main"};
  rebase.cwd = wt(t, b).string();
  (void)calvorine_lib::process::run(rebase);
  write(wt(t, a) / "kept.txt", "x\n");
  EXPECT_EQ(refusal("commit_task_changes", "{" + ids(p, t) + R"(,"message":"save"})"),
            "a rebase is half-finished in this worktree \u2014 finish or abort it before committing");
  // Alpha comes first and was already committed when beta stopped the walk, so its comment must
  // exist even though the command as a whole was refused.
  EXPECT_EQ(last_comment(p, t).rfind("Committed uncommitted changes in alpha (1 file, ", 0), 0u) << last_comment(p, t);
}

// ---- Reading a task's work ---------------------------------------------------------------------

TEST_F(GitCommands, CommitsAndDiffsComeFromTheWorktreeTheBranchOrNothing) {
  const auto a = git_repo("alpha");
  const auto b = git_repo("beta");
  const auto p = project_with({a, b});
  const auto fresh = task(p, "Never started");
  // A task with neither a worktree nor a branch is no error: the list is empty, and the next
  // answer is a plain false.
  EXPECT_EQ(call("list_commits", "{" + ids(p, fresh) + "}").json, "[]");
  EXPECT_EQ(call("branch_has_commits", "{" + ids(p, fresh) + "}").json, "false");

  const auto t = started_task(p, {a});
  commit(wt(t, a), "a.txt");
  run_git(b, {"branch", "feat/work"});
  commit(b, "main-only.txt");  // main moves on; the branch has nothing of its own
  EXPECT_EQ(call("branch_has_commits", "{" + ids(p, t) + "}").json, "true");
  // A file that was never committed is reported by hasUncommitted alone. The list for alpha still
  // holds one commit.
  write(wt(t, a) / "dirty.txt", "x\n");
  const auto listed = ok("list_commits", "{" + ids(p, t) + "}");
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(text_of(listed.as_array()[0], "repo"), "alpha");
  EXPECT_TRUE(listed.as_array()[0].find("hasUncommitted")->as_bool());
  EXPECT_EQ(listed.as_array()[0].find("commits")->as_array().size(), 1u);
  EXPECT_EQ(text_of(listed.as_array()[1], "repo"), "beta");
  // Beta is read from its branch, which has nothing beyond main. It still gets an entry, with an
  // empty list of commits.
  EXPECT_TRUE(listed.as_array()[1].find("commits")->as_array().empty());

  const std::string sha = head(wt(t, a));
  const auto diff = ok("commit_diff", "{" + ids(p, t) + R"(,"repo":"alpha","sha":)" + quote(sha) + "}");
  // The diff is that of the one commit, so dirty.txt, which lies uncommitted in the same worktree,
  // is not in it.
  ASSERT_EQ(diff.as_array().size(), 1u);
  EXPECT_EQ(text_of(diff.as_array()[0], "path"), "a.txt");
  EXPECT_EQ(text_of(diff.as_array()[0], "status"), "A");
  EXPECT_EQ(refusal("commit_diff", "{" + ids(p, t) + R"(,"repo":"gamma","sha":)" + quote(sha) + "}"),
            "repo gamma not part of this project");
  // This text has the form of a commit id and passes the check on options, so the refusal comes
  // from looking it up in the repository.
  EXPECT_EQ(refusal("commit_diff", "{" + ids(p, t) + R"(,"repo":"alpha","sha":"0123456789abcdef"})"),
            "commit `0123456789abcdef` does not exist in this repo, so its changes cannot be shown");
}

TEST_F(GitCommands, WorkNotYetInTheBaseIsToldFromEachSource) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const auto t = started_task(p, {a});
  const std::string args = "{" + ids(p, t) + "}";
  EXPECT_EQ(call("branch_has_commits", args).json, "false");  // a clean worktree at the base
  write(wt(t, a) / "only-dirty.txt", "x\n");
  EXPECT_EQ(call("branch_has_commits", args).json, "true");
  // The file is removed again so that the landing meets no left-over work and the last answer
  // rests on the recorded merge.
  fs::remove(wt(t, a) / "only-dirty.txt");
  commit(wt(t, a), "a.txt");
  ok("merge_task", args);  // the worktree is gone; the recorded merge still counts
  EXPECT_EQ(call("branch_has_commits", args).json, "true");
}

TEST_F(GitCommands, DriftCountsBothWaysAndListsWhatTheBranchLacks) {
  const auto a = git_repo("alpha");
  const auto b = git_repo("beta");
  const auto p = project_with({a, b});
  const auto t = started_task(p, {a});  // beta: only the pinned branch, no worktree
  run_git(b, {"branch", "feat/work"});
  // Alpha's branch gets one commit and its base two, which gives ahead 1 and behind 2. Beta's base
  // gets one and its branch none, which gives 0 and 1.
  commit(wt(t, a), "own.txt");
  commit(a, "base1.txt");
  commit(a, "base2.txt");
  commit(b, "base3.txt");
  const auto drift = ok("task_base_drift", "{" + ids(p, t) + "}");
  ASSERT_EQ(drift.as_array().size(), 2u);
  const auto& da = drift.as_array()[0];
  EXPECT_EQ(text_of(da, "repo"), "alpha");
  EXPECT_EQ(da.find("behind")->as_u64(), 2u);
  EXPECT_EQ(da.find("ahead")->as_u64(), 1u);
  ASSERT_EQ(da.find("commits")->as_array().size(), 2u);
  // The missing commits come newest first, so base2.txt stands before base1.txt.
  EXPECT_EQ(text_of(da.find("commits")->as_array()[0], "subject"), "base2.txt");
  const auto& db = drift.as_array()[1];
  EXPECT_EQ(db.find("behind")->as_u64(), 1u);
  EXPECT_EQ(db.find("ahead")->as_u64(), 0u);
  const auto unpinned = task(p, "Unpinned, never started");
  EXPECT_EQ(call("task_base_drift", "{" + ids(p, unpinned) + "}").json, "[]");
}

TEST_F(GitCommands, OptionLikeRevisionsNeverReachGit) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const auto t = started_task(p, {a});
  commit(wt(t, a), "a.txt");
  // Without the check, git itself would write the file a revision names.
  const fs::path proof = root_ / "written-by-git";
  run_git(wt(t, a), {"show", "--output=" + proof.string(), "HEAD"});
  // This confirms that git does write the file when nothing checks the revision. It is then
  // deleted, so that finding no file at the end means something.
  ASSERT_TRUE(fs::exists(proof));
  fs::remove(proof);
  const std::string bad = "--output=" + proof.string();
  const std::string refused = "`" + bad + "` is not a revision: it would read as an option";
  // Both commands that take a revision from outside must refuse it in the same words.
  EXPECT_EQ(refusal("commit_diff", "{" + ids(p, t) + R"(,"repo":"alpha","sha":)" + quote(bad) + "}"), refused);
  EXPECT_EQ(refusal("git_commit_detail", R"({"projectId":)" + quote(p) + R"(,"path":)" + quote(a) + R"(,"sha":)" +
                                             quote(bad) + "}"),
            refused);
  EXPECT_FALSE(fs::exists(proof));
}

TEST_F(GitCommands, CommitDetailAcceptsOnlyTheProjectsCheckoutsAfterCanonicalising) {
  const auto a = git_repo("alpha");
  const auto other = git_repo("other");
  const auto p = project_with({a});
  const auto t = started_task(p, {a});
  commit(wt(t, a), "a.txt");
  const std::string sha = head(wt(t, a));
  // The commit stays the same in each call and only the path varies, so a different outcome is due
  // to the path.
  auto detail = [&](const std::string& path) {
    return call("git_commit_detail",
                R"({"projectId":)" + quote(p) + R"(,"path":)" + quote(path) + R"(,"sha":)" + quote(sha) + "}");
  };
  const auto in_workspace = detail(wt(t, a).string());
  EXPECT_TRUE(in_workspace.ok) << in_workspace.json;
  EXPECT_TRUE(detail(a + "/./").ok);  // the repository itself, written another way
  // A path that only looks as if it were inside the workspaces folder.
  const std::string escaping = (root_ / "data" / "workspaces" / ".." / ".." / "repos" / "other").string();
  // As plain text the path starts inside the workspaces folder, but its two steps up lead to
  // repos/other. A comparison of prefixes before resolving it would let it through.
  EXPECT_EQ(refusal("git_commit_detail",
                    R"({"projectId":)" + quote(p) + R"(,"path":)" + quote(escaping) + R"(,"sha":)" + quote(sha) + "}"),
            escaping + " is not a checkout of this project");
  const fs::path link = root_ / "data" / "workspaces" / "link";
  // This path has no steps up and does lie in the workspaces folder. Only following the link shows
  // that it ends in a repository outside the project.
  fs::create_directory_symlink(other, link);
  EXPECT_EQ(refusal("git_commit_detail", R"({"projectId":)" + quote(p) + R"(,"path":)" + quote(link.string()) +
                                             R"(,"sha":)" + quote(sha) + "}"),
            link.string() + " is not a checkout of this project");
  // The checkout is accepted here, so this refusal is about the commit: the id is well formed, but
  // no object matches it.
  EXPECT_EQ(refusal("git_commit_detail",
                    R"({"projectId":)" + quote(p) + R"(,"path":)" + quote(a) + R"(,"sha":"0000000000000000"})"),
            "commit 0000000000000000 does not resolve here");
}

TEST_F(GitCommands, HistoryShowsTheTaskBranchThenTheBaseItLandedOnAndLiveBranchesInTheProject) {
  const auto a = git_repo("alpha");
  const fs::path plain = root_ / "repos" / "plain";
  fs::create_directories(plain / ".git");  // looks like a repository, is none
  const auto p = project_with({a, plain.string()});
  const auto t = started_task(p, {a});
  commit(wt(t, a), "one.txt");
  commit(wt(t, a), "two.txt");
  const std::string own_tip = head(wt(t, a));

  auto view = ok("git_history", "{" + ids(p, t) + R"(,"initiativeId":null})");
  ASSERT_EQ(view.as_array().size(), 2u);
  const auto& live = view.as_array()[0];
  EXPECT_EQ(text_of(live, "subject"), "task_branch");
  EXPECT_EQ(text_of(live, "branch"), "feat/work");
  EXPECT_EQ(text_of(live, "base"), "main");
  EXPECT_EQ(live.find("ahead")->as_u64(), 2u);
  std::size_t own = 0;
  // The listing also holds commits of the base, so the task's own are counted by their flag. Their
  // number has to agree with `ahead`.
  for (const auto& c : live.find("commits")->as_array()) own += c.find("own")->as_bool() ? 1 : 0;
  EXPECT_EQ(own, 2u);
  // A folder that git can't read keeps its place in the answer and gives a reason, so one bad path
  // does not hide the other repositories.
  EXPECT_EQ(text_of(view.as_array()[1], "gap"), "not_a_repo");

  // The project view draws the live task branch in and labels its commits.
  const auto project_view = ok("git_history", R"({"projectId":)" + quote(p) + "}");
  const auto& repo_view = project_view.as_array()[0];
  EXPECT_EQ(text_of(repo_view, "subject"), "default_branch");
  ASSERT_EQ(repo_view.find("taskBranches")->as_array().size(), 1u);
  EXPECT_EQ(text_of(repo_view.find("taskBranches")->as_array()[0], "tip"), own_tip);
  bool labelled = false;
  for (const auto& c : repo_view.find("commits")->as_array()) {
    // The flag stays false if the tip is not drawn at all, so the check below covers both that the
    // commit is listed and that it carries exactly one task.
    if (text_of(c, "sha") == own_tip) labelled = c.find("tasks")->as_array().size() == 1;
  }
  EXPECT_TRUE(labelled);

  ok("merge_task", "{" + ids(p, t) + "}");
  // The landing removed the task's branch, so the same request now shows main, the branch the work
  // went to, and has no base to compare it with.
  view = ok("git_history", "{" + ids(p, t) + "}");
  const auto& landed = view.as_array()[0];
  EXPECT_EQ(text_of(landed, "subject"), "task_base");
  EXPECT_EQ(text_of(landed, "branch"), "main");
  EXPECT_TRUE(landed.find("base")->is_null());
  own = 0;
  for (const auto& c : landed.find("commits")->as_array()) own += c.find("own")->as_bool() ? 1 : 0;
  EXPECT_EQ(own, 1u);  // only the merge commit
}

TEST_F(GitCommands, WorkspaceSizesAreAnnouncedAsMeasuredAndLeftoversListed) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  // Without a workspace on disk there is nothing to measure, so the answer is empty and no event
  // goes out.
  EXPECT_EQ(call("measure_workspaces", R"({"projectId":)" + quote(p) + "}").json, "[]");
  EXPECT_TRUE(shell_.emitted().empty());
  const auto t1 = started_task(p, {a}, "feat/one");
  const auto t2 = task(p, "Build output only");
  // 64 KiB under node_modules counts as build output. This task has no worktree, which shows that
  // a workspace is measured by its folder and not through git.
  write(workspace(t2) / "node_modules" / "big.bin", std::string(64 * 1024, 'x'));
  const auto t3 = task(p, "A plain file");
  // A file stands where the workspace folder would be. It is skipped without an error, which is
  // why three tasks give two sizes.
  write(workspace(t3), "not a folder");
  const auto sizes = ok("measure_workspaces", R"({"projectId":)" + quote(p) + "}");
  ASSERT_EQ(sizes.as_array().size(), 2u);
  std::vector<json::Value> told;
  for (const auto& e : shell_.emitted()) {
    if (e.event == "workspaces://size") told.push_back(e.payload);
  }
  ASSERT_EQ(told.size(), 2u);
  for (const auto& s : sizes.as_array()) {
    // Each entry in the answer must equal one that was announced, whatever order the two were
    // measured in.
    EXPECT_NE(std::find(told.begin(), told.end(), s), told.end());
    EXPECT_GT(s.find("bytes")->as_u64(), 0u);
    if (text_of(s, "taskId") == t2) {
      EXPECT_GE(s.find("buildBytes")->as_u64(), 64u * 1024u);
      // Build output is part of the total and not added to it, so it can't be larger.
      EXPECT_LE(s.find("buildBytes")->as_u64(), s.find("bytes")->as_u64());
    } else {
      EXPECT_EQ(text_of(s, "taskId"), t1);
    }
  }

  // A finished task that still has its worktree and branch is listed; the checked-out branch never is.
  payload::StateChanged done;
  // The state is set by an event alone. A landing would have removed the worktree and the branch,
  // and then nothing would be left to list.
  done.state = calvorine_core::domain::TaskState::Done;
  append(p, t1, calvorine_core::domain::EventPayload(done));
  const auto left = ok("list_uncleaned_tasks", R"({"projectId":)" + quote(p) + "}");
  // The other two tasks have something on disk as well, but they are not finished, so only t1
  // counts as left over.
  ASSERT_EQ(left.as_array().size(), 1u);
  EXPECT_EQ(text_of(left.as_array()[0], "taskId"), t1);
  EXPECT_TRUE(left.as_array()[0].find("worktree")->as_bool());
  EXPECT_EQ(json::to_text(*left.as_array()[0].find("branches")), R"(["feat/one"])");
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  EXPECT_EQ(refusal("list_uncleaned_tasks", R"({"projectId":)" + quote(unknown) + "}"), "project not found: " + unknown);
}

// ---- Bindings ----------------------------------------------------------------------------------

TEST_F(GitCommands, BindingsRefuseMissingAndMistypedArgumentsBeforeAnyWork) {
  const auto p = project_with({git_repo("alpha")});
  const auto t = task(p, "Work");
  const std::string pid = R"({"projectId":)" + quote(p) + "}";
  // When several arguments are at fault, the first one is named: an empty object and one with two
  // numbers both report projectId. The flag case shows that a string is not read as a boolean.
  const struct {
    const char* command;
    std::string args;
    std::string text;
  } cases[] = {
      {"merge_task", pid, "invalid args `taskId` for command `merge_task`: command merge_task missing required key taskId"},
      {"undo_merge", "{}", "invalid args `projectId` for command `undo_merge`: command undo_merge missing required key projectId"},
      {"list_commits", pid, "invalid args `taskId` for command `list_commits`: command list_commits missing required key taskId"},
      {"commit_diff", "{" + ids(p, t) + "}",
       "invalid args `repo` for command `commit_diff`: command commit_diff missing required key repo"},
      {"git_commit_detail", pid,
       "invalid args `path` for command `git_commit_detail`: command git_commit_detail missing required key path"},
      {"commit_task_changes", "{" + ids(p, t) + R"(,"message":5})",
       "invalid args `message` for command `commit_task_changes`: invalid type: integer `5`, expected a string"},
      {"discard_task_changes", R"({"projectId":1,"taskId":2})",
       "invalid args `projectId` for command `discard_task_changes`: invalid type: integer `1`, expected a string"},
      {"update_task_submodules", pid,
       "invalid args `taskId` for command `update_task_submodules`: command update_task_submodules missing required key "
       "taskId"},
      {"merge_task", "{" + ids(p, t) + R"(,"stopWork":"yes"})",
       "invalid args `stopWork` for command `merge_task`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.text) << c.command;
  const std::string squash = refusal("merge_task", "{" + ids(p, t) + R"(,"mergeStrategy":"squash"})");
  // Only the beginning is compared, up to the refused variant. What the message says after it is
  // left open.
  EXPECT_EQ(squash.rfind("invalid args `mergeStrategy` for command `merge_task`: unknown variant `squash`", 0), 0u)
      << squash;
  EXPECT_EQ(events_of(p, t).size(), 1u);  // only its creation: no work ran
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  // One id is valid in each of these two calls, so the text must name the one that is not.
  EXPECT_EQ(refusal("undo_merge", "{" + ids(p, unknown) + "}"), "task not found: " + unknown);
  EXPECT_EQ(refusal("merge_task", "{" + ids(unknown, t) + "}"), "project not found: " + unknown);
}

TEST_F(GitCommands, APushTokenTravelsInTheEnvironmentOnly) {
  const auto a = git_repo("alpha");
  const std::string token = "ghs_secret_token_123";
  const auto options = calvorine_machine::git::with_bearer_token(token);
  // Git is asked for its own view of the setting. The header shows up although the token is
  // neither among these arguments nor written to the repository's configuration.
  auto seen = calvorine_machine::git::git_with(a, {"config", "--get", "http.extraHeader"}, options);
  ASSERT_TRUE(seen) << seen.error().display();
  EXPECT_EQ(*seen, "Authorization: Bearer " + token);
  EXPECT_TRUE(options.network);
  // A push that fails names the remote but never the token.
  auto pushed = calvorine_machine::git::push_with_token(a, "nowhere", "main", "main", token);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().display().find(token), std::string::npos);
  // A remote name that starts with a dash would be read by git as an option, so such a name must
  // give an error.
  EXPECT_FALSE(calvorine_machine::git::push_with_token(a, "--upload-pack=x", "main", "main", token));
}

// ---- Rules on their own ------------------------------------------------------------------------

TEST(GitCommandRules, GenerationsSummariesAndThePlan) {
  // The generation is merges minus undos minus one, and never below zero: 4 and 1 give 2, hence
  // feat-v3. The counts are unsigned, so the case of 1 and 3 guards against wrapping round to a
  // huge number.
  const struct {
    std::uint64_t merged, undone, generation;
    const char* branch;
  } gens[] = {{1, 0, 0, "feat"}, {2, 0, 1, "feat-v2"}, {2, 1, 0, "feat"}, {1, 3, 0, "feat"}, {4, 1, 2, "feat-v3"}};
  for (const auto& g : gens) {
    EXPECT_EQ(gc::branch_generation(g.merged, g.undone), g.generation) << g.merged << "/" << g.undone;
    EXPECT_EQ(gc::branch_of_generation("feat", gc::branch_generation(g.merged, g.undone)), g.branch);
  }
  MergeRecord a1{"a", "1", "s1", false, "main", std::nullopt};
  MergeRecord b1{"b", "2", "s2", false, "main", std::nullopt};
  MergeRecord a2{"a", "3", "s3", true, "main", "1"};
  EXPECT_EQ(gc::merge_summary({}), "");
  EXPECT_EQ(gc::merge_summary({a1, b1}), "a: s1, b: s2");
  // Repository a landed twice, and a2 started from the commit that a1 made. The plan takes only
  // the latest landing of each repository, newest first, so a1 is left for a later undo.
  const auto plan = gc::undo_plan({a1, b1, a2});
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0], a2);
  EXPECT_EQ(plan[1], b1);
  // Only the name itself or the name with -v and digits counts, so feat-v, feat-vx and featx drop
  // out. feat-v2 is in both sets but appears once, and the order is that of text, with v10 before
  // v2.
  const std::vector<std::set<std::string>> sets = {{"feat", "feat-v2", "feat-v", "feat-vx", "feat-v10", "main"},
                                                   {"feat-v2", "featx"}};
  EXPECT_EQ(gc::task_branches_left("feat", std::nullopt, sets), (std::vector<std::string>{"feat", "feat-v10", "feat-v2"}));
  // The second argument names a branch to leave out, such as one that is still checked out.
  EXPECT_EQ(gc::task_branches_left("feat", std::string("feat-v2"), sets), (std::vector<std::string>{"feat", "feat-v10"}));
  // With no file names to show, the comment ends in a full stop and not in a colon with an empty
  // list behind it.
  EXPECT_EQ(gc::discard_comment({{"a", {}, 0}}), "Discarded uncommitted changes in a (0 files).");
  // Both entries belong to the repository a, so the checkout's path is given in brackets to tell
  // them apart.
  EXPECT_EQ(gc::submodule_comment({{"a", "/w/a", {"lib/x", "lib/y"}}, {"a", "/r/a", {"lib/x"}}}),
            "Updated submodules to their recorded commits: lib/x, lib/y (/w/a); lib/x (/r/a)");
}

}  // namespace
}  // namespace calvorine_test
