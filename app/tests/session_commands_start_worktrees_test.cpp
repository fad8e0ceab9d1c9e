// Cutting a task's worktrees while its start is recorded: which starts may, and the cut on real
// repositories, which the workspace step's own cut then takes up instead of making again.
#include <gtest/gtest.h>

#include <filesystem>

#include "circuit/builtin.h"
#include "domain/payloads/task_fields.h"
#include "tasks/branch.h"
#include "project_commands/projects.h"
#include "git/names.h"
#include "git/worktree.h"
#include "link_commands_fixture.h"
#include "session_commands/session_work.h"

namespace {

namespace cc = calvorine_core::circuit;
namespace sc = calvorine_lib::session_commands;
using calvorine_core::domain::Task;

// The id fills the first two fields, as these tests have no use for a separate label.
cc::Step step(const std::string& id, cc::StepKind kind) { return cc::Step{id, id, std::move(kind)}; }

// Joins the steps in the order given, each to the next. A list of one step or none gets no edges.
cc::Circuit chain(std::vector<cc::Step> steps) {
  cc::Circuit c;
  c.id = "test:chain";
  c.name = "Chain";
  for (std::size_t i = 1; i < steps.size(); ++i) {
    // A step that waits for a person is left through "approved", any other through "out". Start,
    // ask, ws thus gives start->ask on "out" and ask->ws on "approved".
    const auto port = steps[i - 1].kind.is<cc::StepKind::WaitForUser>() ? "approved" : "out";
    c.edges.push_back({steps[i - 1].id + "->" + steps[i].id, steps[i - 1].id, port, steps[i].id});
  }
  // The steps are moved only now, because the loop above still reads their ids and kinds.
  c.steps = std::move(steps);
  return c;
}

// Two conditions must both hold: the circuit goes from its start straight to preparing the
// workspace, and the task has neither a parent nor an initiative. Each refused row breaks just one
// of them.
TEST(StartWorktreesAhead, OnlyAStartWhoseFirstStepPreparesTheWorkspaceOfAFreeTask) {
  const auto to_workspace = chain({step("start", cc::StepKind::Start{}), step("ws", cc::StepKind::PrepareWorkspace{}),
                                   step("end", cc::StepKind::End{})});
  // The workspace step is present here but comes after a question, so a cut made at the start
  // would run ahead of the person's answer.
  const auto asks_first = chain({step("start", cc::StepKind::Start{}),
                                 step("ask", cc::StepKind::WaitForUser{"Go?", std::nullopt}),
                                 step("ws", cc::StepKind::PrepareWorkspace{}), step("end", cc::StepKind::End{})});
  Task free_task;
  free_task.id = "t1";
  // Both variants are copies of the free task with a single field set, so that field alone
  // explains the different answer.
  Task sub_task = free_task;
  sub_task.parent_id = "parent";
  Task in_initiative = free_task;
  in_initiative.initiative = "Launch";
  struct Case {
    const char* what;
    cc::Circuit circuit;
    Task task;
    bool cuts;
  };
  const Case cases[] = {
      {"the built-in circuit", cc::builtin::default_circuit(), free_task, true},
      {"start, workspace, end", to_workspace, free_task, true},
      {"a person asked before the workspace", asks_first, free_task, false},
      {"no steps at all", cc::Circuit{}, free_task, false},
      {"a sub-task, whose base its parent may move", to_workspace, sub_task, false},
      {"a task of an initiative", to_workspace, in_initiative, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sc::cuts_worktrees_ahead(c.circuit, c.task), c.cuts) << c.what;
}

class StartWorktrees : public calvorine_test::LinkFixture {
 protected:
  // Makes a project over the given repositories, kept in the order of the list, which is also the
  // order the expected checkouts follow.
  std::string project_with(const std::vector<std::string>& repos, const std::string& key = "AHD") {
    std::string list;
    // The comma goes before every entry but the first, so two paths become "a","b" and an empty
    // list stays empty.
    for (const auto& r : repos) list += (list.empty() ? "" : ",") + quote(r);
    auto v = ok("create_project", R"({"name":"Ahead )" + key + R"(","key":")" + key + R"(","repoPaths":[)" + list + "]}");
    return text_of(v, "id");
  }
  // Spelled out from the test's root instead of asked of the application, so the tests also pin
  // where a task's checkouts are placed.
  std::filesystem::path workspace(const std::string& task_id) const { return root_ / "data" / "workspaces" / task_id; }
};

// Follows one cut from start to finish: made ahead, handed over, then met again by a second call
// for the same branch and folder.
TEST_F(StartWorktrees, TheCutIsTheStepsOwnOnTheTasksBranchAndTheStepTakesItUp) {
  const auto repo = git_repo("app");
  const auto pid = project_with({repo});
  const auto tid = task(pid, "Add a greeting");
  const auto t = read_task(pid, tid);
  // The call gives nothing back. What it made is collected by the task's id through
  // await_worktrees_ahead.
  sc::cut_worktrees_ahead(*state_, pid, t);
  const auto made = sc::await_worktrees_ahead(tid);
  const auto checkout = workspace(tid) / calvorine_machine::git::worktree_name(repo);
  // Only the existence of .git is asked for, as in a linked worktree it is a file and not a
  // folder.
  ASSERT_TRUE(std::filesystem::exists(checkout / ".git"));
  EXPECT_EQ(made, std::vector<std::filesystem::path>{checkout});
  // Handed over once: a later wait has no cut to wait for.
  EXPECT_EQ(sc::await_worktrees_ahead(tid), std::vector<std::filesystem::path>{});
  auto project = calvorine_lib::commands::get_project(*state_, pid);
  ASSERT_TRUE(project);
  const auto branch = calvorine_lib::commands::task_branch_name(*project, t);
  EXPECT_EQ(git_out(checkout, {"branch", "--show-current"}), branch);
  // The new branch starts at the tip of main and has no commits of its own.
  EXPECT_EQ(git_out(checkout, {"rev-parse", "HEAD"}), git_out(repo, {"rev-parse", "main"}));
  // The step's cut, as the workspace step makes it, finds the checkout made and keeps it.
  auto again = calvorine_machine::git::add_worktree(repo, workspace(tid), branch, "main");
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->path, checkout);
  // Git's own list is asked as well, since a folder at the right path would not prove that the
  // repository knows it as a worktree.
  EXPECT_NE(git_out(repo, {"worktree", "list", "--porcelain"}).find("worktree " + checkout.string()), std::string::npos);
}

// Both repositories are in a folder called "app", so their checkouts would want the same place in
// the workspace. Nothing is cut ahead for either of them, not even the first.
TEST_F(StartWorktrees, RepositoriesSharingAFolderNameAreLeftToTheStep) {
  const auto first = git_repo("one/app");
  const auto second = git_repo("two/app");
  const auto pid = project_with({first, second});
  const auto tid = task(pid, "Both");
  sc::cut_worktrees_ahead(*state_, pid, read_task(pid, tid));
  EXPECT_EQ(sc::await_worktrees_ahead(tid), std::vector<std::filesystem::path>{});
  // The refusal comes before anything is created: no workspace folder is left behind, and no
  // branch in the first repository.
  EXPECT_FALSE(std::filesystem::exists(workspace(tid)));
  EXPECT_EQ(git_out(first, {"branch", "--list", "calvorine/*"}), "");
}

// The cut goes through the repositories in order and stops at the first failure. A repository
// without a commit has nothing a worktree could be based on, which makes it fail.
TEST_F(StartWorktrees, TheCutAnswersTheCheckoutsItMadeUpToTheFirstThatFailed) {
  struct Case {
    const char* what;
    std::vector<bool> committed;  // one repository each, whether it has a commit
    std::size_t made;             // how many of them, from the first, the cut answers
  };
  // The last row shows that it stops and does not skip: the second repository could be cut, but
  // the answer is empty because the first one failed.
  const Case cases[] = {
      {"two repositories", {true, true}, 2},
      {"the second has no commits", {true, false}, 1},
      {"the first has no commits", {false, true}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The number is raised before it is used, so the cases count from 1. It keeps their repository
    // folders apart.
    const std::string at = std::to_string(++n);
    std::vector<std::string> repos;
    for (std::size_t i = 0; i < c.committed.size(); ++i) {
      repos.push_back(git_repo("case" + at + "/repo" + std::to_string(i), c.committed[i]));
    }
    // With n already at 1 in the first case, the keys are AHB, AHC and AHD, a different one for
    // each project.
    const auto pid = project_with(repos, std::string("AH") + static_cast<char>('A' + n));
    const auto tid = task(pid, "Case " + at);
    sc::cut_worktrees_ahead(*state_, pid, read_task(pid, tid));
    std::vector<std::filesystem::path> expected;
    // The expected list is always the first `made` repositories, never a selection from the
    // middle.
    for (std::size_t i = 0; i < c.made; ++i) {
      expected.push_back(workspace(tid) / calvorine_machine::git::worktree_name(repos[i]));
    }
    const auto made = sc::await_worktrees_ahead(tid);
    EXPECT_EQ(made, expected);
    // Being named in the answer is not enough, so each checkout is also looked for on disk. With
    // an empty answer the comparison above does all the work.
    for (const auto& checkout : made) EXPECT_TRUE(std::filesystem::exists(checkout / ".git")) << checkout;
  }
}

// A base that is gone makes the start fall back to the default branch: the cut ahead and the
// workspace step each pick the base, and the fallback is told once for the start, by the step.
TEST_F(StartWorktrees, AFallenBackBaseIsToldOncePerStart) {
  const auto repo = git_repo("fallback");
  const auto pid = project_with({repo}, "FBK");
  const auto tid = task(pid, "Based on a gone branch");
  // The branch named here is never created, so both places that pick a base have to fall back.
  calvorine_core::domain::payload::BaseBranchChanged gone;
  gone.base_branch = "gone-away";
  append(pid, tid, calvorine_core::domain::EventPayload(gone));
  // Read after the event was appended, so the task handed to the cut already carries the missing
  // base.
  const auto t = read_task(pid, tid);
  ::testing::internal::CaptureStderr();
  sc::cut_worktrees_ahead(*state_, pid, t);
  // Waiting inside the captured stretch makes sure the cut has finished, and that anything it
  // wrote is in the captured text.
  const auto made = sc::await_worktrees_ahead(tid);
  // Stands in for the workspace step by picking the base as a start would, right after the cut
  // picked its own.
  auto step_base = state_->resolve_base_branch(t, repo, pid);
  // The capture ends before the first assertion that can leave the test, so a failure does not
  // leave stderr redirected.
  const std::string told = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(made.size(), 1u);
  ASSERT_TRUE(step_base) << step_base.error().display();
  EXPECT_EQ(*step_base, "main");
  // The cut fell back to main as well, although the message is not expected from it.
  EXPECT_EQ(git_out(made[0], {"rev-parse", "HEAD"}), git_out(repo, {"rev-parse", "main"}));
  const std::string line = "base branch: task " + tid + " names `gone-away`, which does not exist in " + repo +
                           " \u2014 falling back\n";
  std::size_t times = 0;
  // Counts every occurrence, moving on one character after each find. None would mean the fallback
  // went untold, and two that both places told it.
  for (auto at = told.find(line); at != std::string::npos; at = told.find(line, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << told;
}

}  // namespace
