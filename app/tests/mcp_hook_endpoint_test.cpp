// The hook endpoint end to end on the application's state: the waiting mark and its notices by
// kind and event, naming the session (and refusing ids that are no plain file name), the read-only
// guard, the system's own tools, plan capture, the turn-end policy and the progress nudge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "agent/read_only_check.h"
#include "circuit/builtin.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "json/source.h"
#include "tool_server/approval.h"
#include "mcp/hooks.h"
#include "mcp_fixture.h"
#include "util/clock.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
namespace hooks = calvorine_machine::mcp::hooks;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::TaskState;
using calvorine_test::McpFixture;

class McpHookEndpoint : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    project_ = add_project();
    task_ = add_task(project_);
  }
  TaskScope scope(SessionKind kind = SessionKind::Coding) const {
    return TaskScope{project_, task_, std::nullopt, kind};
  }
  std::optional<json::Value> post(const TaskScope& sc, const std::string& body) { return state_->hook(sc, body); }
  std::size_t marks() { return sent("session://permission-state").size(); }
  void set_state(TaskState s) { append(project_, task_, payload::StateChanged{s, std::nullopt}); }

  std::string project_;
  std::string task_;
};

TEST_F(McpHookEndpoint, WaitingMarkFollowsTheEventsOfCodingSessions) {
  struct Case {
    const char* body;
    bool waiting_after;
    const char* reason;  // of the notice sent; null: none sent
  };
  set_state(TaskState::InProgress);  // no run: an idle turn waits for the person
  const Case cases[] = {
      {R"({"hook_event_name":"Notification"})", true, "agent"},
      {R"({"hook_event_name":"UserPromptSubmit"})", false, "agent"},
      {R"({"hook_event_name":"Stop"})", true, "question"},
      {R"({"hook_event_name":"Stop","agent_id":"sub-1"})", true, nullptr},
      {R"({"hook_event_name":"Stop","background_tasks":[{"id":"b1"}]})", false, "agent"},
      {R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion"})", true, "agent"},
      {R"({"hook_event_name":"PostToolUse","tool_name":"Read"})", false, "agent"},
      {R"({"hook_event_name":"SubagentStart"})", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::size_t before = marks();
    EXPECT_FALSE(post(scope(), c.body));
    EXPECT_EQ(state_->is_waiting(task_), c.waiting_after);
    if (c.reason == nullptr) {
      EXPECT_EQ(marks(), before);
      continue;
    }
    ASSERT_EQ(marks(), before + 1);
    const json::Value notice = sent("session://permission-state").back();
    EXPECT_EQ(notice.find("reason")->as_string(), c.reason);
    EXPECT_EQ(notice.find("waiting")->as_bool(), c.waiting_after);
  }
}

// claude tells of a wait again a minute after it began (its idle notice): the wait goes on from its
// first moment and keeps saying what it waits for, also once the terminal shows more of it.
TEST_F(McpHookEndpoint, AWaitToldAgainKeepsItsFirstMomentAndItsReason) {
  using calvorine_machine::agent::session::ScreenWait;
  struct Unpin {
    ~Unpin() { calvorine_core::util::pin_clock(std::nullopt); }
  } unpin;
  set_state(TaskState::InProgress);  // no run: an idle turn waits for the person
  state_->register_token("tok-clock", scope());
  const std::int64_t began = 1'800'000'000'000;
  calvorine_core::util::pin_clock(began);
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"Stop"})"));
  const std::size_t told = marks();

  calvorine_core::util::pin_clock(began + 60'000);
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"Notification","message":"Claude is waiting for your input"})"));
  auto mark = state_->waiting_mark(task_);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->since_ms, began);
  EXPECT_EQ(mark->reason, "question");
  EXPECT_EQ(marks(), told) << "nothing new to tell";

  // The terminal shows a question later on: it says more, the wait still began at the turn's end.
  calvorine_core::util::pin_clock(began + 90'000);
  calvorine_machine::mcp::show_screen_wait(*state_, task_, ScreenWait{ScreenWait::Kind::Question, "Trust this folder?"});
  calvorine_core::util::pin_clock(began + 95'000);
  calvorine_machine::mcp::show_screen_wait(*state_, task_, ScreenWait{ScreenWait::Kind::ModelError, "API Error: 500"});
  mark = state_->waiting_mark(task_);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->reason, "model-error");
  EXPECT_EQ(mark->since_ms, began);
  // Once the hooks' wait is over, the terminal's goes on from when it was first shown.
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"Stop","background_tasks":[{"id":"b1"}]})"));
  EXPECT_EQ(state_->waiting_mark(task_)->since_ms, began + 90'000);

  // A new wait after the agent worked again starts anew.
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"UserPromptSubmit"})"));
  EXPECT_FALSE(state_->is_waiting(task_));
  calvorine_core::util::pin_clock(began + 120'000);
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"Notification"})"));
  mark = state_->waiting_mark(task_);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->reason, "agent");
  EXPECT_EQ(mark->since_ms, began + 120'000);
}

