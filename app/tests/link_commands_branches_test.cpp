// The git-backed branch commands on real repositories in a temp folder: branch pins (and the
// re-cut of a started task's worktrees), base freshness, pulls, stale bases, the project's branch
// list and base-branch changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::EventPayload;

// Drives the branch commands and checks three things against each other: the JSON answer, the
// task's event log and what git reports in the repositories. A task counts as started through an
// appended SessionStarted event, with no agent run, and the first branch change after that creates
// its worktree. Tests about remotes push from a second clone, so the project's own clone has to
// learn of the new commits through the command under test. Some base branches are set by appending
// events directly, which puts a task in a state without going through the command's checks.
class LinkCommandsBranches : public LinkFixture {
 protected:
  // A bare origin, the project's clone of it, and a second clone that pushes new work.
  struct Remote {
    // The origin is bare because git by default refuses a push to the branch checked out in an
    // ordinary repository.
    fs::path origin, clone, other;
  };
  // Both clones are taken from the same commit, so they begin level with the origin. The folder
  // name app is the repository name that the answers show.
  Remote remote() {
    const auto seed = fs::path(git_repo("seed"));
    Remote r{root_ / "repos" / "origin.git", root_ / "repos" / "app", root_ / "repos" / "other"};
    run_git(root_ / "repos", {"clone", "--quiet", "--bare", seed.string(), r.origin.string()});
    run_git(root_ / "repos", {"clone", "--quiet", r.origin.string(), r.clone.string()});
    run_git(root_ / "repos", {"clone", "--quiet", r.origin.string(), r.other.string()});
    return r;
  }
  std::string project_with(const std::vector<std::string>& repos) {
    std::string paths = "[";
    // A size above 1 means a path already follows the bracket, so each path but the first gets a
    // comma: a and b give ["a","b"], and no paths give [].
    for (const auto& p : repos) paths += (paths.size() > 1 ? "," : "") + quote(p);
    paths += "]";
    return text_of(ok("create_project", R"({"name":"Branches","key":"BRA","repoPaths":)" + paths + "}"), "id");
  }
  // Returns the two fields without braces. Callers add the braces and can put more fields before
  // the closing one.
  std::string ids(const std::string& p, const std::string& t) {
    return R"("projectId":)" + quote(p) + R"(,"taskId":)" + quote(t);
  }
  fs::path workspace(const std::string& t) { return root_ / "data" / "workspaces" / t; }
  // Records the event only and creates no folder. The session id is fixed, and the stop event in
  // the last test names the same one.
  void start(const std::string& p, const std::string& t) {
    payload::SessionStarted s;
    s.session_id = "s1";
    s.workspace = workspace(t).string();
    append(p, t, EventPayload(s));
  }
};

TEST_F(LinkCommandsBranches, ProjectBranchesAreListedOnceEachByName) {
  const auto a = git_repo("a");
  const auto b = git_repo("b");
  run_git(a, {"branch", "feature/x"});
  run_git(b, {"branch", "alpha"});
  const auto p = project_with({a, b});
  // The names are sorted across both repositories, so alpha from the second comes before feature/x
  // from the first, and main, which both have, appears once.
  EXPECT_EQ(call("list_project_branches", R"({"projectId":)" + quote(p) + "}").json,
            R"(["alpha","feature/x","main"])");
  EXPECT_EQ(refusal("list_project_branches", R"({"projectId":"0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11"})"),
            "project not found: 0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11");
}

