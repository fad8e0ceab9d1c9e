// A person's Stop on an agent at work in a real circuit run, from the task panel and from the Agents
// page: the session is paused and answers not running, while the run holds at its agent step for a
// Resume or a Cancel. The runner the program installs, the scripted fake agent as claude.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "domain/payloads/sessions_runs.h"
#include "runner/run_driver.h"
#include "session_commands_fixture.h"

namespace {

namespace json = calvorine_core::json;

class StopInARun : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    install("claude", "out READY\nhang\n");
    // The runner the program installs at start-up, not the recording one.
    calvorine_lib::session_commands::install_run_driver(calvorine_machine::circuit::runner::make_run_driver());
    project_ = project_with_repo("STP");
  }
  std::string args(const std::string& task_id, const std::string& extra = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_id) + extra + "}";
  }
  // The status of the latest run of the run's agent step, "<none>" when it has none.
  static std::string agent_step_status(const json::Value& task) {
    const json::Value* run = task.find("run");
    if (run == nullptr || !run->is_object()) return "<none>";
    std::vector<std::string> agent_steps;
    for (const json::Value& step : run->find("circuit")->find("steps")->as_array()) {
      const json::Value* kind = step.find("kind");
      if (kind != nullptr && kind->is_object() && text_of(*kind, "kind") == "agent_session") {
        agent_steps.push_back(text_of(step, "id"));
      }
    }
    std::string status = "<none>";
    for (const json::Value& s : run->find("steps")->as_array()) {
      if (std::find(agent_steps.begin(), agent_steps.end(), text_of(s, "stepId")) != agent_steps.end()) {
        status = text_of(s, "status");
      }
    }
    return status;
  }
  static std::string flag_of(const json::Value& task, std::string_view record, std::string_view key) {
    const json::Value* r = task.find(record);
    const json::Value* f = r != nullptr && r->is_object() ? r->find(key) : nullptr;
    return f == nullptr ? "<none>" : json::to_text(*f);
  }
  std::string project_;
};

TEST_F(StopInARun, TheSessionIsPausedAndTheRunHoldsAtItsAgentStep) {
  for (const char* command : {"stop_session", "agents_stop_session"}) {
    const std::string task_id = task(project_, std::string("Stopped from ") + command);
    ok("start_task", args(task_id, R"(,"plan":false)"));
    ASSERT_TRUE(eventually([&] { return state_->task_sessions().is_running(task_id); })) << command;
    const json::Value working = ok("get_task", args(task_id));
    const std::string run_id = text_of(*working.find("run"), "runId");
    ASSERT_EQ(agent_step_status(working), "running") << command << " " << json::to_text(working);

    ok(command, args(task_id));
    const json::Value held = ok("get_task", args(task_id));
    EXPECT_FALSE(state_->task_sessions().is_running(task_id)) << command;
    EXPECT_EQ(flag_of(held, "session", "running"), "false") << command;
    EXPECT_EQ(flag_of(held, "session", "standby"), "false") << command;
    EXPECT_EQ(text_of(*held.find("run"), "runId"), run_id) << command;
    EXPECT_EQ(text_of(*held.find("run"), "status"), "running") << command;
    EXPECT_EQ(agent_step_status(held), "running") << command;
    const auto evs = events_of(project_, task_id);
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back().payload.type_name(), "session_paused") << command;
    // Nothing takes the step up again behind the person's back.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const json::Value later = ok("get_task", args(task_id));
    EXPECT_EQ(flag_of(later, "session", "running"), "false") << command;
    EXPECT_EQ(agent_step_status(later), "running") << command;
  }
}

}  // namespace
