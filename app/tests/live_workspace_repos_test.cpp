// Repositories added to a project join the workspaces of its tasks under way: `add_project_repos`
// starts the pass, which checks out each new repository on the task's own branch in every live
// top-level task's workspace and tells the windows, and leaves finished tasks alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "domain/actor.h"
#include "domain/payloads/task_fields.h"
#include "git/names.h"
#include "git/worktree.h"
#include "link_commands_fixture.h"
#include "registry/projects.h"
#include "store/events.h"

namespace {

namespace fs = std::filesystem;
using calvorine_core::domain::TaskState;

class LiveWorkspaceRepos : public calvorine_test::LinkFixture {
 protected:
  fs::path workspace(const std::string& task_id) const { return root_ / "data" / "workspaces" / task_id; }
  // Gives the task a workspace holding a checkout of `repo` on `branch`.
  void check_out(const std::string& repo, const std::string& task_id, const std::string& branch) {
    auto made = calvorine_machine::git::add_worktree(repo, workspace(task_id), branch, "main");
    ASSERT_TRUE(made) << made.error().display();
  }
  void set_state(const std::string& project_id, const std::string& task_id, TaskState s) {
    auto r = state_->with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::append_event(c, task_id, calvorine_core::domain::Actor::user(),
                                                         calvorine_core::domain::payload::StateChanged{s, std::nullopt},
                                                         2000);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // Waits, generously, until the pass and every other job of the application have ended.
  bool jobs_done() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (jobs_.in_flight() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return jobs_.in_flight() == 0;
  }
  // Whether the windows were told of the task after the first `from` events sent.
  bool told(const std::string& task_id, std::size_t from) const {
    const auto sent = shell_.emitted();
    for (std::size_t i = from; i < sent.size(); ++i) {
      const auto& e = sent[i];
      const auto* t = e.payload.find("taskId");
      if (e.event == "task://updated" && t != nullptr && t->is_string() && t->as_string() == task_id) return true;
    }
    return false;
  }
};

TEST_F(LiveWorkspaceRepos, EveryLiveTopLevelTaskGetsTheNewRepositoryOnItsBranchAndItsWindowsAreTold) {
  const auto alpha = git_repo("alpha");
  const auto beta = git_repo("beta");
  const auto project = text_of(ok("create_project", R"({"name":"Live","key":"LIV","repoPaths":[)" + quote(alpha) + "]}"), "id");
  struct Case {
    const char* what;
    std::string task_id;
    bool joins;
  };
  std::vector<Case> cases;
  const auto live = task(project, "Under way");
  cases.push_back({"a task under way", live, true});
  const auto backlog = task(project, "Not started");
  cases.push_back({"a task in the backlog", backlog, true});
  const auto done = task(project, "Finished");
  cases.push_back({"a done task", done, false});
  const auto canceled = task(project, "Dropped");
  cases.push_back({"a canceled task", canceled, false});
  const auto sub = task(project, "A part", live);
  cases.push_back({"a sub-task, which its parent's pass does not reach", sub, false});
  for (const auto& c : cases) check_out(alpha, c.task_id, "calvorine/" + c.task_id.substr(0, 8));
  set_state(project, live, TaskState::InProgress);
  set_state(project, done, TaskState::Done);
  set_state(project, canceled, TaskState::Canceled);
  ASSERT_TRUE(jobs_done());
  const auto before = shell_.emitted().size();

  ok("add_project_repos", R"({"projectId":)" + quote(project) + R"(,"repoPaths":[)" + quote(beta) + "]}");
  ASSERT_TRUE(jobs_done());
  const auto folder = calvorine_machine::git::worktree_name(beta);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path checkout = workspace(c.task_id) / folder;
    EXPECT_EQ(fs::exists(checkout / ".git"), c.joins);
    EXPECT_EQ(told(c.task_id, before), c.joins);
    if (!c.joins) continue;
    // On the branch the task's other checkout is on, cut from the new repository's main.
    EXPECT_EQ(git_out(checkout, {"branch", "--show-current"}), "calvorine/" + c.task_id.substr(0, 8));
    EXPECT_EQ(git_out(checkout, {"rev-parse", "HEAD"}), git_out(beta, {"rev-parse", "main"}));
  }
}

TEST_F(LiveWorkspaceRepos, ATaskListThatCannotBeReadIsLoggedAndTheRepositoryStaysAdded) {
  const auto alpha = git_repo("alpha");
  const auto beta = git_repo("beta");
  // A folder where the ledger's file belongs makes it unopenable.
  auto created = state_->with_registry([&](calvorine_lib::store::Registry& r) {
    return calvorine_lib::store::registry::create_project(r, "Broken", "BRK", {alpha}, 1);
  });
  ASSERT_TRUE(created) << created.error().display();
  const std::string project = created->id;
  const fs::path ledger = root_ / "data" / "projects" / project / "calvorine.db";
  fs::remove(ledger);
  fs::create_directories(ledger / "in-the-way");
  ASSERT_TRUE(jobs_done());

  ::testing::internal::CaptureStderr();
  const auto added = call("add_project_repos", R"({"projectId":)" + quote(project) + R"(,"repoPaths":[)" + quote(beta) + "]}");
  const bool ended = jobs_done();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(added.ok) << added.json;
  EXPECT_NE(added.json.find(beta), std::string::npos);
  const std::string head = "add_project_repos: could not list the tasks of " + project + ": ";
  const auto at = logged.find(head);
  ASSERT_NE(at, std::string::npos) << logged;
  // The ledger's own error follows, on the same line.
  const auto end = logged.find('\n', at);
  EXPECT_GT(end, at + head.size()) << logged;
}

}  // namespace
