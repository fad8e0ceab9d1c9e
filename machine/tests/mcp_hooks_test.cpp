// The tool server's turn policies that need no application: what an idle coding turn leads to
// (one table over task state, plan, run, goal, supervision and asking steps), the finish signals,
// the reply builders, the progress nudge's gate and the session-id charset.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "circuit/run_state.h"
#include "json/codec.h"
#include "mcp/hooks.h"

namespace calvorine_machine::mcp::hooks {
namespace {

namespace json = calvorine_core::json;
namespace circuit = calvorine_core::circuit;
using calvorine_core::domain::PlanRevision;
using calvorine_core::domain::PlanRevisionStatus;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using std::chrono::seconds;

// Feeds hand-built tasks, hook posts and points in time to the turn policies and compares their
// decisions, without a server or any waiting. For the idle turn, task_of turns a Run kind and a
// few flags into a task with a small circuit, and a table pairs such tasks with the expected
// action. The finish signals live outside the tests and are keyed by session, so those tests use
// ids of their own. The nudge takes its clock and the current time as arguments, which lets
// minutes pass in one call.
enum class Run { None, Finished, NoAgentStep, Work, Rebase };

// A task in `state`, with a plan of `plan` status (none when `plan` is unset) and a run.
Task task_of(TaskState state, Run run, bool asks = false, std::optional<PlanRevisionStatus> plan = std::nullopt,
             bool awaits = false) {
  Task t;
  t.id = "t1";
  t.state = state;
  // Set apart from the revision's status, because the policy is given both: a plan can be on file
  // without anyone waiting for the user.
  t.plan_awaits_user = awaits;
  if (plan) {
    PlanRevision r;
    r.id = "r1";
    r.number = 1;
    r.status = *plan;
    t.plan_revisions.push_back(r);
  }
  // Here the task has no run at all, unlike Finished, which has one with a completed status. The
  // table expects Wait for both when the task is in progress.
  if (run == Run::None) return t;
  circuit::RunState rs;
  rs.status = run == Run::Finished ? circuit::RunStatus::Completed : circuit::RunStatus::Running;
  circuit::Circuit c;
  c.steps.push_back(circuit::Step{"start", "Start", circuit::StepKind::Start{}});
  circuit::StepKind::AgentSession session;
  // Only Rebase changes the goal; the Finished and NoAgentStep tasks carry an agent step with the
  // work goal as well.
  session.goal = run == Run::Rebase ? circuit::SessionGoal::Rebase : circuit::SessionGoal::Work;
  c.steps.push_back(circuit::Step{"agent", "Work", session});
  c.edges.push_back(circuit::Edge{"e1", "start", "next", "agent"});
  // The asking step is added behind the agent and is not the one running, so its mere presence in
  // the circuit is what the policy reacts to.
  if (asks) {
    c.steps.push_back(circuit::Step{"ask", "Ask", circuit::StepKind::WaitForUser{}});
    c.edges.push_back(circuit::Edge{"e2", "agent", "done", "ask"});
  }
  rs.circuit = c;
  circuit::StepRun step;
  step.id = "sr1";
  // For NoAgentStep the running step is the start, though the circuit still contains an agent
  // step. It shows that the policy goes by the step that runs, not by what the circuit holds.
  step.step_id = run == Run::NoAgentStep ? "start" : "agent";
  // The step stays Running even in a Finished run, so there only the status of the run tells the
  // two apart.
  step.status = circuit::StepStatus::Running;
  rs.steps.push_back(step);
  t.run = rs;
  return t;
}

// Many rows meet more than one rule and so fix the order. The rebase row is also supervised and in
// progress, which alone would give KeepGoing, yet StopSession wins. An asking step makes an
// unsupervised turn wait but changes nothing under supervision.
TEST(McpIdleTurn, FirstRuleThatAppliesWins) {
  struct Case {
    const char* name;
    Task task;
    bool supervised;
    IdleTurnAction want;
  };
  const Case cases[] = {
      {"plan awaits the user", task_of(TaskState::Planning, Run::Work, false, PlanRevisionStatus::Proposed, true),
       false, IdleTurnAction::ParkAndWait},
      {"plan decided as split", task_of(TaskState::Planning, Run::None, false, PlanRevisionStatus::Split), false,
       IdleTurnAction::Park},
      {"in progress, no run", task_of(TaskState::InProgress, Run::None), false, IdleTurnAction::Wait},
      {"in review, no run", task_of(TaskState::InReview, Run::None), true, IdleTurnAction::Nothing},
      {"finished run counts as none", task_of(TaskState::InProgress, Run::Finished), true, IdleTurnAction::Wait},
      {"running step is no agent step", task_of(TaskState::NeedsAttention, Run::NoAgentStep), true,
       IdleTurnAction::Nothing},
      {"planning inside a run", task_of(TaskState::Planning, Run::Work), true, IdleTurnAction::Nothing},
      {"rebase goal", task_of(TaskState::InProgress, Run::Rebase, true), true, IdleTurnAction::StopSession},
      {"supervised, needs attention", task_of(TaskState::NeedsAttention, Run::Work, true), true,
       IdleTurnAction::EndRun},
      {"supervised, in progress, even with an asking step", task_of(TaskState::InProgress, Run::Work, true), true,
       IdleTurnAction::KeepGoing},
      {"unsupervised with an asking step", task_of(TaskState::NeedsAttention, Run::Work, true), false,
       IdleTurnAction::Wait},
      {"unsupervised, needs attention", task_of(TaskState::NeedsAttention, Run::Work), false, IdleTurnAction::EndRun},
      {"unsupervised, in progress", task_of(TaskState::InProgress, Run::Work), false, IdleTurnAction::KeepGoing},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure, which would otherwise show only two differing actions.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idle_turn_action(c.task, c.supervised), c.want);
  }
  // Asked directly, it is true for a running rebase and false both for ordinary work and for a
  // task without a run.
  EXPECT_TRUE(circuit_session_goal(task_of(TaskState::InProgress, Run::Rebase)));
  EXPECT_FALSE(circuit_session_goal(task_of(TaskState::InProgress, Run::Work)));
  EXPECT_FALSE(circuit_session_goal(task_of(TaskState::InProgress, Run::None)));
}

TEST(McpFinishSignals, TakenOnceAndClearedByANewPrompt) {
  EXPECT_FALSE(take_finish_signalled("sig-a"));
  note_finish_signalled("sig-a");
  // Two sessions are noted side by side, so taking one's signal has to be kept apart from the
  // other's.
  note_finish_signalled("sig-b");
  EXPECT_TRUE(take_finish_signalled("sig-a"));
  EXPECT_FALSE(take_finish_signalled("sig-a"));  // the second Stop runs the policy
  // A new prompt drops a signal nobody took; left in place, it would be mistaken for a finish of
  // the turn now starting.
  turn_began("sig-b");
  EXPECT_FALSE(take_finish_signalled("sig-b"));
}

// A post comes from a sub-agent only if agent_id is a non-empty string, so "" and 7 do not count.
// Work is pending if either list has an entry: empty tasks with one cron are enough, while an
// object in place of a list is not. A null post is neither.
TEST(McpHookPosts, SubAgentsPendingWorkAndBuilders) {
  struct Case {
    const char* post;
    bool sub_agent;
    bool pending;
  };
  const Case cases[] = {
      {R"({"agent_id":"a1"})", true, false},
      {R"({"agent_id":""})", false, false},
      {R"({"agent_id":7})", false, false},
      {R"({"background_tasks":[{"id":"b"}]})", false, true},
      {R"({"background_tasks":[],"session_crons":[1]})", false, true},
      {R"({"background_tasks":[],"session_crons":{}})", false, false},
      {"null", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.post);
    auto v = json::parse(c.post);
    // Parsing must succeed before the value is dereferenced below, so a bad row ends the test
    // here.
    ASSERT_TRUE(v);
    EXPECT_EQ(hook_from_sub_agent(*v), c.sub_agent);
    EXPECT_EQ(paused_on_pending_work(*v), c.pending);
  }
  // The replies are compared as text, which fixes the order of their keys as well as their
  // content.
  EXPECT_EQ(json::to_text(stop_block("go on")), R"({"decision":"block","reason":"go on"})");
  EXPECT_EQ(json::to_text(post_tool_context("hi")),
            R"({"hookSpecificOutput":{"additionalContext":"hi","hookEventName":"PostToolUse"}})");
  EXPECT_EQ(json::to_text(deny_pre_tool("no")),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"no"}})");
  EXPECT_EQ(sub_agent_status_refusal(), deny_pre_tool(kSubAgentStatusRefusal));
}

