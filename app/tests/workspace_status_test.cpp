// One task's workspace through the command table on a real repository: its status with and
// without a worktree, clearing it with and without the branch, and the refusals of a clean-up
// with their exact texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "domain/payloads/commits_checks.h"
#include "env_vars.h"
#include "domain/payloads/task_fields.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace payload = calvorine_core::domain::payload;

// Runs the workspace commands against a real git repository and checks them in three places: the
// command's reply, the folders and branches on disk, and the clean-up events recorded for the
// task. SetUp makes one repository and one project; each test then pins tasks to branches and,
// where it needs a worktree, adds it with git itself under the task's workspace folder. The git
// identity has to be set before anything commits, and the project has to exist before a task is
// pinned.
class WorkspaceStatusCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // Put back when the test ends, so no later test commits as this one.
    for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) identity_.set(k, "Tester");
    for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) identity_.set(k, "tester@example.com");
    repo_ = git_repo("alpha");
    p_ = text_of(ok("create_project", R"({"name":"Git","key":"GIT","repoPaths":[)" + quote(repo_) + "]}"), "id");
  }
  // This only records the branch name on the task and creates nothing in git. That is why a task
  // pinned to "feat/none" reports that name while its repository entry says the branch does not
  // exist.
  std::string pinned(const std::string& branch) {
    const auto t = task(p_, "Work");
    ok("set_task_branch", "{" + ids(t) + R"(,"branch":)" + quote(branch) + "}");
    return t;
  }
  // The two members come without braces so that callers can append more, such as deleteBranch,
  // before closing the object.
  std::string ids(const std::string& t) const { return R"("projectId":)" + quote(p_) + R"(,"taskId":)" + quote(t); }
  fs::path workspace(const std::string& t) const { return root_ / "data" / "workspaces" / t; }
  // The events are read again on each call, so the size is the number of clean-ups recorded so far
  // and the last element is the latest one.
  std::vector<payload::WorkspaceCleanedUp> cleanups(const std::string& t) {
    std::vector<payload::WorkspaceCleanedUp> out;
    for (const auto& e : events_of(p_, t)) {
      if (const auto* x = e.payload.get_if<payload::WorkspaceCleanedUp>()) out.push_back(*x);
    }
    return out;
  }

  calvorine_machine::test_env::Env identity_;
  std::string repo_, p_;
};

TEST_F(WorkspaceStatusCommands, NothingOnDiskIsToldAndItsCleanUpRefused) {
  const auto t = pinned("feat/none");
  const auto s = ok("task_workspace_status", "{" + ids(t) + "}");
  EXPECT_FALSE(s.find("exists")->as_bool());
  EXPECT_EQ(s.find("bytes")->as_u64(), 0u);
  EXPECT_EQ(text_of(s, "branch"), "feat/none");
  EXPECT_TRUE(s.find("blocked")->is_null());
  ASSERT_EQ(s.find("repos")->as_array().size(), 1u);
  const auto& r = s.find("repos")->as_array()[0];
  EXPECT_FALSE(r.find("worktree")->as_bool());
  EXPECT_FALSE(r.find("branch")->as_bool());
  EXPECT_EQ(refusal("cleanup_task_workspace", "{" + ids(t) + R"(,"deleteBranch":false})"),
            "this task has nothing left on disk — its workspace and branch are already gone");
  // The same task has nothing on disk, yet the answer is about the missing key: the arguments are
  // checked before the workspace is looked at.
  EXPECT_EQ(refusal("cleanup_task_workspace", "{" + ids(t) + "}"),
            "invalid args `deleteBranch` for command `cleanup_task_workspace`: command cleanup_task_workspace missing "
            "required key deleteBranch");
  EXPECT_TRUE(cleanups(t).empty());
}

TEST_F(WorkspaceStatusCommands, ClearingKeepsTheBranchUntilAskedThenDeletesItAndRecordsBoth) {
  const auto t = pinned("feat/work");
  const fs::path wt = workspace(t) / "alpha";
  // The branch is cut from main here and gets one commit, which gives the unmerged count of 1
  // below. The file written afterwards is never committed, so it adds nothing to that count, and
  // it does not stop the clean-up.
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "feat/work", wt.string(), "main"});
  commit(wt, "work.txt");
  std::ofstream(wt / "dirty.txt") << "left over\n";
  const auto s = ok("task_workspace_status", "{" + ids(t) + "}");
  EXPECT_TRUE(s.find("exists")->as_bool());
  EXPECT_GT(s.find("bytes")->as_u64(), 0u);
  const auto& r = s.find("repos")->as_array()[0];
  EXPECT_TRUE(r.find("worktree")->as_bool());
  EXPECT_TRUE(r.find("branch")->as_bool());
  EXPECT_EQ(text_of(r, "base"), "main");
  EXPECT_EQ(r.find("unmergedCommits")->as_u64(), 1u);

  const auto kept = ok("cleanup_task_workspace", "{" + ids(t) + R"(,"deleteBranch":false})");
  EXPECT_FALSE(fs::exists(workspace(t)));
  // Git puts two spaces before a branch that is not checked out and a "+" before one held by
  // another worktree, so this text also shows that the worktree's registration is gone.
  EXPECT_EQ(git_out(repo_, {"branch", "--list", "feat/work"}), "  feat/work");
  // The freed size must equal the one the status reported, so nothing may write into the workspace
  // between the two calls.
  EXPECT_EQ(kept.find("freedBytes")->as_u64(), s.find("bytes")->as_u64());
  ASSERT_EQ(cleanups(t).size(), 1u);
  EXPECT_EQ(cleanups(t)[0].repos, std::vector<std::string>{"alpha"});
  EXPECT_EQ(cleanups(t)[0].deleted_branch, std::nullopt);
  // The commit is still reachable from the kept branch, so none counts as discarded, even though
  // the uncommitted file is gone.
  EXPECT_EQ(cleanups(t)[0].discarded_commits, 0u);

  // The branch alone is still something left on disk.
  ok("cleanup_task_workspace", "{" + ids(t) + R"(,"deleteBranch":true})");
  EXPECT_EQ(git_out(repo_, {"branch", "--list", "feat/work"}), "");
  ASSERT_EQ(cleanups(t).size(), 2u);
  EXPECT_EQ(cleanups(t)[1].deleted_branch, "feat/work");
  // Deleting the branch is what loses its one commit, so it is counted now. The repos list is
  // empty because the first clean-up had already removed the worktree.
  EXPECT_EQ(cleanups(t)[1].discarded_commits, 1u);
  EXPECT_TRUE(cleanups(t)[1].repos.empty());
}

