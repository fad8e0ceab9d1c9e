// Plan decisions recorded for the machine where a task's session lives, through the command table:
// what a request records, the refusals it shares with a decision, and withdrawing it.
#include <gtest/gtest.h>

#include "domain/payloads/coordination.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "session_commands_fixture.h"

namespace {

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;

// Gives each test a fresh project and task. The helpers fall into two groups: some append events
// straight to the ledger to set up a situation, so no agent has to run, and others build the JSON
// arguments for the commands under test.
class PlanDecisionRequests : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    // The base fixture must be ready first, because creating the project and the task uses it.
    SessionFixture::SetUp();
    project_ = project_with_repo("PDR");
    task_ = task(project_, "Plan elsewhere");
  }
  void propose(const std::string& revision) {
    append(project_, task_, payload::PlanProposed{revision, "Plan " + revision, std::nullopt, std::nullopt, false});
  }
  // Leaves a session that has both started and stopped: nothing is running, yet there is one to
  // resume, which a request requires.
  void session_that_ended() {
    append(project_, task_, payload::SessionStarted{"s-1", "/elsewhere/workspace", std::nullopt, "claude"});
    append(project_, task_, payload::SessionStopped{"s-1", "turn ended", std::nullopt});
  }
  // The decision is inserted as it is, so callers must pass a complete JSON object; the ids are
  // quoted here.
  std::string request(const std::string& revision, const std::string& decision) const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + R"(,"revisionId":)" +
           quote(revision) + R"(,"decision":)" + decision + "}";
  }
  std::string cancel() const { return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + "}"; }
  // Counts over everything emitted so far and does not filter by task, so it is only useful as a
  // comparison of before and after.
  std::size_t updates_told() const {
    std::size_t n = 0;
    for (const auto& e : shell_.emitted()) n += e.event == "task://updated";
    return n;
  }
  std::string project_;
  std::string task_;
};

// Builds the situation up one step at a time, so each refusal is met when its own condition is the
// one still lacking: first no plan, then a plan without a session, then a stale revision or an
// empty text.
TEST_F(PlanDecisionRequests, ARequestIsRefusedAsADecisionWouldBe) {
  const std::string implement = R"({"kind":"implement"})";
  EXPECT_EQ(refusal("request_plan_decision", request("r1", implement)), "this task has no plan waiting for a decision");
  append(project_, task_, payload::StateChanged{domain::TaskState::Planning, std::nullopt});
  propose("r1");
  EXPECT_EQ(refusal("request_plan_decision", request("r1", implement)), "this plan has no agent session to resume");
  session_that_ended();
  // Makes r1 outdated. As the second plan proposed, r2 is the "v2" that the refusal below names.
  propose("r2");
  struct Case {
    std::string revision;
    std::string decision;
    std::string refusal;
  };
  const Case cases[] = {
      {"r1", implement, "the plan has changed since you read it: v2 is the current one"},
      {"r2", R"({"kind":"refine","feedback":" \n\t"})",
       "say what should change: the feedback is what the next plan is written from"},
      {"r2", R"({"kind":"ask","question":"  ","commentId":""})", "the question is empty"},
  };
  // Counted after the setup and compared after the loop: a refused request must leave no event
  // behind.
  const auto before = events_of(project_, task_).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decision);
    EXPECT_EQ(refusal("request_plan_decision", request(c.revision, c.decision)), c.refusal);
  }
  EXPECT_EQ(events_of(project_, task_).size(), before);
  EXPECT_FALSE(read_task(project_, task_).plan_decision_request);
  // An unknown kind is turned down while the arguments are read, before the plan is looked at.
  // Only the start of the message is compared, which leaves the parser's own detail free.
  const std::string bad = refusal("request_plan_decision", request("r2", R"({"kind":"approve"})"));
  EXPECT_EQ(bad.rfind("invalid args `decision` for command `request_plan_decision`: ", 0), 0u) << bad;
}

TEST_F(PlanDecisionRequests, ARequestIsRecordedTrimmedForADayAndCanBeWithdrawnOnce) {
  EXPECT_EQ(refusal("cancel_plan_decision_request", cancel()), "there is no plan decision waiting on this task");
  append(project_, task_, payload::StateChanged{domain::TaskState::Planning, std::nullopt});
  propose("r1");
  session_that_ended();

  const auto told_before = updates_told();
  // The question has spaces and a newline around it, and the comment id is blank. The first must
  // be stored trimmed, the second replaced by a generated id.
  const json::Value asked =
      ok("request_plan_decision", request("r1", R"({"kind":"ask","question":"  why two passes? \n","commentId":" "})"));
  const json::Value* shown = asked.find("planDecisionRequest");
  ASSERT_TRUE(shown != nullptr && shown->is_object()) << json::to_text(asked);
  const auto task = read_task(project_, task_);
  ASSERT_TRUE(task.plan_decision_request);
  // Refers into this test's own copy of the task, so the id compared after the withdrawal is still
  // the one first recorded.
  const auto& r = *task.plan_decision_request;
  EXPECT_EQ(r.revision_id, "r1");
  EXPECT_EQ(r.id.size(), 36u);
  // One day in milliseconds: 24 × 60 × 60 × 1000 = 86,400,000.
  EXPECT_EQ(r.expires_at - r.requested_at, 86'400'000);
  const auto* ask = std::get_if<domain::RequestedPlanDecision::Ask>(&r.decision.v);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->question, "why two passes?");
  // Every machine that sees the request answers under the same comment id.
  EXPECT_EQ(ask->comment_id.size(), 36u);
  const auto evs = events_of(project_, task_);
  const auto* recorded = evs.back().payload.get_if<payload::PlanDecisionRequested>();
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(recorded->request_id, r.id);
  // The request is recorded as the person's act, not an agent's.
  EXPECT_EQ(evs.back().actor, domain::Actor::user());
  EXPECT_GT(updates_told(), told_before);

  // Withdrawn once; the second withdrawal has nothing left to withdraw.
  ok("cancel_plan_decision_request", cancel());
  const auto after = read_task(project_, task_);
  ASSERT_TRUE(after.plan_decision_request);
  // Withdrawing keeps the request on the task and marks it as canceled. Code that looks for a
  // waiting request therefore has to check this flag and not just whether a request is there.
  EXPECT_TRUE(after.plan_decision_request->canceled);
  // The command names only the project and the task; the event it records still points at the
  // exact request by id.
  EXPECT_EQ(events_of(project_, task_).back().payload.get_if<payload::PlanDecisionRequestCanceled>()->request_id, r.id);
  EXPECT_EQ(refusal("cancel_plan_decision_request", cancel()), "there is no plan decision waiting on this task");

  // A refinement's feedback is trimmed like a question.
  ok("request_plan_decision", request("r1", R"({"kind":"refine","feedback":"\n  fewer steps  "})"));
  const auto refined = read_task(project_, task_);
  ASSERT_TRUE(refined.plan_decision_request);
  const auto* refine = std::get_if<domain::RequestedPlanDecision::Refine>(&refined.plan_decision_request->decision.v);
  ASSERT_NE(refine, nullptr);
  EXPECT_EQ(refine->feedback, "fewer steps");
}

}  // namespace