TEST_F(McpHookEndpoint, OtherKindsAndHelpersLeaveTheMarkAlone) {
  struct Case {
    SessionKind kind;
    const char* body;
  };
  const Case cases[] = {
      {SessionKind::Helper, R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion"})"},
      {SessionKind::Chat, R"({"hook_event_name":"PostToolUse","tool_name":"Read"})"},
      {SessionKind::Planning, R"({"hook_event_name":"Notification"})"},
      {SessionKind::Planning, R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})"},
      {SessionKind::Full, R"({"hook_event_name":"SessionStart"})"},
      {SessionKind::Coding, "this is not json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_FALSE(post(scope(c.kind), c.body));
    EXPECT_EQ(marks(), 0u);
    EXPECT_FALSE(state_->is_waiting(task_));
  }
  // A Full session's turn end leads to nothing whatever the state.
  set_state(TaskState::InProgress);
  EXPECT_FALSE(post(scope(SessionKind::Full), R"({"hook_event_name":"Stop"})"));
  EXPECT_FALSE(state_->is_waiting(task_));
}

TEST_F(McpHookEndpoint, SessionStartNamesTheSessionOnceWithAPlainId) {
  state_->await_session_name(task_, UnnamedSession{project_, "/w", HarnessId::Claude});
  // No id, and an id that could reach outside a folder, change nothing.
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"SessionStart"})"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"SessionStart","session_id":"../../x"})"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not a plain file name"), std::string::npos);
  EXPECT_TRUE(state_->session_unnamed(task_));
  EXPECT_TRUE(payloads<payload::SessionIdAssigned>(project_, task_).empty());

  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"SessionStart","session_id":"sess-1"})"));
  EXPECT_FALSE(state_->session_unnamed(task_));
  EXPECT_FALSE(state_->name_session(task_, "sess-2"));  // named already
  EXPECT_FALSE(state_->name_session(task_, ""));
  const auto named = payloads<payload::SessionIdAssigned>(project_, task_);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].session_id, "sess-1");
  ASSERT_FALSE(sent("task://updated").empty());
  EXPECT_EQ(json::to_text(sent("task://updated").back()),
            json::to_text(json::Value::object({{"projectId", project_}, {"taskId", task_}})));
}