TEST_F(WorkspaceStatusCommands, TheBaseBranchIsNeverDeletedButTheWorkspaceMayBeCleared) {
  const auto t = pinned("main");
  const fs::path wt = workspace(t) / "alpha";
  // Git refuses to check out a branch that another worktree has checked out, so this one is
  // detached at main's commit.
  run_git(repo_, {"worktree", "add", "--quiet", "--detach", wt.string(), "main"});
  EXPECT_EQ(refusal("cleanup_task_workspace", "{" + ids(t) + R"(,"deleteBranch":true})"),
            "`main` is the base branch in alpha — the workspace can be cleared, but Calvorine will not delete a branch "
            "the work was cut from");
  // The refusal covers the whole command: the worktree is still there, not cleared with only the
  // branch spared.
  EXPECT_TRUE(fs::exists(wt));
  ok("cleanup_task_workspace", "{" + ids(t) + R"(,"deleteBranch":false})");
  EXPECT_FALSE(fs::exists(workspace(t)));
  // With these options git prints the commit id if main exists and nothing if it does not, so
  // output means that the branch survived.
  EXPECT_EQ(git_out(repo_, {"rev-parse", "--verify", "--quiet", "main"}).empty(), false);
}

TEST_F(WorkspaceStatusCommands, LeftoversAreTheUnworkedTasksWithAFolderListedBySizeOrStreamedAsFound) {
  using calvorine_core::domain::TaskState;
  const auto done = pinned("feat/done");
  const auto busy = pinned("feat/busy");
  const auto held = pinned("feat/held");
  const auto gone = pinned("feat/gone");
  // Each task tries a different mix: done has an empty folder, busy a folder but work in progress,
  // held a real worktree, and gone no folder at all. Only done and held should be listed.
  append(p_, done, payload::StateChanged{TaskState::Done, std::nullopt});
  append(p_, busy, payload::StateChanged{TaskState::InProgress, std::nullopt});
  append(p_, held, payload::StateChanged{TaskState::OnHold, std::nullopt});
  append(p_, gone, payload::StateChanged{TaskState::Done, std::nullopt});
  fs::create_directories(workspace(done));  // no worktree left in it
  fs::create_directories(workspace(busy));
  const fs::path wt = workspace(held) / "alpha";
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "feat/held", wt.string(), "main"});
  // One commit and one uncommitted file give held its counts of 1 and 1, and its checked-out files
  // make it larger than done's empty folder.
  commit(wt, "held.txt");
  std::ofstream(wt / "dirty.txt") << "x\n";

  const auto listed = ok("list_leftover_workspaces");
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(text_of(listed.as_array()[0], "taskId"), held);  // the larger one first
  EXPECT_EQ(listed.as_array()[0].find("worktrees")->as_u64(), 1u);
  EXPECT_EQ(listed.as_array()[0].find("dirtyFiles")->as_u64(), 1u);
  EXPECT_EQ(listed.as_array()[0].find("unmergedCommits")->as_u64(), 1u);
  EXPECT_EQ(text_of(listed.as_array()[0], "state"), "on_hold");
  EXPECT_EQ(text_of(listed.as_array()[0], "projectKey"), "GIT");
  EXPECT_EQ(text_of(listed.as_array()[1], "taskId"), done);
  EXPECT_EQ(listed.as_array()[1].find("worktrees")->as_u64(), 0u);

  const auto streamed = ok("stream_leftover_workspaces");
  std::vector<json::Value> told;
  for (const auto& e : shell_.emitted()) {
    if (e.event == "workspaces://leftover") told.push_back(e.payload);
  }
  ASSERT_EQ(streamed.as_array().size(), 2u);
  ASSERT_EQ(told.size(), 2u);
  // Each emitted payload must match the reply's entry at the same index, so events and reply share
  // one order.
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(json::to_text(told[i]), json::to_text(streamed.as_array()[i]));
  }
  // The streamed order is not by size, so the ids are compared as a set.
  std::set<std::string> a{text_of(streamed.as_array()[0], "taskId"), text_of(streamed.as_array()[1], "taskId")};
  EXPECT_EQ(a, (std::set<std::string>{done, held}));
}

}  // namespace
}  // namespace calvorine_test
