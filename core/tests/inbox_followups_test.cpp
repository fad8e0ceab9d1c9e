// Which open task waits for the user and why: the reasons in their order of precedence, the
// question rule with answers and deletions, plans, and the time each follow-up waits since.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "circuit/run_state.h"
#include "json/codec.h"
#include "store/inbox.h"

namespace calvorine_core::store::inbox {
namespace {

using circuit::RunState;
using circuit::RunStatus;
using circuit::StepKind;
using domain::CommentKind;
using domain::TaskState;

// A task with nothing open besides its state. The creation time 100 is what a follow-up falls back
// to when the history is empty.
domain::Task task_in(TaskState state) {
  domain::Task t;
  t.id = "t1";
  t.number = 7;
  t.title = "Fix it";
  t.state = state;
  t.created_at = 100;
  return t;
}

// A comment whose default text contains its time, so a test can tell from the detail which comment
// was picked. No kind means a plain comment, and `deleted` holds the time of deletion. The id
// comes from the time as well, so two comments of the same time share an id.
domain::Comment comment(std::optional<CommentKind> kind, std::int64_t at, std::string body = {},
                        std::optional<std::int64_t> deleted = std::nullopt) {
  domain::Comment c;
  c.id = "c" + std::to_string(at);
  c.body = body.empty() ? "said at " + std::to_string(at) : std::move(body);
  c.created_at = at;
  c.kind = kind;
  c.deleted_at = deleted;
  return c;
}

// A run waiting at a question step that started at `asked_at`.
RunState parked_run(RunStatus status, std::int64_t asked_at) {
  RunState run;
  run.run_id = "R1";
  run.status = status;
  // The step's title becomes the follow-up's detail. The step run below refers to this step
  // through `ask`, and the two must match for the title to be found.
  run.circuit.steps = {{.id = "ask", .name = "Ask", .kind = StepKind::WaitForUser{.title = "Ship it?"}}};
  circuit::StepRun step;
  step.id = "sr1";
  step.step_id = "ask";
  // The follow-up waits since this time, not since the task's last state change.
  step.started_at = asked_at;
  run.steps = {step};
  return run;
}

// A plan revision whose number appears in the follow-up's detail and whose `at` is the time it
// waits since.
domain::PlanRevision plan(std::uint32_t number, domain::PlanRevisionStatus status, std::int64_t at) {
  domain::PlanRevision r;
  r.id = "p" + std::to_string(number);
  r.number = number;
  r.status = status;
  r.proposed_at = at;
  return r;
}

// Each row sets up a task in which several reasons could apply and names the one that must win.
// The times differ by source, so `since` also shows where it came from: 500 is the last state
// change, 900 the last event and 100 the creation.
TEST(InboxFollowUps, ReasonsTakeTheirPrecedenceAndWaitSinceTheirOwnTime) {
  const TaskHistory history{.last_state_change = 500, .last_event = 900};
  struct Case {
    const char* what;
    domain::Task task;
    TaskHistory history;
    std::optional<FollowUpReason> reason;
    std::optional<std::string> detail;
    std::int64_t since;
  };
  // Each push copies the task, so a block can go on changing `t` to build its next row. The order
  // of statements inside a block therefore matters.
  std::vector<Case> cases;
  {
    // A question and a parked run are both open, yet a task on hold reports neither.
    auto t = task_in(TaskState::OnHold);
    t.comments = {comment(CommentKind::Question, 10)};
    t.run = parked_run(RunStatus::Running, 20);
    cases.push_back({"on hold hides everything", t, history, std::nullopt, std::nullopt, 0});
  }
  {
    auto t = task_in(TaskState::NeedsAttention);
    cases.push_back({"needs attention without a reason", t, history, FollowUpReason::NeedsAttention, std::nullopt, 500});
    t.attention_reason = "the check failed";
    // The run asks since 20, but the state's own reason comes first and keeps the time 500.
    t.run = parked_run(RunStatus::Running, 20);
    cases.push_back({"needs attention before a parked run", t, history, FollowUpReason::NeedsAttention,
                     "the check failed", 500});
  }
  {
    // Three reasons compete here, and the rows remove them one by one: the parked run wins with
    // 42, then the question with 10, and the review is left with 500.
    auto t = task_in(TaskState::InReview);
    t.run = parked_run(RunStatus::Running, 42);
    t.comments = {comment(CommentKind::Question, 10)};
    cases.push_back({"a parked run before review and questions", t, history, FollowUpReason::RunParked, "Ship it?", 42});
    // The step still waits, but a run that is not Running does not count as parked, so the
    // question comes through.
    t.run = parked_run(RunStatus::Stalled, 42);
    cases.push_back({"a run not running parks nothing", t, history, FollowUpReason::QuestionUnanswered, "said at 10",
                     10});
    t.comments.clear();
    cases.push_back({"in review waits for a reader", t, history, FollowUpReason::ReviewWaiting, std::nullopt, 500});
    cases.push_back({"no history: since the creation", t, TaskHistory{}, FollowUpReason::ReviewWaiting, std::nullopt,
                     100});
  }
  {
    auto t = task_in(TaskState::Todo);
    t.plan_awaits_user = true;
    // Revision 3 is the newest but superseded, so the search goes back to revision 2 and takes its
    // text `Plan v2` and its time 40.
    t.plan_revisions = {plan(1, domain::PlanRevisionStatus::Superseded, 30),
                        plan(2, domain::PlanRevisionStatus::Proposed, 40),
                        plan(3, domain::PlanRevisionStatus::Superseded, 50)};
    cases.push_back({"the last plan not superseded", t, history, FollowUpReason::PlanAwaitsUser,
                     "Plan v2 ready for review", 40});
    // `plan_awaits_user` is still set; without a revision that stands, the flag alone reports
    // nothing.
    t.plan_revisions = {plan(1, domain::PlanRevisionStatus::Superseded, 30)};
    cases.push_back({"every plan superseded: nothing waits", t, history, std::nullopt, std::nullopt, 0});
  }
  {
    auto t = task_in(TaskState::InProgress);
    t.session = domain::SessionInfo{.session_id = "s", .running = true};
    cases.push_back({"a running session is busy", t, history, std::nullopt, std::nullopt, 0});
    t.session->running = false;
    // A stalled session counts from the last event, 900, and not from the state change, since
    // events show when it last did something.
    cases.push_back({"a stopped session stalls since the last event", t, history, FollowUpReason::SessionStalled,
                     std::nullopt, 900});
    cases.push_back({"stalled without events", t, TaskHistory{}, FollowUpReason::SessionStalled, std::nullopt, 100});
    // The stopped session is still there, but in this state the idle change request is reported,
    // with the time of the state change.
    t.state = TaskState::ChangesRequested;
    cases.push_back({"changes requested and idle", t, history, FollowUpReason::ChangesRequestedIdle, std::nullopt,
                     500});
    t.run = parked_run(RunStatus::Running, 0);
    // With its step done the run waits for nobody, but it is still running, so the task is not
    // idle either.
    t.run->steps.front().status = circuit::StepStatus::Succeeded;
    cases.push_back({"changes requested with a running run", t, history, std::nullopt, std::nullopt, 0});
  }
  cases.push_back({"backlog with nothing open", task_in(TaskState::Backlog), history, std::nullopt, std::nullopt, 0});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = classify(c.task, c.history);
    // Fatal, so that neither side is dereferenced below when just one of them has a value. Rows
    // that expect nothing end at the next line.
    ASSERT_EQ(got.has_value(), c.reason.has_value());
    if (!got) continue;
    EXPECT_EQ(got->reason, *c.reason);
    EXPECT_EQ(got->detail, c.detail);
    EXPECT_EQ(got->since, c.since);
    EXPECT_EQ(got->task_id, "t1");
    EXPECT_EQ(got->number, 7);
    EXPECT_EQ(got->state, c.task.state);
  }
}

// A question is open if no live answer is later than it, and among the open ones the earliest is
// reported, so the user sees what has waited longest.
TEST(InboxFollowUps, TheQuestionReportedIsTheFirstAskedAfterTheLastLiveAnswer) {
  struct Case {
    const char* what;
    std::vector<domain::Comment> comments;
    std::optional<std::int64_t> asked_at;
  };
  // With questions at 10 and 30 and an answer at 20, the question of 30 is reported. Once that
  // answer is deleted it closes nothing, and the question of 10 is back. Times decide and not list
  // positions: 25 is reported although 30 stands before it.
  const Case cases[] = {
      {"question, answer, question",
       {comment(CommentKind::Question, 10), comment(CommentKind::Answer, 20), comment(CommentKind::Question, 30)}, 30},
      {"the answer deleted brings back the first question",
       {comment(CommentKind::Question, 10), comment(CommentKind::Answer, 20, {}, 25),
        comment(CommentKind::Question, 30)},
       10},
      {"two after the answer: the earlier one",
       {comment(CommentKind::Answer, 20), comment(CommentKind::Question, 30), comment(CommentKind::Question, 25)}, 25},
      {"a deleted question is never reported", {comment(CommentKind::Question, 10, {}, 11)}, std::nullopt},
      {"answered questions wait no more",
       {comment(CommentKind::Question, 10), comment(CommentKind::Answer, 20)}, std::nullopt},
      {"plain comments take no part", {comment(std::nullopt, 5), comment(std::nullopt, 50)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A backlog task has no reason of its own, so whatever is reported comes from the comments.
    auto t = task_in(TaskState::Backlog);
    t.comments = c.comments;
    // An empty history is enough, because a question waits since its own creation.
    const auto got = classify(t, {});
    ASSERT_EQ(got.has_value(), c.asked_at.has_value());
    if (!got) continue;
    EXPECT_EQ(got->reason, FollowUpReason::QuestionUnanswered);
    EXPECT_EQ(got->since, *c.asked_at);
    EXPECT_EQ(got->detail, "said at " + std::to_string(*c.asked_at));
  }
  // Among equal times the one first in comment order wins.
  auto t = task_in(TaskState::Backlog);
  // Both were made at 10, so only their order in the list can decide; a later comment must be
  // strictly earlier in time to replace the one found.
  t.comments = {comment(CommentKind::Question, 10, "first"), comment(CommentKind::Question, 10, "second")};
  EXPECT_EQ(classify(t, {})->detail, "first");
}

// Each key is written for every follow-up, so a missing detail appears as null. State and reason
// are written in their snake case names.
TEST(InboxFollowUps, TheJsonFormWritesEveryKeyInOrder) {
  auto t = task_in(TaskState::InReview);
  // Only the state change is given; its 3 must come out as `since`, ahead of the creation time
  // 100.
  const auto got = classify(t, TaskHistory{.last_state_change = 3});
  ASSERT_TRUE(got);
  std::string out;
  write_json(out, *got);
  EXPECT_EQ(out, R"({"taskId":"t1","number":7,"title":"Fix it","state":"in_review","reason":"review_waiting",)"
                 R"("detail":null,"since":3})");
}

}  // namespace
}  // namespace calvorine_core::store::inbox
