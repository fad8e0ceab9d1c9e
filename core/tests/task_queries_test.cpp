/*
 * Checks the questions a Task answers about its revisions, hand-offs, runs, claim and pending
 * requests. Small builders fill a few fields and leave the rest at their defaults, and each test
 * then changes one field at a time and asks again. Most tests keep one Task through their whole
 * body, so the order of statements matters: a later expectation rests on what earlier lines left
 * behind. Several queries return pointers into the task, which is why addresses are compared as
 * well as ids.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/task.h"

namespace calvorine_core::domain {
namespace {

Task task_with_id(std::string id) {
  Task t;
  t.id = std::move(id);
  return t;
}

CaseRevision case_rev(std::string id, bool superseded) {
  CaseRevision c;
  c.id = std::move(id);
  c.superseded = superseded;
  return c;
}

PlanRevision plan_rev(std::string id, PlanRevisionStatus status) {
  PlanRevision p;
  p.id = std::move(id);
  p.status = status;
  return p;
}

HandedFinding finding(std::string comment_id) {
  HandedFinding f;
  f.comment_id = std::move(comment_id);
  return f;
}

// The default subject is task "t-1", the id the tests give their own task, so a hand-off counts as
// the task's own unless another subject is passed. `answered` is not checked against `comments`:
// {"A", "B"} with {"B"} gives two findings and one answer, which leaves A owed.
Handoff handoff(std::string id, std::vector<std::string> comments, std::vector<std::string> answered = {},
                ChangesSubject subject = ChangesSubject{ChangesSubject::Task{"t-1"}}) {
  Handoff h;
  h.id = std::move(id);
  h.subject = std::move(subject);
  for (auto& c : comments) h.findings.push_back(finding(c));
  for (auto& c : answered) {
    FixAnswer a;
    a.comment_id = c;
    h.answers.push_back(a);
  }
  return h;
}

// Flattens the result to (hand-off id, comment id) pairs in the order the query gave them, so
// comparing with Pairs checks the order too. The ids are copied out and stay valid after the task
// changes.
std::vector<std::pair<std::string, std::string>> owed(const Task& t) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const OwedAnswer& o : t.owed_answers()) out.emplace_back(o.handoff->id, o.finding->comment_id);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(TaskQueries, CurrentRevisionsSkipSupersededOnes) {
  Task t = task_with_id("t-1");
  EXPECT_EQ(t.current_case(), nullptr);
  EXPECT_EQ(t.current_plan(), nullptr);

  t.case_revisions = {case_rev("c1", true), case_rev("c2", true)};
  // With every revision superseded the answer is null; there is no falling back to the last one.
  EXPECT_EQ(t.current_case(), nullptr);
  t.case_revisions = {case_rev("c1", false), case_rev("c2", true)};
  ASSERT_NE(t.current_case(), nullptr);
  // The last element is not simply taken: c2 is superseded, so the answer goes back to c1.
  EXPECT_EQ(t.current_case()->id, "c1");
  t.case_revisions.push_back(case_rev("c3", false));
  // Two revisions are live now, and the later one wins.
  EXPECT_EQ(t.current_case()->id, "c3");

  t.plan_revisions = {plan_rev("p1", PlanRevisionStatus::Approved), plan_rev("p2", PlanRevisionStatus::Superseded)};
  ASSERT_NE(t.current_plan(), nullptr);
  // An approved plan is still the current one; here only the superseded p2 is passed over.
  EXPECT_EQ(t.current_plan()->id, "p1");
  EXPECT_EQ(t.current_plan(), &t.plan_revisions[0]);  // a view into the task
}

TEST(TaskQueries, SplittingPlanNeedsPlanningState) {
  Task t = task_with_id("t-1");
  t.plan_revisions = {plan_rev("p1", PlanRevisionStatus::Split)};
  t.state = TaskState::Planning;
  EXPECT_TRUE(t.splitting_plan());
  t.state = TaskState::InProgress;
  EXPECT_FALSE(t.splitting_plan());
  t.state = TaskState::Planning;
  t.plan_revisions.push_back(plan_rev("p2", PlanRevisionStatus::Proposed));
  // p1 still has status Split and the state is Planning, but the newer proposed p2 now decides the
  // answer.
  EXPECT_FALSE(t.splitting_plan());
}

TEST(TaskQueries, OwedAnswersJudgedByNewestHandoff) {
  Task t = task_with_id("t-1");
  // Answered in X, handed again unanswered in Y: owed in Y only.
  t.handoffs = {handoff("X", {"F"}, {"F"}), handoff("Y", {"F"})};
  EXPECT_EQ(owed(t), (Pairs{{"Y", "F"}}));
  // Unanswered in X, answered in Y: nothing.
  t.handoffs = {handoff("X", {"F"}), handoff("Y", {"F"}, {"F"})};
  EXPECT_EQ(owed(t), Pairs{});
  // Hand-offs oldest first, findings of one hand-off newest first.
  t.handoffs = {handoff("X", {"A", "B"}), handoff("Y", {"C"})};
  // X was handed A then B and comes out as B, A; Y's C follows because Y is the later hand-off.
  EXPECT_EQ(owed(t), (Pairs{{"X", "B"}, {"X", "A"}, {"Y", "C"}}));
  // An answer counts whatever its check or reopening say.
  t.handoffs = {handoff("X", {"A", "B"}, {"B"})};
  t.handoffs[0].answers[0].reopened = AnswerReopen{"no", 1, std::nullopt};
  EXPECT_EQ(owed(t), (Pairs{{"X", "A"}}));
}

TEST(TaskQueries, HandoffLookups) {
  Task t = task_with_id("t-1");
  // Two hand-offs share the id "X" on purpose. The first lets the lookup of A succeed, and the
  // second holds an answer to C that an id lookup stopping at the first match cannot reach.
  t.handoffs = {handoff("X", {"A"}, {"A"}), handoff("Y", {"A", "B"}), handoff("X", {"C"}, {"C"})};
  ASSERT_NE(t.handoff_carrying("A"), nullptr);
  // A is carried by index 0 and index 1; the later hand-off is returned.
  EXPECT_EQ(t.handoff_carrying("A"), &t.handoffs[1]);
  EXPECT_EQ(t.handoff_carrying("Z"), nullptr);

  // The pointer leads to the answer stored in the vector, so the write below shows up through the
  // task. It is only good until that storage is reallocated or replaced.
  FixAnswer* a = Task::answer_mut(t.handoffs, "X", "A");
  ASSERT_NE(a, nullptr);
  a->answered_at = 42;
  EXPECT_EQ(t.handoffs[0].answers[0].answered_at, 42);
  // Only the first hand-off with that id is searched.
  EXPECT_EQ(Task::answer_mut(t.handoffs, "X", "C"), nullptr);
  // Y carries A as a finding but has no answer to it, so there is nothing to return. An unknown
  // hand-off id ends the same way.
  EXPECT_EQ(Task::answer_mut(t.handoffs, "Y", "A"), nullptr);
  EXPECT_EQ(Task::answer_mut(t.handoffs, "Q", "A"), nullptr);
}

TEST(TaskQueries, FixTaskWhenSomeHandoffIsAboutOtherChanges) {
  Task t = task_with_id("t-1");
  EXPECT_FALSE(t.is_fix_task());
  t.handoffs = {handoff("X", {"A"})};
  EXPECT_FALSE(t.is_fix_task());
  t.handoffs.push_back(handoff("Y", {"B"}, {}, ChangesSubject{ChangesSubject::Task{"t-2"}}));
  EXPECT_TRUE(t.is_fix_task());
  // The initiative has the same id as the task, yet it still counts as other changes: the kind of
  // subject matters, not just the id text.
  t.handoffs = {handoff("Z", {"B"}, {}, ChangesSubject{ChangesSubject::Initiative{"t-1"}})};
  EXPECT_TRUE(t.is_fix_task());
}

// The result has three outcomes: empty when there is no reference to compare with, false when
// nothing moved, true when something did.
TEST(TaskQueries, MovedSinceHandoff) {
  Task t = task_with_id("t-1");
  const std::vector<CaseTip> none;
  Handoff own = handoff("X", {"A"});
  // The hand-off has stored no tips, so the current tip alone cannot tell whether anything moved.
  EXPECT_EQ(t.moved_since(own, {{"a", "1"}}), std::nullopt);

  Handoff other = handoff("Y", {"A"}, {}, ChangesSubject{ChangesSubject::Task{"t-2"}});
  other.tips = {{"a", "1"}};  // not the reference for a hand-off from elsewhere
  // Tip "a" went from 1 to 2, but for a hand-off about another task that difference is ignored and
  // the task's own commits are looked at instead. There are none yet.
  EXPECT_EQ(t.moved_since(other, {{"a", "2"}}), false);
  // An empty record is enough: its presence turns the answer to true while the tips stay the same.
  t.commits.push_back(CommitRecord{});
  EXPECT_EQ(t.moved_since(other, {{"a", "2"}}), true);

  own.tips = {{"a", "1"}};
  // Repo "b" has no stored tip to differ from, so it does not count as movement.
  EXPECT_EQ(t.moved_since(own, {{"b", "2"}}), false);
  EXPECT_EQ(t.moved_since(own, {{"a", "2"}}), true);
  EXPECT_EQ(t.moved_since(own, {{"a", "1"}}), false);
  EXPECT_EQ(t.moved_since(own, none), false);
  EXPECT_EQ(t.moved_since(own, {{"a", "1"}, {"a", "3"}}), true);  // every tip of that repo is compared
  // Answering tips, when present, are the reference for the task's own hand-off too.
  own.answering_tips = {{"a", "3"}};
  EXPECT_EQ(t.moved_since(own, {{"a", "3"}}), false);
  other.answering_tips = {{"a", "1"}};
  // The commit added above still exists, but answering tips take over as the reference, and tip 1
  // equals tip 1.
  EXPECT_EQ(t.moved_since(other, {{"a", "1"}}), false);
}

// The run's own status is left at its default, which is Running; the lane test depends on that and
// completes the run explicitly later.
circuit::RunState running_with(std::string step_run_id, circuit::StepStatus status) {
  circuit::RunState r;
  circuit::StepRun s;
  s.id = std::move(step_run_id);
  s.status = status;
  r.steps.push_back(s);
  return r;
}

TEST(TaskQueries, LaneOfStepRunFindsOnlyOpenStepsOfRunningRuns) {
  Task t = task_with_id("t-1");
  EXPECT_EQ(t.lane_of_step_run("s"), std::nullopt);
  t.run = running_with("other", circuit::StepStatus::Running);
  t.review_run = running_with("s", circuit::StepStatus::Running);
  auto lane = t.lane_of_step_run("s");
  ASSERT_TRUE(lane);
  EXPECT_EQ(lane->lane, RunLane::ReviewRun);
  EXPECT_EQ(lane->run, &*t.review_run);

  lane = t.lane_of_step_run("other");
  ASSERT_TRUE(lane);
  EXPECT_EQ(lane->lane, RunLane::Run);
  EXPECT_EQ(lane->run, &*t.run);

  // The review run is still running, but its step is finished, so the step is no longer found.
  t.review_run->steps[0].status = circuit::StepStatus::Succeeded;
  EXPECT_EQ(t.lane_of_step_run("s"), std::nullopt);
  // The opposite case: the step is still Running while its run has completed. Both have to be open
  // for a lane to be returned.
  t.run->status = circuit::RunStatus::Completed;
  EXPECT_EQ(t.lane_of_step_run("other"), std::nullopt);
}

TEST(TaskQueries, ClaimedElsewhere) {
  Task t = task_with_id("t-1");
  EXPECT_EQ(t.claimed_elsewhere("mac-1"), nullptr);
  t.claim = TaskClaim{"mac-1", std::nullopt, std::nullopt, 1};
  EXPECT_EQ(t.claimed_elsewhere("mac-1"), nullptr);
  EXPECT_EQ(t.claimed_elsewhere("mac-2"), &*t.claim);
  EXPECT_EQ(t.claimed_elsewhere(""), &*t.claim);
}

TEST(TaskQueries, StartRequestActionable) {
  Task t = task_with_id("t-1");
  EXPECT_FALSE(t.start_request_is_actionable(10));
  // Requested at 0 and expiring at 100, neither honored nor canceled. Later steps change one
  // condition at a time.
  t.start_request = StartRequest{"r", 0, 100, false, std::nullopt, std::nullopt, false};
  EXPECT_TRUE(t.start_request_is_actionable(99));
  EXPECT_FALSE(t.start_request_is_actionable(100));  // expiry is strict

  t.run = circuit::RunState{};
  EXPECT_FALSE(t.start_request_is_actionable(10));  // a run in progress
  t.run->status = circuit::RunStatus::Completed;
  EXPECT_TRUE(t.start_request_is_actionable(10));

  t.state = TaskState::Done;
  EXPECT_FALSE(t.start_request_is_actionable(10));
  // Puts the task back in an open state, so that the honored run id is the only thing left to
  // block the request.
  t.state = TaskState::Todo;
  t.start_request->honored_run_id = "run-1";
  EXPECT_FALSE(t.start_request_is_actionable(10));
  // Cleared before canceling, so the last check fails because of the cancellation and not the
  // earlier honoring.
  t.start_request->honored_run_id.reset();
  t.start_request->canceled = true;
  EXPECT_FALSE(t.start_request_is_actionable(10));
}

// Pause needs a running session and Resume a stopped one. Expiry, cancellation, honoring and a
// closed task block the request as well.
TEST(TaskQueries, SessionRequestActionable) {
  Task t = task_with_id("t-1");
  t.session_request = SessionRequest{"r", SessionRequestAction::Pause, 0, 100, false, std::nullopt};
  EXPECT_EQ(t.session_request_is_actionable(10), std::nullopt);  // no session

  t.session = SessionInfo{};
  t.session->running = true;
  EXPECT_EQ(t.session_request_is_actionable(10), SessionRequestAction::Pause);
  EXPECT_EQ(t.session_request_is_actionable(100), std::nullopt);
  t.session->running = false;
  EXPECT_EQ(t.session_request_is_actionable(10), std::nullopt);

  t.session_request->action = SessionRequestAction::Resume;
  EXPECT_EQ(t.session_request_is_actionable(10), SessionRequestAction::Resume);
  t.state = TaskState::Canceled;
  EXPECT_EQ(t.session_request_is_actionable(10), std::nullopt);
  t.state = TaskState::InProgress;
  // The task is open again, but Resume has nothing to do while the session is already running.
  t.session->running = true;
  EXPECT_EQ(t.session_request_is_actionable(10), std::nullopt);

  t.session->running = false;
  t.session_request->honored_at = 5;
  EXPECT_EQ(t.session_request_is_actionable(10), std::nullopt);
  t.session_request->honored_at.reset();
  t.session_request->canceled = true;
  EXPECT_EQ(t.session_request_is_actionable(10), std::nullopt);
}

TEST(TaskQueries, PlanDecisionRequestActionable) {
  Task t = task_with_id("t-1");
  t.state = TaskState::Planning;
  t.plan_revisions = {plan_rev("A", PlanRevisionStatus::Proposed)};
  t.session = SessionInfo{};
  // The request names revision "A", so it stays actionable only while A is the plan awaiting a
  // decision.
  t.plan_decision_request = PlanDecisionRequest{
      "r", "A", RequestedPlanDecision{RequestedPlanDecision::Split{}}, 0, 100, false, std::nullopt, std::nullopt};
  EXPECT_EQ(t.plan_decision_request_is_actionable(10), &*t.plan_decision_request);
  EXPECT_EQ(t.plan_decision_request_is_actionable(100), nullptr);

  t.session->running = true;
  EXPECT_EQ(t.plan_decision_request_is_actionable(10), nullptr);
  t.session->running = false;

  // B is now the newest proposal, so the request for A is out of date although A itself is
  // unchanged.
  t.plan_revisions.push_back(plan_rev("B", PlanRevisionStatus::Proposed));
  EXPECT_EQ(t.plan_decision_request_is_actionable(10), nullptr);
  t.plan_revisions.pop_back();

  // A is current again but already decided, which also blocks the request.
  t.plan_revisions[0].status = PlanRevisionStatus::Approved;
  EXPECT_EQ(t.plan_decision_request_is_actionable(10), nullptr);
  t.plan_revisions[0].status = PlanRevisionStatus::Proposed;

  t.state = TaskState::InProgress;
  EXPECT_EQ(t.plan_decision_request_is_actionable(10), nullptr);
  t.state = TaskState::Planning;
  // Having no session is not the same as having a stopped one: the request needs a session that
  // exists and is not running.
  t.session.reset();
  EXPECT_EQ(t.plan_decision_request_is_actionable(10), nullptr);
  t.session = SessionInfo{};
  t.plan_decision_request->honored_at = 3;
  EXPECT_EQ(t.plan_decision_request_is_actionable(10), nullptr);
  t.plan_decision_request->honored_at.reset();
  t.plan_decision_request->canceled = true;
  EXPECT_EQ(t.plan_decision_request_is_actionable(10), nullptr);
}

}  // namespace
}  // namespace calvorine_core::domain
