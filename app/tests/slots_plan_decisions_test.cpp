// Decisions on a task's plan through the command table and the carrying out of a decision another
// machine asked for, on a real ledger and repository with the scripted fake agent; and the turn
// each decision builds for the planning agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "domain/payloads/coordination.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "state/common.h"
#include "session_commands/session_work.h"
#include "session_commands/session_prompt.h"
#include "session_commands_fixture.h"

namespace {

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace sc = calvorine_lib::session_commands;
using calvorine_machine::harness::PlanTool;
using domain::TaskState;

class PlanDecisions : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // This script waits for a line before it hangs. Tests that wait for a logged start install a
    // script without read_line instead.
    install("claude", "out READY\nread_line\nhang\n");
    project_ = project_with_repo("PDC");
    task_ = task(project_, "Plan first");
  }
  // A decision needs both the Planning state and a proposed revision. The first revision proposed
  // is v1, the number the refusals quote, whatever id it was given.
  void planning_with(const std::string& revision, const std::string& text) {
    append(project_, task_, payload::StateChanged{TaskState::Planning, std::nullopt});
    append(project_, task_, payload::PlanProposed{revision, text, std::nullopt, std::nullopt, false});
  }
  // A session that ran on this machine and has ended, as a planning agent's does after its turn.
  void ended_session_here() {
    // Written as this machine's own events, unlike those HonorRequests adds through remote(), so
    // the session counts as living here. Both events carry the id "s-1", which makes that session
    // read as ended rather than running.
    append(project_, task_, payload::SessionStarted{"s-1", "/nonexistent/workspace", std::nullopt, "claude"});
    append(project_, task_, payload::SessionStopped{"s-1", "turn ended", std::nullopt});
  }
  // The prompt the fake program was last started with: the words after its "--".
  std::string last_prompt() const {
    // The log holds one JSON object per start, so the last line that is not empty describes the
    // latest run, and the prompt is the final element of its argv.
    std::istringstream lines(fake_log("claude"));
    std::string line, last;
    while (std::getline(lines, line)) {
      if (!line.empty()) last = line;
    }
    auto run = json::parse(last);
    // A line of another shape gives an empty prompt, which fails the caller's comparison instead
    // of crashing the test.
    if (!run || run->find("argv") == nullptr || run->find("argv")->as_array().empty()) return "";
    return run->find("argv")->as_array().back().as_string();
  }
  // A fresh session's prompt: the task's opening first, the decision's own turn word for word last.
  void expect_fresh_prompt_ending_with(const std::string& turn, const std::string& label = "PDC-1") const {
    const auto prompt = last_prompt();
    EXPECT_EQ(prompt.rfind("You are working on task " + label + ": \"Plan first\".\n\n", 0), 0u) << prompt;
    // Guards the unsigned subtraction below: with a prompt shorter than the turn it would wrap
    // round and substr would throw. A failed ASSERT leaves just this helper, so the calling test
    // still goes on.
    ASSERT_GE(prompt.size(), turn.size() + 2) << prompt;
    EXPECT_EQ(prompt.substr(prompt.size() - turn.size() - 2), "\n\n" + turn);
    // find gives the first occurrence, so its being at the tail's position means that no earlier
    // copy exists.
    EXPECT_EQ(prompt.find(turn), prompt.size() - turn.size()) << "the decision is said once";
  }
  // Each start adds one line to the log. A test takes this count before a decision and waits for
  // it to grow, so that last_prompt() cannot read an older run.
  std::size_t runs_logged() const {
    const auto log = fake_log("claude");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  // `extra` is a raw JSON fragment with its own leading comma, added before the closing brace.
  std::string args(const std::string& revision, const std::string& extra = "") {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + R"(,"revisionId":)" +
           quote(revision) + extra + "}";
  }
  std::string project_;
  std::string task_;
};

