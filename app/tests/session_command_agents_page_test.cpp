// Stopping one item of an Agents-page row through the command table: the row kind checked first,
// the refusals for work and sub-agents the fleet no longer knows, and the argument order.
#include <gtest/gtest.h>

#include "link_commands_fixture.h"

namespace {

class AgentsPageStops : public calvorine_test::LinkFixture {};

TEST_F(AgentsPageStops, RefusalsNameTheCause) {
  struct Case {
    const char* command;
    const char* args;
    const char* refusal;
  };
  const Case cases[] = {
      {"agents_stop_background", R"({"kind":"Session","subject":"t1","workId":"w1"})",
       "not an Agents page row kind: Session"},
      {"agents_stop_sub_agent", R"({"kind":"tasks","subject":"t1","agentId":"a1"})",
       "not an Agents page row kind: tasks"},
      {"agents_stop_background", R"({"kind":"session","subject":"t1","workId":"w1"})",
       "That work has already finished."},
      {"agents_stop_background", R"({"kind":"chat","subject":"c1","workId":"w1"})",
       "That work has already finished."},
      {"agents_stop_sub_agent", R"({"kind":"review","subject":"r1","agentId":"a1"})",
       "That Sub-agent has already finished."},
      {"agents_stop_sub_agent", R"({"kind":"ask","subject":"t1","agentId":"a1"})",
       "That Sub-agent has already finished."},
      // The keys are read in order: kind and subject first, then the item's id.
      {"agents_stop_background", R"({"kind":"session","subject":"t1"})",
       "invalid args `workId` for command `agents_stop_background`: command agents_stop_background missing "
       "required key workId"},
      {"agents_stop_sub_agent", R"({"subject":"t1","agentId":"a1"})",
       "invalid args `kind` for command `agents_stop_sub_agent`: command agents_stop_sub_agent missing required key "
       "kind"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.refusal) << c.command << " " << c.args;
}

TEST_F(AgentsPageStops, AnAskWithNoQuestionAgentAnswersFalseEachTime) {
  EXPECT_EQ(calvorine_core::json::to_text(ok("agents_stop_ask", R"({"taskId":"t1"})")), "false");
  EXPECT_EQ(calvorine_core::json::to_text(ok("agents_stop_ask", R"({"taskId":"t1"})")), "false");
}

}  // namespace

#include "tool_server/tool_state.h"
#include "session_commands_fixture.h"

namespace {

namespace fleet = calvorine_machine::agent::fleet;

class AgentsPageSessionStop : public calvorine_test::SessionFixture {};

TEST_F(AgentsPageSessionStop, TheRowEndsStoppedAndTheSessionIsPausedForAResumeOrCancel) {
  install("claude", "out READY\nhang\n");
  const auto project = project_with_repo("AGS");
  const auto task_id = task(project, "Watched");
  run_waits_at_an_agent_step();
  const std::string args = R"({"projectId":)" + quote(project) + R"(,"taskId":)" + quote(task_id);
  ok("start_task", args + R"(,"plan":false})");
  ok("continue_task", args + "}");
  ASSERT_TRUE(state_->task_sessions().is_running(task_id));
  auto& fl = state_->mcp()->fleet();
  calvorine_machine::mcp::TaskScope scope;
  scope.project_id = project;
  scope.task_id = task_id;
  scope.kind = calvorine_machine::mcp::SessionKind::Coding;
  fl.observe(scope, calvorine_core::json::Value::object({{"hook_event_name", calvorine_core::json::Value("Stop")}}), 1000);
  // The agent's process as the page last saw it running.
  fl.reconcile({fleet::LiveProcess{fleet::RowKey{task_id, fleet::RowKind::Session}, project, std::nullopt, 4242, 900, std::nullopt}},
               1000);
  ASSERT_EQ(fl.rows().size(), 1u);
  const auto calls_before = runner_->calls().size();

  ok("agents_stop_session", args + "}");
  // The program ends for good, not held on stand-by, and its turn is not handed on to the run as if
  // the agent had finished: the run stays at its agent step for the person.
  EXPECT_FALSE(state_->task_sessions().is_running(task_id));
  EXPECT_FALSE(state_->task_sessions().is_on_standby(task_id));
  for (std::size_t i = calls_before; i < runner_->calls().size(); ++i)
    EXPECT_NE(runner_->calls()[i].op, "finish_session") << runner_->calls()[i].detail;
  const auto evs = events_of(project, task_id);
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back().payload.type_name(), "session_paused");
  fl.reconcile({}, 2000);
  const auto ended = fl.recently_ended(2000);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].how, fleet::EndHow::Stopped);

  // Resume takes the task up again.
  ok("resume_task", args + "}");
  EXPECT_TRUE(state_->task_sessions().is_running(task_id));

  EXPECT_EQ(refusal("agents_stop_session", R"({"projectId":)" + quote(project) + "}"),
            "invalid args `taskId` for command `agents_stop_session`: command agents_stop_session missing required "
            "key taskId");
}

}  // namespace
