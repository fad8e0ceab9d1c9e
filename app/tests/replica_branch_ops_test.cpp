// The desktop replica's rebase-model, inherited-base and action-consent operations: each hands its
// arguments to the application's function and answers what it answers.
#include <gtest/gtest.h>

#include "tasks/branch.h"
#include "refusal_texts/texts_steps.h"
#include "desktop_replica/desktop.h"
#include "registry/actions.h"
#include "store/events_tasks.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

using calvorine_core::domain::Actor;
using calvorine_machine::harness::HarnessId;

// Asks the replica for a rebase model, an action's consent and an inherited base, and compares
// each answer with what the application itself holds. The setup goes in beneath the replica,
// through a command, the registry's connection or the project's ledger, so a match shows that both
// sides work on the same state. Each call fetches the replica afresh from the application, so no
// check rests on keeping one replica object alive.
class ReplicaBranchOps : public TaskCommandsTest {
 protected:
  std::shared_ptr<calvorine_machine::replica::Replica> replica() { return calvorine_lib::replica::of(*app_); }
};

TEST_F(ReplicaBranchOps, RebaseModelFollowsTheHarness) {
  ok("set_rebase_model", "{" + P() + R"(,"model":"opus"})");
  auto claude = replica()->rebase_model(project_, HarnessId::Claude);
  ASSERT_TRUE(claude) << claude.error().display();
  EXPECT_EQ(*claude, "opus");
  auto codex = replica()->rebase_model(project_, HarnessId::Codex);
  ASSERT_TRUE(codex) << codex.error().display();
  // Having no model for a harness is a successful answer holding nullopt, not an error, which is
  // why the result and its value are checked apart.
  EXPECT_EQ(*codex, std::nullopt);
}

TEST_F(ReplicaBranchOps, ActionStepConsentAndItsRefusal) {
  const std::string repo = make_repo("app", {{"README.md", "x\n"}});
  add_repos({repo});
  calvorine_lib::store::actions::Action deploy;
  deploy.id = "action-deploy";
  deploy.name = "deploy";
  deploy.repo = repo;
  deploy.command = "true";
  deploy.confirm = true;
  ASSERT_TRUE(calvorine_lib::store::actions::upsert(reg_->connection(), project_, deploy, 5));

  auto waits = replica()->action_step_needs_consent(project_, {"deploy"});
  ASSERT_TRUE(waits) << waits.error().display();
  EXPECT_TRUE(*waits);
  // An unknown name is an error and not a plain false, which a caller could take for "no consent
  // needed". The refusal is built from the name asked for and the one action that exists.
  auto unknown = replica()->action_step_needs_consent(project_, {"ship"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), calvorine_lib::commands::texts::no_action_named("ship", "deploy"));
}

TEST_F(ReplicaBranchOps, MaterializeInheritedBaseNamesTheParentsBranch) {
  const std::string repo = make_repo("app", {{"README.md", "x\n"}});
  add_repos({repo});
  auto made = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c)
                                                -> calvorine_core::store::Result<std::pair<std::string, std::string>> {
    // The parent is created first because the child needs its id, and both ids leave the lambda as
    // plain strings. CV_TRY ends the lambda early with the error, which then shows up in made.
    auto parent = CV_TRY(calvorine_core::store::events::create_task(c, Actor::user(), "Parent", std::nullopt,
                                                                    std::nullopt, 1000));
    auto child = CV_TRY(calvorine_core::store::events::create_task(c, Actor::user(), "Child", parent.task.id,
                                                                   std::nullopt, 1000));
    return std::pair{parent.task.id, child.task.id};
  });
  ASSERT_TRUE(made) << made.error().display();
  auto project = replica()->project(project_);
  ASSERT_TRUE(project) << project.error().display();
  // Loads the task from the ledger on each call, so a read after the operation sees what was
  // stored and not an earlier copy. The result is dereferenced unchecked, so the id must be that
  // of an existing task.
  auto read = [&](const std::string& id) {
    return *state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::get_task(c, id);
    });
  };
  // Worked out before the operation runs, from the parent as it was created.
  const std::string expected = calvorine_lib::commands::task_branch_name(*project, read(made->first));

  std::vector<std::string> steps;
  // The task passed in is the child, yet the branch that comes back is the parent's. The callback
  // joins the repository's name and the step, giving "app:worktree".
  auto branch = replica()->materialize_inherited_base(
      *project, project_, read(made->second),
      [&](const std::string& r, const std::string& step) { steps.push_back(r + ":" + step); });
  ASSERT_TRUE(branch) << branch.error().display();
  EXPECT_EQ(*branch, expected);
  EXPECT_EQ(steps, (std::vector<std::string>{"app:worktree"}));
  // The name is also written to the parent's row in the ledger, not just returned.
  EXPECT_EQ(read(made->first).branch, expected);
}

}  // namespace
}  // namespace calvorine_test