TEST_F(McpHookEndpoint, EditsInsideAReadOnlyRepositoryAreRefusedInEveryKindButReview) {
  const std::filesystem::path repo = dir_ / "api";
  std::filesystem::create_directories(repo);
  const std::string other = add_project("OTH", {repo.string()});
  const std::string other_task = add_task(other);
  const std::string edit = R"({"hook_event_name":"PreToolUse","tool_name":"Edit","cwd":"/","tool_input":{"file_path":")" +
                           (repo / "main.c").string() + R"("}})";
  auto sc = [&](SessionKind k) { return TaskScope{other, other_task, std::nullopt, k}; };
  // Not read-only yet: the post goes on to the kind routing and gets no answer.
  EXPECT_FALSE(post(sc(SessionKind::Coding), edit));
  sql("UPDATE project_repos SET read_only = 1");
  const json::Value refusal = pre_tool_refusal(std::string(calvorine_machine::agent::read_only::kRefusal));
  for (SessionKind k : {SessionKind::Coding, SessionKind::Planning, SessionKind::Chat, SessionKind::Helper}) {
    auto reply = post(sc(k), edit);
    ASSERT_TRUE(reply) << calvorine_machine::mcp::to_string(k);
    EXPECT_EQ(json::to_text(*reply), json::to_text(refusal));
  }
  EXPECT_FALSE(post(sc(SessionKind::Review), edit));
}

TEST_F(McpHookEndpoint, TheSystemsOwnToolsAreAllowedWithoutACardOrARecord) {
  auto reply = post(scope(), R"({"hook_event_name":"PermissionRequest","tool_name":"mcp__calvorine__get_task"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(allow_response(std::nullopt)));
  EXPECT_TRUE(sent("tool://approval-request").empty());
  EXPECT_TRUE(payloads<payload::ToolCallResolved>(project_, task_).empty());

  // A remembered rule allows at once and is recorded as accepted by itself.
  state_->grant(task_, "Edit");
  reply = post(scope(), R"({"hook_event_name":"PermissionRequest","tool_name":"Edit","tool_input":{}})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(allow_response(std::nullopt)));
  const auto recorded = payloads<payload::ToolCallResolved>(project_, task_);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].tool_name, "Edit");
  EXPECT_EQ(recorded[0].decision, calvorine_core::domain::ToolCallDecision::AutoAccepted);
  EXPECT_TRUE(sent("tool://approval-request").empty());
}

TEST_F(McpHookEndpoint, ClassifierDenialsReachTheWindows) {
  EXPECT_FALSE(post(scope(SessionKind::Eval), R"({"hook_event_name":"PermissionDenied","tool_name":"Bash","tool_input":{"command":"rm"}})"));
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"PermissionDenied","tool_name":"Write","denial_reason":"too wide"})"));
  const auto denials = sent("tool://classifier-denied");
  ASSERT_EQ(denials.size(), 2u);
  EXPECT_EQ(denials[0].find("reason")->as_string(), "Blocked by auto mode's safety classifier");
  EXPECT_EQ(json::to_text(*denials[0].find("toolInput")), R"({"command":"rm"})");
  EXPECT_EQ(denials[1].find("reason")->as_string(), "too wide");
  EXPECT_TRUE(denials[1].find("toolInput")->is_null());
}

TEST_F(McpHookEndpoint, ExitPlanModeRecordsThePlanOfAPlanningTask) {
  const std::string plan = R"({"hook_event_name":"PreToolUse","tool_name":"ExitPlanMode","session_id":"s-9",)"
                           R"("tool_input":{"plan":"  1. read\n2. write  ","planFilePath":"/p.md"}})";
  // In progress: no reply in the program's own plan mode, the refusal in any other mode.
  set_state(TaskState::InProgress);
  {
    SessionServices sv;
    sv.not_planning_refusal = [](const calvorine_core::domain::Task&) {
    return std::string("this task is in_progress, not planning.");
  };
    state_->set_services(sv);
  }
  EXPECT_FALSE(post(scope(), plan));
  EXPECT_TRUE(state_->is_waiting(task_));
  const std::string in_default_mode = R"({"hook_event_name":"PreToolUse","tool_name":"ExitPlanMode",)"
                                      R"("permission_mode":"default","tool_input":{"plan":"x"}})";
  auto reply = post(scope(), in_default_mode);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(hooks::deny_pre_tool("Calvorine: this task is in_progress, not planning.")));

  set_state(TaskState::Planning);
  // A Full session or a sub-agent records nothing.
  EXPECT_FALSE(post(scope(SessionKind::Full), plan));
  reply = post(scope(), R"({"hook_event_name":"PreToolUse","tool_name":"ExitPlanMode","agent_id":"a","tool_input":{"plan":"p"}})");
  EXPECT_FALSE(reply);
  reply = post(scope(), R"({"hook_event_name":"PreToolUse","tool_name":"ExitPlanMode","tool_input":{"plan":"   "}})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(hooks::deny_pre_tool(hooks::kNoPlan)));
  EXPECT_TRUE(payloads<payload::PlanProposed>(project_, task_).empty());

  reply = post(scope(), plan);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::to_text(*reply), json::to_text(hooks::deny_pre_tool(hooks::kPlanRecorded)));
  const auto plans = payloads<payload::PlanProposed>(project_, task_);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].text, "1. read\n2. write");
  EXPECT_EQ(plans[0].plan_file, "/p.md");
  EXPECT_EQ(plans[0].session_id, "s-9");
  EXPECT_FALSE(plans[0].user_authored);
  EXPECT_EQ(task(project_, task_).current_plan()->number, 1u);
}