TEST_F(PlanDecisions, RefusalsComeBeforeAnythingIsWritten) {
  EXPECT_EQ(refusal("implement_plan", args("r1")), "this task has no plan waiting for a decision");
  planning_with("r1", "Plan A");
  ended_session_here();
  const auto before = events_of(project_, task_).size();
  struct Case {
    const char* command;
    std::string args;
    const char* refusal;
  };
  // The waiting plan is "r1", numbered v1, so "r0" stands for a plan read too long ago. The
  // escapes in the blank feedback sit in a raw string, so it is the JSON parser that turns them
  // into a newline and a tab. Feedback of nothing but whitespace is refused like an empty one.
  const Case cases[] = {
      {"implement_plan", args("r0"), "the plan has changed since you read it: v1 is the current one"},
      {"split_plan", args("r0"), "the plan has changed since you read it: v1 is the current one"},
      {"refine_plan", args("r1", R"(,"feedback":" \n\t ")"),
       "say what should change: the feedback is what the next plan is written from"},
      {"ask_about_plan", args("r1", R"(,"question":"")"), "the question is empty"},
      // The revision check comes first, whatever the text.
      {"refine_plan", args("r0", R"(,"feedback":"")"), "the plan has changed since you read it: v1 is the current one"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.refusal) << c.command << " " << c.args;
  EXPECT_EQ(events_of(project_, task_).size(), before);

  // A missing text is the binding's refusal, naming the key; nothing reaches the decision.
  EXPECT_NE(refusal("refine_plan", args("r1")).find("feedback"), std::string::npos);
  // A null value is refused in the same way as a key that is absent.
  EXPECT_NE(refusal("ask_about_plan", args("r1", R"(,"question":null)")).find("question"), std::string::npos);
  EXPECT_EQ(events_of(project_, task_).size(), before);

  // Moving the task out of Planning is enough for v1 to count as decided, even though no approval
  // was recorded.
  append(project_, task_, payload::StateChanged{TaskState::InProgress, std::nullopt});
  EXPECT_EQ(refusal("leave_plan_mode", args("r1")), "plan v1 has already been decided");
}

TEST_F(PlanDecisions, ADecisionWaitsForTheAgentsTurnThenContinuesTheSession) {
  install("claude", "out READY\nhang\n");  // logs its start at once
  planning_with("r1", "  Plan A  ");
  const std::string task_args = R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + "}";
  ok("continue_task", task_args);
  ASSERT_TRUE(state_->task_sessions().is_running(task_));
  // The state is set to Planning again after continue_task, so that the refusal below comes from
  // the running agent and not from a plan that counts as decided. The event count is taken after
  // this append for the same reason: it must cover the refused command alone.
  append(project_, task_, payload::StateChanged{TaskState::Planning, std::nullopt});
  const auto before = events_of(project_, task_).size();
  EXPECT_EQ(refusal("implement_plan", args("r1")),
            "the agent is still ending its turn after submitting the plan \u2014 try again in a moment");
  EXPECT_EQ(events_of(project_, task_).size(), before);

  ok("stop_session", task_args);
  ASSERT_FALSE(state_->task_sessions().is_running(task_));
  append(project_, task_, payload::StateChanged{TaskState::Planning, std::nullopt});
  // Copied while the plan is still undecided, since the expected turn is rebuilt from the revision
  // as the command saw it. The decision then changes the stored one to Approved.
  const auto revision = read_task(project_, task_).plan_revisions.at(0);
  const auto logged = runs_logged();
  auto after = ok("implement_plan", args("r1"));
  EXPECT_EQ(text_of(after, "state"), "in_progress");
  const auto task = read_task(project_, task_);
  ASSERT_EQ(task.plan_revisions.size(), 1u);
  EXPECT_EQ(task.plan_revisions[0].status, domain::PlanRevisionStatus::Approved);
  bool approved_by_user = false;
  for (const auto& e : events_of(project_, task_)) {
    // Both halves matter: the approval must name this revision and be recorded as the user's act,
    // not the agent's.
    if (const auto* p = e.payload.get_if<payload::PlanApproved>()) approved_by_user = p->revision_id == "r1" && e.actor == domain::Actor::user();
  }
  EXPECT_TRUE(approved_by_user);
  EXPECT_TRUE(state_->task_sessions().is_running(task_)) << "the decision continues the agent's session";
  // The conversation is not kept by the fake program, so a fresh session opens on the task with the decision last.
  ASSERT_TRUE(eventually([&] { return runs_logged() > logged; })) << fake_log("claude");
  // The expected text comes from the same builder the command relies on, so this checks that the
  // turn reaches the agent unchanged. The wording itself is checked in PlanDecisionTurn.
  const auto turn = sc::decision_turn(revision, {sc::PlanDecision::Implement{}}, PlanTool::ExitPlanMode);
  expect_fresh_prompt_ending_with(turn.prompt);
  // The same revision cannot be decided twice.
  ok("stop_session", task_args);
  // The session is stopped first, otherwise the refusal could be the one about an agent still
  // ending its turn.
  EXPECT_EQ(refusal("split_plan", args("r1")), "plan v1 has already been decided");
}

TEST_F(PlanDecisions, AQuestionIsACommentUnderAFreshIdAndThePlanStaysOnView) {
  // The program logs its start only once it reaches "hang"; a line to read first would hold it.
  install("claude", "out READY\nhang\n");
  planning_with("r1", "Plan A");
  ended_session_here();
  const auto revision = read_task(project_, task_).plan_revisions.at(0);
  const auto logged = runs_logged();
  ok("ask_about_plan", args("r1", R"(,"question":"  why two passes?  ")"));
  ASSERT_TRUE(eventually([&] { return runs_logged() > logged; })) << fake_log("claude");
  // The agent is asked the trimmed question, still planning, and told where its answer goes.
  const auto turn = sc::decision_turn(revision, {sc::PlanDecision::Ask{"why two passes?", "c"}}, PlanTool::ExitPlanMode);
  expect_fresh_prompt_ending_with(turn.prompt);
  EXPECT_NE(last_prompt().find("Their question:\n\nwhy two passes?\n\nYou are still in plan mode."), std::string::npos);
  const auto task = read_task(project_, task_);
  EXPECT_EQ(task.state, TaskState::Planning);
  EXPECT_EQ(task.plan_revisions[0].status, domain::PlanRevisionStatus::Proposed);
  const payload::CommentAdded* question = nullptr;
  const auto evs = events_of(project_, task_);
  for (const auto& e : evs) {
    if (const auto* p = e.payload.get_if<payload::CommentAdded>()) question = p;
  }
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->body, "why two passes?");
  EXPECT_EQ(question->kind, domain::CommentKind::Question);
  // 36 characters is the length of a UUID written with hyphens; the value differs from run to run,
  // so its length is what can be checked.
  EXPECT_EQ(question->comment_id.size(), 36u) << question->comment_id;
}

