// The tool server as start-up joins it: the task session manager answers stand-by and own
// approvals (false for a task it does not know), coding sessions' tool calls feed the activity
// trail, and a Review session's findings tools read the Changes it is bound to.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/trail.h"
#include "circuit/builtin.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/value.h"
#include "tool_server/review_sessions.h"
#include "tool_handlers/session_services.h"
#include "tool_server/trail_worker.h"
#include "mcp_fixture.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

std::string text_of(const std::expected<json::Value, calvorine_core::store::StoreError>& r) {
  if (!r) return "refused: " + r.error().display();
  return r->find("content")->as_array()[0].find("text")->as_string();
}

TEST_F(McpFixture, SessionServicesAnswerFromTheTaskSessionManager) {
  calvorine_lib::mcp::install_tool_server_services(*app_);
  const auto services = state_->services();
  ASSERT_TRUE(services.is_on_standby && services.reviews_own_approvals && services.spawned_read_only &&
              services.trail_observe && services.assign_session_id);
  EXPECT_FALSE(services.is_on_standby("unknown"));
  EXPECT_FALSE(services.reviews_own_approvals("unknown"));
  EXPECT_EQ(services.spawned_read_only("unknown"), std::nullopt);
  services.assign_session_id("unknown", "s-1");  // no session: nothing to name, nothing fails

  // A coding session's post-tool post reaches the trail through the hook endpoint.
  const std::string project = add_project();
  const std::string task = add_task(project);
  const auto workspace = std::filesystem::path(std::getenv("CALVORINE_DATA_DIR")) / "workspaces" / task / "api";
  std::filesystem::create_directories(workspace / ".git");  // a repository, as the trail counts them
  std::ofstream(workspace / "a.txt") << "one\ntwo\n";
  (void)calvorine_machine::agent::trail::Trails::global().take(task);
  const TaskScope scope{project, task, std::nullopt, SessionKind::Coding};
  const std::string body = R"({"hook_event_name":"PostToolUse","tool_name":"Read","cwd":")" + workspace.string() +
                           R"(","tool_input":{"file_path":")" + (workspace / "a.txt").string() +
                           R"("},"tool_response":{}})";
  (void)state_->hook(scope, body);
  calvorine_machine::mcp::trail_worker::drain();
  const auto steps = calvorine_machine::agent::trail::Trails::global().steps(task);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].path, "a.txt");
}

TEST_F(McpFixture, AReviewSessionsFindingsToolsReadItsChanges) {
  const std::string project = add_project();
  const std::string task = add_task(project);
  calvorine_core::domain::payload::ReviewCommentAdded c;
  c.comment_id = "c1";
  c.body = "Cache it.";
  append(project, task, c);
  const TaskScope review{project, "review:s1", std::nullopt, SessionKind::Review};
  const json::Value call = *json::parse(R"({"name":"get_findings","arguments":{}})");
  EXPECT_EQ(text_of(state_->call(review, call)), "refused: this review session is not bound to any Changes");

  auto services = state_->services();
  auto sessions = std::make_shared<calvorine_machine::mcp::review::ReviewSessions>();
  auto binding = std::make_shared<calvorine_machine::mcp::review::ReviewBinding>();
  binding->subject = calvorine_core::domain::ChangesSubject{calvorine_core::domain::ChangesSubject::Task{task}};
  binding->session = "s1";
  binding->project = project;
  calvorine_machine::mcp::review::ReviewEntry entry;
  entry.binding = binding;
  sessions->insert("s1", entry);
  services.review_sessions = sessions;
  state_->set_services(std::move(services));
  const auto listed = json::parse(text_of(state_->call(review, call)));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->find("findings")->as_array().size(), 1u);
  EXPECT_EQ(listed->find("findings")->as_array()[0].find("commentId")->as_string(), "c1");
  EXPECT_EQ(text_of(state_->call(review, *json::parse(R"({"name":"get_fix_report","arguments":{}})"))),
            "refused: nothing has been handed back on these Changes yet, so there is no Fix Report: the reader sends "
            "findings to the agent with Send to Agent, and its answers come back here");
  // Another kind's call of the same name is no reviewer tool.
  const TaskScope coding{project, task, std::nullopt, SessionKind::Coding};
  EXPECT_EQ(text_of(state_->call(coding, *json::parse(R"({"name":"get_fix_report","arguments":{}})"))),
            "refused: tool 'get_fix_report' is not available to a Coding session");
}

TEST_F(McpFixture, StartUpFillsTheRefusalTheKeyAndSupervision) {
  namespace payload = calvorine_core::domain::payload;
  calvorine_lib::mcp::install_tool_server_services(*app_);
  const std::string project = add_project("ZED");
  const std::string task = add_task(project);
  append(project, task, payload::StateChanged{calvorine_core::domain::TaskState::InProgress, std::nullopt});
  const TaskScope scope{project, task, std::nullopt, SessionKind::Coding};

  // A plan outside the program's own plan mode is refused with the tools' explanation.
  auto reply = state_->hook(scope, R"({"hook_event_name":"PreToolUse","tool_name":"ExitPlanMode",)"
                                   R"("permission_mode":"default","tool_input":{"plan":"x"}})");
  ASSERT_TRUE(reply);
  const std::string text = json::to_text(*reply);
  EXPECT_NE(text.find("Calvorine: this task is in_progress, not planning, so a plan cannot be submitted."),
            std::string::npos)
      << text;

  // The catalogue's examples name the scope's own project.
  const std::string listed = json::to_text(state_->tools(scope));
  EXPECT_NE(listed.find("ZED-"), std::string::npos);
  EXPECT_EQ(listed.find("VOQ-"), std::string::npos);

  // A child of a parent working its sub-tasks is the parent's run's to start; an unknown project
  // is nobody's.
  const std::string child = add_task(project, "Child");
  append(project, child, payload::ParentChanged{task});
  append(project, task,
         payload::RunStarted{"run-1", "builtin:work-subtasks", calvorine_core::circuit::builtin::work_subtasks_circuit()});
  const auto services = state_->services();
  ASSERT_TRUE(services.scheduled_by_a_supervisor);
  auto read = [&](const std::string& id) {
    auto ledger = calvorine_lib::store::open_ledger(project);
    return *calvorine_core::store::events::get_task(*ledger, id);
  };
  EXPECT_FALSE(services.scheduled_by_a_supervisor(project, read(child))) << "the run has not reached the step";
  append(project, task, payload::StepStarted{"run-1", "sr-1", "subtasks", 1, std::nullopt, std::nullopt});
  EXPECT_TRUE(services.scheduled_by_a_supervisor(project, read(child)));
  EXPECT_FALSE(services.scheduled_by_a_supervisor("no-such-project", read(child)));
}

}  // namespace
}  // namespace calvorine_test