TEST_F(McpHookEndpoint, TurnEndFinishSignalAndSubAgentStatus) {
  set_state(TaskState::InProgress);
  // A finish signal lets the first Stop end quietly; the second runs the policy (waiting).
  hooks::note_finish_signalled(task_);
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"Stop"})"));
  EXPECT_FALSE(state_->is_waiting(task_));
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"Stop"})"));
  EXPECT_TRUE(state_->is_waiting(task_));

  const char* status = R"({"hook_event_name":"PreToolUse","tool_name":"mcp__calvorine__update_status","agent_id":"s1"})";
  for (SessionKind k : {SessionKind::Coding, SessionKind::Planning}) {
    auto reply = post(scope(k), status);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, hooks::sub_agent_status_refusal());
  }
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"PreToolUse","tool_name":"mcp__calvorine__update_status"})"));
}

// On the unattended circuit, the agent that hands its work in from its running agent step may end
// that turn; the turn after it is judged by the policy again (sent back with the unattended reason).
TEST_F(McpHookEndpoint, AHandInFromTheUnattendedAgentStepLetsTheNextStopThrough) {
  namespace circuit = calvorine_core::circuit;
  set_state(TaskState::InProgress);
  append(project_, task_, payload::RunStarted{"run-1", "builtin:unattended", circuit::builtin::unattended_circuit()});
  append(project_, task_, payload::StepStarted{"run-1", "sr-1", "implement", 1, std::nullopt, std::nullopt});
  auto params = json::parse(R"({"name":"update_status","arguments":{"status":"in_review"}})");
  ASSERT_TRUE(params);
  auto handed = state_->call(scope(), *params);
  ASSERT_TRUE(handed) << handed.error().display();
  EXPECT_NE(json::to_text(*handed).find("Your work is handed off"), std::string::npos) << json::to_text(*handed);

  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"Stop"})"));
  auto again = post(scope(), R"({"hook_event_name":"Stop"})");
  ASSERT_TRUE(again);
  EXPECT_NE(json::to_text(*again).find("nobody is reading this session"), std::string::npos) << json::to_text(*again);
}