TEST(McpProgressNudge, OnlyMainAgentsOfCodingKindsWithContextAndAtMostOncePerInterval) {
  ProgressPulse pulse;
  const auto t0 = ProgressPulse::Clock::now();
  const TaskScope coding{"p", "nudge-1", std::nullopt, SessionKind::Coding};
  const json::Value main_post = *json::parse(R"({"hook_event_name":"PostToolUse"})");
  const json::Value sub_post = *json::parse(R"({"agent_id":"s1"})");
  // 0 s starts the clock, 299 s is too early, 301 s is due, and right after it is not again.
  EXPECT_FALSE(nudge_due(pulse, coding, main_post, true, t0));
  // A refused call must not restart the clock: if this one did, the call at 301 s would be only 2
  // s in and not due.
  EXPECT_FALSE(nudge_due(pulse, coding, main_post, true, t0 + seconds(299)));
  EXPECT_TRUE(nudge_due(pulse, coding, main_post, true, t0 + seconds(301)));
  EXPECT_FALSE(nudge_due(pulse, coding, main_post, true, t0 + seconds(302)));

  const TaskScope full{"p", "nudge-2", std::nullopt, SessionKind::Full};
  const TaskScope planning{"p", "nudge-3", std::nullopt, SessionKind::Planning};
  // The clocks are started directly here. At 1000 s both are long overdue, so the refusals that
  // follow cannot come from the interval.
  pulse.note("nudge-2", t0);
  pulse.note("nudge-3", t0);
  const auto late = t0 + seconds(1000);
  // Each refusal has one cause: a post from a sub-agent, then the false flag for context, then the
  // planning kind.
  EXPECT_FALSE(nudge_due(pulse, full, sub_post, true, late));
  EXPECT_FALSE(nudge_due(pulse, full, main_post, false, late));
  EXPECT_FALSE(nudge_due(pulse, planning, main_post, true, late));
  // The same scope is still due after two refusals, so a refused call does not use up the nudge.
  EXPECT_TRUE(nudge_due(pulse, full, main_post, true, late));
}

TEST(McpSessionIds, OnlyPlainFileNamesPass) {
  // Between them these use letters, digits, hyphen, underscore and an inner dot.
  for (const char* ok : {"0b6e3c1a-2f4d-4e59-9a1b-5c2d3e4f5a6b", "rollout_2024.v2", "A"}) {
    EXPECT_TRUE(safe_session_id(ok)) << ok;
  }
  // A dot may stand inside a name but not lead it, and separators, blanks and control characters
  // are refused wherever they stand, including a newline at the very end.
  for (const char* bad : {"", "../../etc/passwd", "a/b", ".hidden", "a b", "x\n", "tab\t", "semi;colon"}) {
    EXPECT_FALSE(safe_session_id(bad)) << bad;
  }
  // The two lengths sit on either side of the limit: 128 characters pass and 129 do not, with the
  // same valid letter throughout.
  EXPECT_FALSE(safe_session_id(std::string(129, 'a')));
  EXPECT_TRUE(safe_session_id(std::string(128, 'a')));
}

}  // namespace
}  // namespace calvorine_machine::mcp::hooks