TEST_F(LinkCommandsBranches, BranchPinsAreTrimmedCheckedAndRecorded) {
  const auto p = project_with({git_repo("app")});
  const auto t = task(p, "Fix login");
  auto pinned = ok("set_task_branch", "{" + ids(p, t) + R"(,"branch":"  fix/login  "})");
  EXPECT_EQ(text_of(pinned, "branch"), "fix/login");
  // Three ways to unpin: only spaces, an explicit null and no field at all. The event then holds
  // no value, not an empty name.
  for (const char* blank : {R"(,"branch":"   ")", R"(,"branch":null)", ""}) {
    auto unpinned = ok("set_task_branch", "{" + ids(p, t) + blank + "}");
    EXPECT_TRUE(unpinned.find("branch")->is_null()) << blank;
    const auto events = events_of(p, t);
    const auto* last = events.back().payload.get_if<payload::BranchChanged>();
    // get_if gives null when the last event is of another kind, so this must stop the test before
    // the pointer is used.
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->branch.has_value());
  }
  // Never started: nothing on disk was touched.
  EXPECT_FALSE(fs::exists(workspace(t)));
  // Counted after the unpinning, so that the refused names below can be shown to add no event.
  const auto before = events_of(p, t).size();
  // Git's own naming rules forbid these: a leading dash reads as an option, two dots mean a range,
  // and a name may not end in .lock or contain a space.
  for (const char* bad : {"-delete-everything", "two..dots", "ends.lock", "has space"}) {
    EXPECT_EQ(refusal("set_task_branch", "{" + ids(p, t) + R"(,"branch":)" + quote(bad) + "}"),
              std::string("\u201c") + bad + "\u201d is not a branch name git accepts");
  }
  EXPECT_EQ(events_of(p, t).size(), before);
}