// What the terminal shows the agent waits for is kept beside the hooks' mark and wins over it
// (it says more); the person's answer, or the agent at work again, clears it.
TEST_F(McpHookEndpoint, TheTerminalsWaitIsShownUntilTheAgentWorksAgain) {
  using calvorine_machine::agent::session::ScreenWait;
  set_state(TaskState::InProgress);  // no run: an idle turn waits for the person
  calvorine_machine::mcp::show_screen_wait(*state_, task_, ScreenWait{ScreenWait::Kind::ModelError, "API Error: 500"});
  EXPECT_FALSE(state_->is_waiting(task_)) << "a task without a token is not this server's";
  state_->register_token("tok-screen", scope());

  calvorine_machine::mcp::show_screen_wait(*state_, task_, ScreenWait{ScreenWait::Kind::ModelError, "API Error: 500"});
  auto mark = state_->waiting_mark(task_);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->reason, "model-error");
  EXPECT_EQ(mark->detail, "API Error: 500");
  EXPECT_GT(mark->since_ms, 0);
  ASSERT_EQ(marks(), 1u);
  EXPECT_EQ(sent("session://permission-state").back().find("reason")->as_string(), "agent");
  EXPECT_TRUE(sent("session://permission-state").back().find("waiting")->as_bool());
  // Drawn again: the same wait, kept from its start, told once.
  calvorine_machine::mcp::show_screen_wait(*state_, task_, ScreenWait{ScreenWait::Kind::ModelError, "API Error: 500"});
  EXPECT_EQ(marks(), 1u);
  EXPECT_EQ(state_->waiting_mark(task_)->since_ms, mark->since_ms);

  // The turn's end marks the hooks' wait; the terminal's still says why.
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"Stop"})"));
  EXPECT_EQ(state_->waiting_mark(task_)->reason, "model-error");
  // The person answers in the terminal: the turn's end still waits for them.
  calvorine_machine::mcp::show_screen_wait(*state_, task_, std::nullopt);
  EXPECT_EQ(state_->waiting_mark(task_)->reason, "question");
  EXPECT_TRUE(sent("session://permission-state").back().find("waiting")->as_bool());

  calvorine_machine::mcp::show_screen_wait(*state_, task_, ScreenWait{ScreenWait::Kind::Question, "Trust this folder?"});
  EXPECT_EQ(state_->waiting_mark(task_)->reason, "terminal-question");
  EXPECT_EQ(sent("session://permission-state").back().find("reason")->as_string(), "question");
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"PostToolUse","tool_name":"Read"})"));
  EXPECT_FALSE(state_->waiting_mark(task_));
  EXPECT_FALSE(sent("session://permission-state").back().find("waiting")->as_bool());
}

TEST_F(McpHookEndpoint, ThePlanAwaitingTheUserParksTheSessionAndWaits) {
  set_state(TaskState::Planning);
  append(project_, task_, payload::PlanProposed{"r1", "the plan", std::nullopt, std::nullopt, false});
  ASSERT_TRUE(task(project_, task_).plan_awaits_user);
  std::promise<std::string> parked;
  {
    SessionServices sv;
    sv.park_session = [&](const std::string&, const std::string& t)
                                           -> std::expected<void, StoreError> {
    parked.set_value(t);
    return {};
  };
    state_->set_services(sv);
  }
  EXPECT_FALSE(post(scope(), R"({"hook_event_name":"Stop"})"));
  EXPECT_TRUE(state_->is_waiting(task_));
  auto f = parked.get_future();
  // The park thread sleeps on the manual clock, so it goes at once.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), task_);
}

TEST_F(McpHookEndpoint, ProgressNudgeAfterFiveMinutesOfSilence) {
  // The default program takes added context; the first post only starts the pulse.
  const char* post_tool = R"({"hook_event_name":"PostToolUse","tool_name":"Read"})";
  EXPECT_FALSE(post(scope(), post_tool));
  state_->progress_pulse().note(task_, calvorine_machine::mcp::hooks::ProgressPulse::Clock::now() - std::chrono::seconds(301));
  auto reply = post(scope(), post_tool);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, hooks::post_tool_context(hooks::kProgressNudge));
  EXPECT_FALSE(post(scope(), post_tool));
  // A program that shows no added context is never nudged.
  state_->set_session_harness(task_, HarnessId::Codex);
  state_->progress_pulse().note(task_, calvorine_machine::mcp::hooks::ProgressPulse::Clock::now() - std::chrono::seconds(999));
  ASSERT_FALSE(state_->session_harness(task_).capabilities().hook_additional_context);
  EXPECT_FALSE(post(scope(), post_tool));
}

}  // namespace
}  // namespace calvorine_lib::mcp
