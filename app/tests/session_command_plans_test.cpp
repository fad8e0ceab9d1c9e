// The person's own plan revision and the split offers through the command table, on a real
// ledger, with the scripted fake agent for the session that blocks an edit.
#include <gtest/gtest.h>

#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "session_commands_fixture.h"

namespace {

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;
using domain::TaskState;

// Tests here mix two ways in: events appended straight to the ledger set the scene, and the
// command table is what gets tested.
class Plans : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The script hangs after reading its line, so a session started with it stays running until
    // the test stops it.
    install("claude", "out READY\nread_line\nhang\n");
    project_ = project_with_repo("PLN");
    task_ = task(project_, "Plan first");
  }
  // Writes the state change itself, without going through a command, so a test can put a task into
  // any state at any moment.
  void set_state(const std::string& id, TaskState s) {
    append(project_, id, domain::payload::StateChanged{s, std::nullopt});
  }
  // The text goes through quote(), which lets the cases pass line breaks and tabs inside valid
  // JSON.
  std::string revise(const std::string& revision, const std::string& text) {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + R"(,"revisionId":)" +
           quote(revision) + R"(,"text":)" + quote(text) + "}";
  }
  std::string offers(const std::string& task_id) {
    return json::to_text(
        ok("plan_split_offers", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_id) + "}"));
  }
  std::string project_;
  std::string task_;
};

TEST_F(Plans, ARevisionIsRefusedBeforeAnythingIsWritten) {
  // No plan has been proposed yet, so there is nothing the given revision could be compared with.
  EXPECT_EQ(refusal("revise_plan", revise("r1", "x")), "this task has no plan waiting for a decision");
  set_state(task_, TaskState::Planning);
  append(project_, task_, domain::payload::PlanProposed{"r1", "Plan A", std::nullopt, std::nullopt, false});
  // Taken after the set-up events, so that the count after the refusals shows whether one of them
  // wrote something.
  const auto before = events_of(project_, task_).size();
  struct Case {
    const char* revision;
    const char* text;
    const char* refusal;
  };
  // The first row names a revision other than the current r1. The others name the right one and
  // fail on their text: blank once trimmed, or equal to v1 once trimmed, so whitespace around the
  // plan does not make a new revision.
  const Case cases[] = {
      {"r0", "Plan B", "the plan has changed since you read it: v1 is the current one"},
      {"r1", " \n\t ", "the plan is empty"},
      {"r1", "Plan A\n\n", "nothing changed: this is v1 as it is"},
      {"r1", "  Plan A", "nothing changed: this is v1 as it is"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal("revise_plan", revise(c.revision, c.text)), c.refusal) << c.text;
  EXPECT_EQ(events_of(project_, task_).size(), before);

  // Planning is over: the plan on view was decided.
  set_state(task_, TaskState::InProgress);
  // The revision is current and the text is new, so only the task's state is left to refuse it.
  EXPECT_EQ(refusal("revise_plan", revise("r1", "Plan B")), "plan v1 has already been decided");
}

// The same edit is sent twice, first while a session runs and then after it was stopped, with the
// task in Planning both times.
TEST_F(Plans, ThePersonsRevisionFollowsOnceTheAgentsTurnHasEnded) {
  set_state(task_, TaskState::Planning);
  append(project_, task_, domain::payload::PlanProposed{"r1", "Plan A", std::nullopt, std::nullopt, false});
  const std::string task_args = R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + "}";
  ok("continue_task", task_args);
  ASSERT_TRUE(state_->task_sessions().is_running(task_));
  // Set again after the session's start, so that the refusal below comes from the running session
  // and not from the task's state.
  set_state(task_, TaskState::Planning);
  const auto before = events_of(project_, task_).size();
  EXPECT_EQ(refusal("revise_plan", revise("r1", "Plan B")),
            "the agent is still working on this plan \u2014 edit it once its turn has ended");
  EXPECT_EQ(events_of(project_, task_).size(), before);

  ok("stop_session", task_args);
  ASSERT_FALSE(state_->task_sessions().is_running(task_));
  // Stopping the session must not decide the outcome through the state either, so Planning is
  // restored before the edit that should go through.
  set_state(task_, TaskState::Planning);
  // The line breaks and spaces around the text are there to be trimmed; the revision stored below
  // has none of them.
  auto after = ok("revise_plan", revise("r1", "\n  Plan B, by hand  \n"));
  const auto task = read_task(project_, task_);
  ASSERT_EQ(task.plan_revisions.size(), 2u);
  const auto& mine = task.plan_revisions.back();
  EXPECT_EQ(mine.text, "Plan B, by hand");
  EXPECT_TRUE(mine.user_authored);
  EXPECT_EQ(mine.number, 2u);
  // A revision by hand is added under an id of its own and leaves r1 in place, which is how a
  // later edit based on r1 can be recognised as out of date.
  EXPECT_NE(mine.id, "r1");
  EXPECT_EQ(events_of(project_, task_).back().actor, domain::Actor::user());
  EXPECT_EQ(text_of(after, "id"), task_);
  // The older revision is no longer the one on view.
  EXPECT_EQ(refusal("revise_plan", revise("r1", "Plan C")),
            "the plan has changed since you read it: v2 is the current one");
}

TEST_F(Plans, SplitOffersNameTheFirstReadySubtaskByNumber) {
  EXPECT_EQ(offers(task_), R"({"firstReadySubtask":null,"subtaskCount":0,"workSubtasksCircuitId":"builtin:work-subtasks"})");
  // An unknown task is answered like one without sub-tasks, not refused.
  EXPECT_EQ(offers("no-such-task"),
            R"({"firstReadySubtask":null,"subtaskCount":0,"workSubtasksCircuitId":"builtin:work-subtasks"})");
  // The sub-tasks are made one after another, so their numbers rise in this order, and the choice
  // below rests on that.
  const auto busy = task(project_, "Busy", task_);
  const auto second = task(project_, "Second", task_);
  const auto third = task(project_, "Third", task_);
  // A sub-task in progress is not ready. With two of them ahead, the answer must skip to the
  // third.
  set_state(busy, TaskState::InProgress);
  set_state(second, TaskState::InProgress);
  set_state(third, TaskState::Todo);
  auto v = json::parse(offers(task_));
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_text(*v->find("subtaskCount")), "3");
  EXPECT_EQ(text_of(*v->find("firstReadySubtask"), "id"), third);

  set_state(second, TaskState::Backlog);
  v = json::parse(offers(task_));
  ASSERT_TRUE(v);
  EXPECT_EQ(text_of(*v->find("firstReadySubtask"), "id"), second) << "the lower number of the two ready ones";

  // Done and in progress are both not ready, so no sub-task is offered, yet the count stays 3
  // because it covers sub-tasks in any state.
  set_state(second, TaskState::Done);
  set_state(third, TaskState::InProgress);
  v = json::parse(offers(task_));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->find("firstReadySubtask")->is_null());
  EXPECT_EQ(json::to_text(*v->find("subtaskCount")), "3");
}

}  // namespace