TEST(PlanDecisionTurn, EachDecisionRecordsItsEventStateAndPrompt) {
  domain::PlanRevision mine;
  mine.id = "r2";
  mine.number = 2;
  // The surrounding whitespace has to be gone from the plan quoted in each prompt, and
  // user_authored decides the heading's words about who wrote it.
  mine.text = "\n Do the thing \n";
  mine.user_authored = true;
  const std::string header = "## Plan v2, which the user wrote themselves\n\nDo the thing";
  struct Case {
    sc::PlanDecision decision;
    PlanTool tool;
    std::size_t event_kind;
    bool plan_mode;
    // Empty when the decision leaves the task's state alone, as Refine, Split and Ask do.
    std::optional<TaskState> next;
    std::string opens;
  };
  const Case cases[] = {
      {{sc::PlanDecision::Implement{}}, PlanTool::ExitPlanMode, payload::PlanApproved::kIndex, false,
       TaskState::InProgress, "The user approved plan v2 in Calvorine. Plan mode is over"},
      {{sc::PlanDecision::Refine{"  tighter  "}}, PlanTool::SubmitPlan, payload::PlanSuperseded::kIndex, true,
       std::nullopt, "The user sent plan v2 back from Calvorine for another revision. Their feedback:\n\ntighter\n\n"},
      {{sc::PlanDecision::Split{}}, PlanTool::ExitPlanMode, payload::PlanSplit::kIndex, true, std::nullopt,
       "The user chose in Calvorine to split plan v2 into sub-tasks"},
      {{sc::PlanDecision::Leave{}}, PlanTool::ExitPlanMode, payload::PlanSetAside::kIndex, false,
       TaskState::InProgress, "The user left plan mode in Calvorine without approving plan v2."},
      {{sc::PlanDecision::Ask{"why?", "c-7"}}, PlanTool::SubmitPlan, payload::CommentAdded::kIndex, true, std::nullopt,
       "The user has a question about plan v2, asked from Calvorine."},
  };
  for (const auto& c : cases) {
    const auto turn = sc::decision_turn(mine, c.decision, c.tool);
    EXPECT_EQ(turn.event.index(), c.event_kind) << c.opens;
    EXPECT_EQ(turn.keeps_plan_mode, c.plan_mode) << c.opens;
    EXPECT_EQ(turn.next_state, c.next) << c.opens;
    EXPECT_EQ(turn.prompt.rfind(c.opens, 0), 0u) << turn.prompt;
    // rfind gives the last place the header and plan occur; the characters from there to the end
    // must be exactly as many as the header has, so nothing may follow the plan.
    EXPECT_EQ(turn.prompt.size() - turn.prompt.rfind(header), header.size()) << "ends with the plan: " << turn.prompt;
  }
  const auto refine = sc::decision_turn(mine, {sc::PlanDecision::Refine{"x"}}, PlanTool::SubmitPlan);
  EXPECT_NE(refine.prompt.find("with `submit_plan`"), std::string::npos);
  // The next revision's number is the current one plus one: the plan here is v2, so the prompt
  // announces v3.
  EXPECT_NE(refine.prompt.find("It is recorded as v3."), std::string::npos);
  EXPECT_EQ(refine.event.get_if<payload::PlanSuperseded>()->feedback, "x");
  const auto claude = sc::decision_turn(mine, {sc::PlanDecision::Refine{"x"}}, PlanTool::ExitPlanMode);
  EXPECT_NE(claude.prompt.find("with `ExitPlanMode`"), std::string::npos);

  // Unlike feedback and questions, a comment id is not trimmed, so " c-7 " keeps its spaces in
  // both the turn and the event. An id of spaces alone counts as missing and gets a generated one.
  const auto kept = sc::decision_turn(mine, {sc::PlanDecision::Ask{"q", " c-7 "}}, PlanTool::SubmitPlan);
  EXPECT_EQ(kept.question_comment_id, " c-7 ") << "a comment id that is not blank stays as it is";
  EXPECT_EQ(kept.event.get_if<payload::CommentAdded>()->comment_id, " c-7 ");
  const auto fresh = sc::decision_turn(mine, {sc::PlanDecision::Ask{"q", "  "}}, PlanTool::SubmitPlan);
  ASSERT_TRUE(fresh.question_comment_id);
  EXPECT_EQ(fresh.question_comment_id->size(), 36u);
  // The id must be generated once and shared, or the turn would point to a comment that the ledger
  // does not hold.
  EXPECT_EQ(fresh.event.get_if<payload::CommentAdded>()->comment_id, *fresh.question_comment_id);
}