TEST_F(LinkCommandsBranches, AStartedTaskGetsItsWorktreesRecutOnTheNewBranch) {
  const auto repo = git_repo("app");
  const auto p = project_with({repo});
  const auto t = task(p, "Fix login");
  // Without this event the command would only record the pin and leave the disk alone, as the test
  // above shows.
  start(p, t);
  ok("set_task_branch", "{" + ids(p, t) + R"(,"branch":"first"})");
  const auto wt = workspace(t) / "app";
  // In a linked worktree .git is a file that points to the repository, so only its existence is
  // checked.
  ASSERT_TRUE(fs::exists(wt / ".git"));
  EXPECT_EQ(git_out(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "first");
  ok("set_task_branch", "{" + ids(p, t) + R"(,"branch":"second"})");
  // The folder stays the same across the re-cut, and only the branch checked out in it changes.
  EXPECT_EQ(git_out(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "second");
  // Work not yet committed is never thrown away by a re-cut.
  std::ofstream(wt / "draft.txt") << "unsaved";
  // The draft is untracked, and that already counts as uncommitted work. The refusal must come
  // before anything is recorded, so the event count and the branch both stay as they were.
  const auto before = events_of(p, t).size();
  EXPECT_EQ(refusal("set_task_branch", "{" + ids(p, t) + R"(,"branch":"third"})"),
            "the worktree " + wt.string() +
                " has uncommitted changes \u2014 commit or discard them before moving the task to another branch");
  EXPECT_EQ(events_of(p, t).size(), before);
  EXPECT_EQ(git_out(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "second");
  // The branch it already has: only the event, the checkout with its work is left alone.
  ok("set_task_branch", "{" + ids(p, t) + R"(,"branch":"second"})");
  // The count dates from before the refused call, so the one extra event belongs to the repeated
  // "second".
  EXPECT_EQ(events_of(p, t).size(), before + 1);
  EXPECT_TRUE(fs::exists(wt / "draft.txt"));
  // Once a worktree exists, the base reports answer null without asking git.
  EXPECT_EQ(call("check_base_freshness", "{" + ids(p, t) + "}").json, "null");
  EXPECT_EQ(call("check_task_base_branch", "{" + ids(p, t) + "}").json, "null");
  // And the base cannot change under a running session.
  EXPECT_EQ(refusal("set_task_base_branch", "{" + ids(p, t) + R"(,"baseBranch":"main"})"),
            "this task's agent session is running \u2014 stop or pause it before changing the base branch");
}

TEST_F(LinkCommandsBranches, ABaseBehindItsRemoteIsReportedAndPulled) {
  const auto r = remote();
  const auto p = project_with({r.clone.string()});
  const auto t = task(p, "Needs fresh base");
  // The clone is level with its origin here: the report is null and the pull has an empty list,
  // not an entry with zero commits.
  EXPECT_EQ(call("check_base_freshness", "{" + ids(p, t) + "}").json, "null");
  EXPECT_EQ(call("pull_task_base", "{" + ids(p, t) + "}").json, "[]");
  commit(r.other, "one.txt");
  commit(r.other, "two.txt");
  // The project's clone has not fetched this push, so the command can report 2 commits behind only
  // by asking the remote itself.
  run_git(r.other, {"push", "--quiet", "origin", "main"});
  auto report = ok("check_base_freshness", "{" + ids(p, t) + "}");
  // A null answer has no fields to look up, so the test stops here and prints what came back.
  ASSERT_TRUE(report.is_object()) << json::to_text(report);
  ASSERT_EQ(report.find("repos")->as_array().size(), 1u);
  const auto& entry = report.find("repos")->as_array()[0];
  EXPECT_EQ(text_of(entry, "repo"), "app");
  EXPECT_EQ(text_of(entry, "baseBranch"), "main");
  EXPECT_EQ(text_of(entry, "upstream"), "origin/main");
  EXPECT_EQ(json::to_text(*entry.find("behind")), "2");
  EXPECT_EQ(json::to_text(*entry.find("ahead")), "0");
  EXPECT_TRUE(entry.find("block")->is_null());
  // This counts repositories and not commits: it is 1 although the base is 2 commits behind.
  EXPECT_EQ(json::to_text(*report.find("pullable")), "1");
  EXPECT_EQ(json::to_text(*report.find("checked")), "1");
  EXPECT_TRUE(report.find("fetchedAt")->kind() == json::Kind::U64);
  EXPECT_EQ(call("pull_task_base", "{" + ids(p, t) + "}").json,
            R"([{"repo":"app","baseBranch":"main","pulled":2,"block":null,"error":null}])");
  // Equal hashes show that main was moved forward to the pushed commit, with no merge commit
  // added.
  EXPECT_EQ(git_out(r.clone, {"rev-parse", "main"}), git_out(r.other, {"rev-parse", "main"}));
  EXPECT_EQ(call("pull_task_base", "{" + ids(p, t) + "}").json, "[]");
}

TEST_F(LinkCommandsBranches, ADivergedBaseIsReportedButNotPulled) {
  const auto r = remote();
  const auto p = project_with({r.clone.string()});
  const auto t = task(p, "Diverged");
  commit(r.other, "theirs.txt");
  run_git(r.other, {"push", "--quiet", "origin", "main"});
  // This commit is not pushed, so each side has one that the other lacks and main cannot simply be
  // moved forward.
  commit(r.clone, "ours.txt");
  const auto head = git_out(r.clone, {"rev-parse", "main"});
  auto report = ok("check_base_freshness", "{" + ids(p, t) + "}");
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(text_of(report.find("repos")->as_array()[0], "block"), "diverged");
  EXPECT_EQ(json::to_text(*report.find("pullable")), "0");
  // A blocked repository is still listed, with nothing pulled and the reason in block, while error
  // stays null and the call itself succeeds.
  EXPECT_EQ(call("pull_task_base", "{" + ids(p, t) + "}").json,
            R"([{"repo":"app","baseBranch":"main","pulled":0,"block":"diverged","error":null}])");
  // The local main, with its unpushed commit, has not moved.
  EXPECT_EQ(git_out(r.clone, {"rev-parse", "main"}), head);
}

TEST_F(LinkCommandsBranches, AStaleBaseIsMissingOrMerged) {
  const auto repo = git_repo("app");
  const auto p = project_with({repo});
  const auto t = task(p, "Stale base");
  EXPECT_EQ(call("check_task_base_branch", "{" + ids(p, t) + "}").json, "null");  // no base of its own

  // No repository has this branch, so there are no commits to compare and behind is 0.
  append(p, t, EventPayload(payload::BaseBranchChanged{"gone"}));
  EXPECT_EQ(call("check_task_base_branch", "{" + ids(p, t) + "}").json,
            R"({"baseBranch":"gone","reason":"missing","fallback":"main","behind":0,"repos":["app"]})");

  // The order matters: old is cut at the tip of main and main then gains one commit. That leaves
  // old with nothing of its own, which counts as merged, and behind at 1.
  run_git(repo, {"branch", "old"});
  commit(repo, "later.txt");
  append(p, t, EventPayload(payload::BaseBranchChanged{"old"}));
  EXPECT_EQ(call("check_task_base_branch", "{" + ids(p, t) + "}").json,
            R"({"baseBranch":"old","reason":"merged","fallback":"main","behind":1,"repos":["app"]})");

  // A base with work of its own lives.
  run_git(repo, {"checkout", "--quiet", "-b", "live"});
  // This commit is missing from main, and that alone makes the answer null, in contrast to old.
  commit(repo, "live.txt");
  run_git(repo, {"checkout", "--quiet", "main"});
  append(p, t, EventPayload(payload::BaseBranchChanged{"live"}));
  EXPECT_EQ(call("check_task_base_branch", "{" + ids(p, t) + "}").json, "null");
}

TEST_F(LinkCommandsBranches, TheBaseBranchIsTrimmedCheckedAndRecorded) {
  const auto repo = git_repo("app");
  const auto p = project_with({repo});
  const auto t = task(p, "Base");
  // The repository has no develop branch, so the name is checked for its form and not for whether
  // it exists.
  EXPECT_EQ(text_of(ok("set_task_base_branch", "{" + ids(p, t) + R"(,"baseBranch":"  develop "})"), "baseBranch"),
            "develop");
  // A blank name clears the task's own base, and the answer shows null.
  EXPECT_TRUE(ok("set_task_base_branch", "{" + ids(p, t) + R"(,"baseBranch":" "})").find("baseBranch")->is_null());
  EXPECT_EQ(refusal("set_task_base_branch", "{" + ids(p, t) + R"(,"baseBranch":"--force"})"),
            "\u201c--force\u201d is not a branch name git accepts");
}

TEST_F(LinkCommandsBranches, AStoppedTasksWorktreeIsMovedOntoTheNewBase) {
  const auto repo = git_repo("app");
  // develop gets one commit that main lacks, and main is checked out again before the project is
  // made.
  run_git(repo, {"checkout", "--quiet", "-b", "develop"});
  commit(repo, "develop.txt");
  run_git(repo, {"checkout", "--quiet", "main"});
  const auto p = project_with({repo});
  const auto t = task(p, "Move me");
  start(p, t);
  // Creates the worktree, which happens because the start event is already in the log.
  ok("set_task_branch", "{" + ids(p, t) + R"(,"branch":"work"})");
  const auto wt = workspace(t) / "app";
  commit(wt, "work.txt");
  // The stop has to come first, since a base change is refused while the session runs.
  append(p, t, EventPayload(payload::SessionStopped{"s1", "done", std::nullopt}));
  auto moved = call("set_task_base_branch", "{" + ids(p, t) + R"(,"baseBranch":"develop"})");
  // Uses call so that a failure prints the command's answer, which would hold git's reason if a
  // rebase went wrong.
  ASSERT_TRUE(moved.ok) << moved.json;
  // The task's own commit now sits on develop.
  EXPECT_EQ(git_out(wt, {"rev-parse", "HEAD~1"}), git_out(repo, {"rev-parse", "develop"}));
  // Both files must be in the folder: work.txt from the task's own commit and develop.txt from the
  // new base, so the checkout has moved along with the history.
  EXPECT_TRUE(fs::exists(wt / "work.txt"));
  EXPECT_TRUE(fs::exists(wt / "develop.txt"));
}

}  // namespace
}  // namespace calvorine_test
