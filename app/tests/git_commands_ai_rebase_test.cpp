// The agent rebase through the command table with the scripted fake agent: the instruction typed
// into the task's live session, or the paused session resumed with it on the rebase model.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "git_commands/ai_rebase.h"
#include "tool_server/tool_state.h"
#include "session_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;

class AiRebase : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The program logs its run when it reaches "hang": at once, or after the first line typed.
    install("claude", "out READY\nread_line\nhang\n");
    project_ = project_with_repo("REB");
    task_ = task(project_, "Move the parser");
    run_waits_at_an_agent_step();
  }
  std::string args(const std::string& extra = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + extra + "}";
  }
  // A live agent session on the task, its output seen.
  json::Value launch() {
    ok("start_task", args(R"(,"plan":false)"));
    json::Value launched = ok("continue_task", args());
    EXPECT_TRUE(eventually([&] { return emitted_data("session://output", task_).find("READY") != std::string::npos; }));
    return launched;
  }
  // The fake program's runs, one logged line each.
  std::vector<json::Value> runs() const {
    std::vector<json::Value> out;
    std::istringstream lines(fake_log("claude"));
    for (std::string line; std::getline(lines, line);) {
      if (auto v = json::parse(line)) out.push_back(*v);
    }
    return out;
  }
  static std::vector<std::string> argv_of(const json::Value& run) {
    std::vector<std::string> out;
    for (const auto& a : run.find("argv")->as_array()) out.push_back(a.as_string());
    return out;
  }
  std::string project_;
  std::string task_;
};

TEST_F(AiRebase, ALiveSessionIsToldToRebaseWhereItStands) {
  const json::Value launched = launch();
  const std::string session = text_of(*launched.find("session"), "sessionId");
  ASSERT_FALSE(state_->mcp()->is_ai_rebasing(task_));

  const json::Value answer = ok("rebase_with_ai", args());
  EXPECT_EQ(text_of(answer, "state"), "in_progress");
  EXPECT_EQ(text_of(*answer.find("session"), "sessionId"), session);  // the same session, not a new one
  EXPECT_TRUE(state_->mcp()->is_ai_rebasing(task_));
  const std::string wanted = calvorine_lib::git_commands::ai_rebase_prompt("main");
  // The whole instruction is typed into the running program (the terminal shows it) and read by
  // it as one line: its input, not a new run's arguments.
  ASSERT_TRUE(eventually([&] { return emitted_data("session://output", task_).find(wanted) != std::string::npos; }))
      << emitted_data("session://output", task_);
  ASSERT_TRUE(eventually([&] { return runs().size() == 1u; })) << fake_log("claude");
  const auto logged = runs();
  const json::Value& read = *logged[0].find("read");
  ASSERT_EQ(read.as_array().size(), 1u);
  EXPECT_NE(read.as_array()[0].as_string().find("rebase onto main and resolve conflicts"), std::string::npos);
  EXPECT_TRUE(state_->task_sessions().is_running(task_));
}

TEST_F(AiRebase, APausedSessionIsResumedWithTheInstructionOnTheRebaseModel) {
  install("claude", "out READY\nhang\n");
  launch();
  ASSERT_TRUE(eventually([&] { return runs().size() == 1u; })) << fake_log("claude");
  ok("stop_session", args());
  ASSERT_FALSE(state_->task_sessions().is_running(task_));
  ok("set_rebase_model", R"({"projectId":)" + quote(project_) + R"(,"model":"  claude-rebase-7  "})");

  const json::Value answer = ok("rebase_with_ai", args());
  EXPECT_EQ(text_of(answer, "state"), "in_progress");
  EXPECT_TRUE(state_->task_sessions().is_running(task_));
  EXPECT_TRUE(state_->mcp()->is_ai_rebasing(task_));
  ASSERT_TRUE(eventually([&] { return runs().size() == 2u; })) << fake_log("claude");
  const auto first = argv_of(runs()[0]);
  const auto second = argv_of(runs()[1]);
  const auto model_after = [](const std::vector<std::string>& argv) -> std::string {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == "--model") return argv[i + 1];
    }
    return "<none>";
  };
  EXPECT_EQ(model_after(second), "claude-rebase-7") << fake_log("claude");
  EXPECT_NE(model_after(first), "claude-rebase-7");  // the first run was not on the rebase model
  // The resumed run carries the instruction, in its arguments or typed into it.
  const auto carried = [&] {
    const auto args = argv_of(runs()[1]);
    const bool in_args = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a.find("rebase onto main and resolve conflicts") != std::string::npos;
    });
    return in_args || emitted_data("session://output", task_).find("rebase onto main and resolve conflicts") !=
                          std::string::npos;
  };
  EXPECT_TRUE(eventually(carried)) << fake_log("claude");
}

}  // namespace
}  // namespace calvorine_test