class HonorRequests : public PlanDecisions {
 protected:
  // Requests share the id "q-1" and target "r1"; each lapses 86,400,000 ms, or 24 hours, after
  // `at`. A test therefore makes an expired one by moving `at` into the past.
  void request(const sc::PlanDecision& decision, std::int64_t at) {
    append(project_, task_, payload::PlanDecisionRequested{"q-1", "r1", decision, at, at + 86'400'000});
  }
};

TEST_F(HonorRequests, ARequestIsCarriedOutOnlyWhereTheSessionLives) {
  planning_with("r1", "Plan A");
  const std::int64_t now = calvorine_lib::commands::now_millis();
  // No session record: nothing to resume here.
  request({sc::PlanDecision::Implement{}}, now);
  // The result has two layers: an error means the attempt failed, while false means that there was
  // nothing for this machine to carry out. Both are checked, because a plain false must not hide
  // an error.
  auto none = sc::honor_plan_decision_request(*state_, project_, task_);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(*none);

  // A session of another machine: that machine carries it out.
  remote(project_, task_, "session_started",
         R"({"type":"session_started","sessionId":"s-9","workspace":"/elsewhere","harness":"claude"})", "other-replica");
  remote(project_, task_, "session_stopped", R"({"type":"session_stopped","sessionId":"s-9","reason":"turn ended"})",
         "other-replica");
  const auto before = events_of(project_, task_).size();
  none = sc::honor_plan_decision_request(*state_, project_, task_);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(*none);
  EXPECT_EQ(events_of(project_, task_).size(), before);

  // An expired request lapses even for this machine's session.
  ended_session_here();
  // Asked for 86,400,001 ms ago, the request expired at now - 1, a single millisecond before
  // `now`. The session is this machine's by this point, so expiry is what stops it.
  request({sc::PlanDecision::Implement{}}, now - 86'400'001);
  none = sc::honor_plan_decision_request(*state_, project_, task_);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(*none);

  request({sc::PlanDecision::Refine{"tighter"}}, now);
  install("claude", "out READY\nhang\n");  // logs its start at once
  const auto revision = read_task(project_, task_).plan_revisions.at(0);
  const auto logged = runs_logged();
  auto done = sc::honor_plan_decision_request(*state_, project_, task_);
  ASSERT_TRUE(done) << done.error().display();
  ASSERT_TRUE(*done);
  const auto task = read_task(project_, task_);
  EXPECT_EQ(task.plan_revisions[0].status, domain::PlanRevisionStatus::Superseded);
  // The request stays on the task after it is carried out and is marked with honored_at instead of
  // being removed.
  ASSERT_TRUE(task.plan_decision_request);
  EXPECT_TRUE(task.plan_decision_request->honored_at);
  EXPECT_TRUE(state_->task_sessions().is_running(task_)) << "the request continues the agent's session";
  // The agent is started on the task with the requested decision's turn, feedback and all, last.
  ASSERT_TRUE(eventually([&] { return runs_logged() > logged; })) << fake_log("claude");
  const auto turn = sc::decision_turn(revision, {sc::PlanDecision::Refine{"tighter"}}, PlanTool::ExitPlanMode);
  expect_fresh_prompt_ending_with(turn.prompt);
  EXPECT_NE(last_prompt().find("Their feedback:\n\ntighter\n\n"), std::string::npos);
}

}  // namespace
