// The Agents page's costs through the command table: a task's session run by the agent program the
// tool server recorded for it is priced from that program's own transcript files where the program
// keeps them, its sub-agents' too, live and once it has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "session_commands_fixture.h"
#include "session_store/usage.h"
#include "tool_server/tool_state.h"

namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace usage = calvorine_machine::session_store::usage;
using calvorine_machine::store::transcripts::TokenUsage;

class AgentsPageCosts : public calvorine_test::SessionFixture {
 protected:
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // The row of `kind` for `subject` in an `agents_snapshot` answer's `list` ("rows" or "ended").
  static const json::Value* row(const json::Value& snap, const char* list, const std::string& subject) {
    const auto* rows = snap.find(list);
    if (rows == nullptr || !rows->is_array()) return nullptr;
    for (const auto& r : rows->as_array()) {
      const auto* s = r.find("subject");
      if (s != nullptr && s->is_string() && s->as_string() == subject) return &r;
    }
    return nullptr;
  }
  // A post of the agent's hooks, as the tool server's hook route hands it on.
  void hook(const std::string& project_id, const std::string& task_id, const std::string& body) {
    calvorine_machine::mcp::TaskScope scope;
    scope.project_id = project_id;
    scope.task_id = task_id;
    scope.kind = calvorine_machine::mcp::SessionKind::Coding;
    (void)state_->mcp()->hook(scope, body);
  }
  static double number(const json::Value* v, const char* key) {
    if (v == nullptr) return -1;
    const auto* n = v->find(key);
    if (n == nullptr || !n->is_number()) return -1;
    if (n->kind() == json::Kind::F64) return n->as_f64();
    return n->kind() == json::Kind::U64 ? static_cast<double>(n->as_u64()) : static_cast<double>(n->as_i64());
  }
};

std::string claude_line(const std::string& id, const std::string& model, std::uint64_t in, std::uint64_t out) {
  return R"({"type":"assistant","uuid":")" + id + R"(","message":{"id":")" + id + R"(","model":")" + model +
         R"(","usage":{"input_tokens":)" + std::to_string(in) + R"(,"output_tokens":)" + std::to_string(out) + "}}}\n";
}

std::string codex_lines(const std::string& model, std::uint64_t in, std::uint64_t out) {
  return R"({"type":"session_meta","payload":{"model":")" + model + "\"}}\n" +
         R"({"payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" + std::to_string(in) +
         R"(,"output_tokens":)" + std::to_string(out) + "}}}}\n";
}

