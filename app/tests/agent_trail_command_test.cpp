// A task's live trail as the page sees it: each recorded batch of a coding session's tool calls
// sent as "trail://step" in the order observed, and the `agent_trail` command's steps so far.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/trail.h"
#include "bindings/commands_table.h"
#include "bindings/dispatch.h"
#include "json/source.h"
#include "json/value.h"
#include "mcp_fixture.h"
#include "shell/invocation.h"
#include "tool_handlers/session_services.h"
#include "tool_server/trail_worker.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

class AgentTrail : public McpFixture {
 protected:
  std::string agent_trail(const std::string& args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed) << args;
    auto slot = std::make_shared<calvorine_lib::shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs a;
    a.value = parsed ? *parsed : json::Value();
    calvorine_lib::shell::Invocation inv("agent_trail", std::move(a), "main", slot);
    slot->dispatched(calvorine_lib::dispatch::dispatch(*app_, calvorine_lib::command_table(), std::move(inv)));
    auto out = slot->wait();
    return out.answer ? out.answer->json : "<none>";
  }
  std::string post(const std::filesystem::path& workspace, const std::string& file) {
    return R"({"hook_event_name":"PostToolUse","tool_name":"Read","cwd":")" + workspace.string() +
           R"(","tool_input":{"file_path":")" + (workspace / file).string() + R"("},"tool_response":{}})";
  }
  // The task's workspace of one repository holding `files`, its trail empty.
  std::filesystem::path workspace_of(const std::string& task, std::initializer_list<const char*> files) {
    const auto workspace = std::filesystem::path(std::getenv("CALVORINE_DATA_DIR")) / "workspaces" / task / "api";
    std::filesystem::create_directories(workspace / ".git");
    for (const char* f : files) std::ofstream(workspace / f) << f << "\n";
    (void)calvorine_machine::agent::trail::Trails::global().take(task);
    return workspace;
  }
};

TEST_F(AgentTrail, StepsGoToTheWindowsInTheOrderObserved) {
  attach_app();
  calvorine_lib::mcp::install_tool_server_services(*app_);
  const std::string project = add_project();
  const std::string task = add_task(project);
  const auto workspace = workspace_of(task, {"a.txt", "b.txt"});
  EXPECT_EQ(agent_trail(R"({"taskId":)" + json::to_text(task) + "}"), "[]");

  const TaskScope scope{project, task, std::nullopt, SessionKind::Coding};
  (void)state_->hook(scope, post(workspace, "a.txt"));
  (void)state_->hook(scope, post(workspace, "b.txt"));
  calvorine_machine::mcp::trail_worker::drain();

  std::vector<std::string> sent;
  for (const auto& e : shell_.emitted()) {
    if (e.event == "trail://step" && e.payload.find("taskId") && e.payload.find("taskId")->as_string() == task) {
      sent.push_back(json::to_text(e.payload));
    }
  }
  ASSERT_EQ(sent.size(), 2u);
  const auto steps = calvorine_machine::agent::trail::Trails::global().steps(task);
  ASSERT_EQ(steps.size(), 2u);
  // Each event carries its own batch as recorded, "steps" before "taskId".
  for (std::size_t i = 0; i < 2; ++i) {
    std::string batch;
    calvorine_machine::agent::trail::write_json(batch, std::vector{steps[i]});
    EXPECT_EQ(sent[i], R"({"steps":)" + batch + R"(,"taskId":)" + json::to_text(task) + "}");
  }
  EXPECT_EQ(steps[0].path, "a.txt");
  EXPECT_EQ(steps[1].seq, steps[0].seq + 1);

  std::string all;
  calvorine_machine::agent::trail::write_json(all, steps);
  EXPECT_EQ(agent_trail(R"({"taskId":)" + json::to_text(task) + "}"), all);
  EXPECT_EQ(agent_trail(R"({"task_id":"x"})"),
            R"("invalid args `taskId` for command `agent_trail`: command agent_trail missing required key taskId")");
  (void)calvorine_machine::agent::trail::Trails::global().take(task);
  EXPECT_EQ(agent_trail(R"({"taskId":)" + json::to_text(task) + "}"), "[]");
}

// The trail's worker outlives the application whose windows it tells: once that application has
// gone, a tool call is still placed on the trail and nothing is sent through what is left of it.
TEST_F(AgentTrail, TheTrailStopsTellingAnApplicationThatHasGone) {
  attach_app();
  calvorine_lib::mcp::install_tool_server_services(*app_);
  const std::string task = add_task(add_project());
  const auto read = json::parse(post(workspace_of(task, {"a.txt"}), "a.txt"));
  ASSERT_TRUE(read);

  app_.reset();
  ASSERT_TRUE(calvorine_machine::mcp::trail_worker::observe(task, *read, 1000));
  calvorine_machine::mcp::trail_worker::drain();
  EXPECT_EQ(calvorine_machine::agent::trail::Trails::global().steps(task).size(), 1u);
  for (const auto& e : shell_.emitted()) EXPECT_NE(e.event, "trail://step");
  (void)calvorine_machine::agent::trail::Trails::global().take(task);
}

}  // namespace
}  // namespace calvorine_test