TEST_F(AgentsPageCosts, EachSessionIsPricedFromItsOwnProgramsTranscriptLiveAndEnded) {
  struct Case {
    const char* harness;
    // Where the program keeps the transcript of session `id` under the home, and its text.
    std::function<fs::path(const fs::path& home, const std::string& id)> where;
    std::string text;
    double expected;
  };
  const auto claude_price = usage::cost_usd("claude-opus-4", TokenUsage{1000, 2000, 0, 0}, usage::Provider::of("claude")) +
                            usage::cost_usd("claude-opus-4", TokenUsage{10, 30, 0, 0}, usage::Provider::of("claude"));
  const auto codex_price = usage::cost_usd("gpt-5", TokenUsage{4000, 500, 0, 0}, usage::Provider::of("codex"));
  ASSERT_GT(claude_price, 0.0);
  ASSERT_GT(codex_price, 0.0);
  const Case cases[] = {
      {"claude",
       [](const fs::path& home, const std::string& id) { return home / ".claude" / "projects" / "-work" / (id + ".jsonl"); },
       claude_line("m1", "claude-opus-4", 1000, 2000) + claude_line("m2", "claude-opus-4", 10, 30), claude_price},
      {"codex",
       [](const fs::path& home, const std::string& id) {
         return home / ".codex" / "sessions" / "2027" / "01" / "02" / ("rollout-2027-01-02T10-00-00-" + id + ".jsonl");
       },
       codex_lines("gpt-5", 4000, 500), codex_price},
  };
  const auto project = project_with_repo("CST");
  run_waits_at_an_agent_step();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.harness);
    install(c.harness, "out READY\nhang\n");
    const auto task_id = task(project, std::string("Priced by ") + c.harness);
    const std::string args = R"({"projectId":)" + quote(project) + R"(,"taskId":)" + quote(task_id);
    ok("set_task_harness", args + R"(,"harness":")" + c.harness + "\"}");
    ok("start_task", args + R"(,"plan":false})");
    ok("continue_task", args + "}");
    ASSERT_TRUE(state_->task_sessions().is_running(task_id));
    const auto session = read_task(project, task_id).session;
    ASSERT_TRUE(session.has_value());
    // The program names its session to the tool server through its hooks: claude by the id it was
    // started with, codex by the id it makes itself.
    const std::string id = std::string(c.harness) == "claude" ? session->session_id : "0199-own-" + task_id;
    hook(project, task_id, R"({"hook_event_name":"SessionStart","session_id":")" + id + "\"}");
    const fs::path file = c.where(root_ / "home", id);
    write(file, c.text);

    const auto live = ok("agents_snapshot");
    const auto* r = row(live, "rows", task_id);
    ASSERT_NE(r, nullptr) << json::to_text(live);
    EXPECT_EQ(r->find("harness")->as_string(), c.harness);
    EXPECT_DOUBLE_EQ(number(r, "costUsd"), c.expected) << json::to_text(*r);
    // The transcript's last write counts as the row's latest sign of life.
    std::error_code ec;
    const auto written = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(fs::last_write_time(file, ec)).time_since_epoch()).count();
    EXPECT_GE(number(r, "lastSignalAt"), static_cast<double>(written));

    ok("agents_stop_session", args + "}");
    const auto after = ok("agents_snapshot");
    EXPECT_EQ(row(after, "rows", task_id), nullptr);
    EXPECT_DOUBLE_EQ(number(row(after, "ended", task_id), "costUsd"), c.expected) << json::to_text(after);
  }
}

TEST_F(AgentsPageCosts, AClaudeSessionsSubAgentsArePricedFromTheirOwnTranscripts) {
  install("claude", "out READY\nhang\n");
  const auto project = project_with_repo("SUB");
  run_waits_at_an_agent_step();
  const auto task_id = task(project, "With helpers");
  const std::string args = R"({"projectId":)" + quote(project) + R"(,"taskId":)" + quote(task_id);
  ok("start_task", args + R"(,"plan":false})");
  ok("continue_task", args + "}");
  ASSERT_TRUE(state_->task_sessions().is_running(task_id));
  const auto session = read_task(project, task_id).session;
  ASSERT_TRUE(session.has_value());
  const fs::path folder = root_ / "home" / ".claude" / "projects" / "-work";
  write(folder / (session->session_id + ".jsonl"), claude_line("m1", "claude-opus-4", 100, 200));
  write(folder / session->session_id / "subagents" / "agent-a1.jsonl", claude_line("s1", "claude-opus-4", 0, 4000));
  // The agent tells the tool server a sub-agent started, as its hooks do.
  hook(project, task_id, R"({"hook_event_name":"SubagentStart","agent_id":"a1","session_id":")" +
                             session->session_id + "\"}");

  const auto own = usage::cost_usd("claude-opus-4", TokenUsage{100, 200, 0, 0}, usage::Provider::of("claude"));
  const auto sub = usage::cost_usd("claude-opus-4", TokenUsage{0, 4000, 0, 0}, usage::Provider::of("claude"));
  const auto snap = ok("agents_snapshot");
  const auto* r = row(snap, "rows", task_id);
  ASSERT_NE(r, nullptr) << json::to_text(snap);
  EXPECT_DOUBLE_EQ(number(r, "costUsd"), own + sub) << json::to_text(*r);
  const auto* subs = r->find("subAgents");
  ASSERT_TRUE(subs != nullptr && subs->is_array() && subs->as_array().size() == 1) << json::to_text(*r);
  EXPECT_DOUBLE_EQ(number(&subs->as_array()[0], "costUsd"), sub);
}

}  // namespace
