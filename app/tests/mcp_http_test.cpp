// The tool server as agents reach it over HTTP: the official MCP client (run through Node) for
// initialize, tools/list per session kind, ping and a failing tools/call; raw requests for the
// exact bodies (bad token, notifications, hooks, a browser Origin; the body caps are the
// transport's own tests); and
// fifty approvals waiting at once while pings are still answered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/source.h"
#include "mcp/start.h"
#include "mcp/tools.h"
#include "mcp_fixture.h"
#include "process/spawn.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
namespace fs = std::filesystem;
using calvorine_test::McpFixture;

constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

class McpHttp : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    project_ = add_project("KEY");
    task_ = add_task(project_);
    auto started = start(state_, *app_);
    ASSERT_TRUE(started) << started.error().display();
    port_ = *state_->port();
  }
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body,
                       httplib::Headers headers) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    return client.send(req);
  }
  static httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  std::string project_;
  std::string task_;
  std::uint16_t port_ = 0;
};

TEST_F(McpHttp, TheOfficialClientSeesEachKindsOwnTools) {
  const fs::path script = fs::path(CALVORINE_TEST_DATA) / ".." / ".." / ".." / "tools" / "mcp-client-test" / "client.mjs";
  ASSERT_TRUE(fs::exists(script)) << script;
  ASSERT_TRUE(fs::exists(script.parent_path() / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "run scripts/install-deps: the MCP client is not installed";

  json::Array sessions;
  const SessionKind kinds[] = {SessionKind::Coding, SessionKind::Planning, SessionKind::Chat, SessionKind::Global,
                               SessionKind::Review, SessionKind::ReviewEval, SessionKind::Helper};
  for (SessionKind kind : kinds) {
    const std::string token = "tok-" + std::string(calvorine_machine::mcp::to_string(kind));
    const TaskScope scope{project_, task_, std::nullopt, kind};
    state_->register_token(token, scope);
    json::Array names;
    // What the server offers the kind: its catalogue list narrowed to the tools some handler answers.
    const json::Value listed = state_->tools(scope);
    for (const json::Value& tool : listed.as_array()) names.push_back(*tool.find("name"));
    ASSERT_FALSE(names.empty()) << calvorine_machine::mcp::to_string(kind);
    sessions.push_back(json::Value::object(
        {{"token", token},
         {"kind", std::string(calvorine_machine::mcp::to_string(kind))},
         {"tools", json::Value(std::move(names))},
         // A name no kind offers: refused by the kind's gate, or unknown past it.
         {"call", json::Value::object(
                      {{"name", "no_such_tool"},
                       {"code", -32000},
                       {"message", json::Value(calvorine_machine::mcp::tools::allows(kind, "no_such_tool")
                                                   ? std::string("unknown tool: no_such_tool")
                                                   : "tool 'no_such_tool' is not available to a " +
                                                         std::string(calvorine_machine::mcp::to_string(kind)) +
                                                         " session")}})}}));
  }
  const json::Value cases = json::Value::object(
      {{"version", "0.44.0"}, {"badToken", "not-registered"}, {"sessions", json::Value(std::move(sessions))}});

  calvorine_core::process::Command cmd;
  cmd.argv = {"node", script.string(), *state_->url()};
  cmd.stdin_mode = calvorine_core::process::Stdin::pipe;
  cmd.input = json::to_text(cases);
  cmd.timeout = std::chrono::seconds(120);
  auto out = calvorine_core::process::run(cmd);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->success()) << out->out << out->err;
  EXPECT_EQ(out->out, "ok: 7 sessions\n") << out->err;
}

TEST_F(McpHttp, ExactBodiesOfTheRefusalsNotificationsAndHooks) {
  state_->register_token("tok", TaskScope{project_, task_, std::nullopt, SessionKind::Coding});
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    int status;
    std::string reply;
  };
  const std::string origin_refusal = "origin not allowed";
  const std::vector<Case> cases = {
      {"bad token", "POST", "/mcp", kPing, bearer("nope"), 200,
       R"({"error":{"code":-32001,"message":"invalid or missing task token"},"id":null,"jsonrpc":"2.0"})"},
      {"no token", "POST", "/mcp", kPing, {}, 200,
       R"({"error":{"code":-32001,"message":"invalid or missing task token"},"id":null,"jsonrpc":"2.0"})"},
      {"ping", "POST", "/mcp?x=1", kPing, bearer("tok"), 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"notification", "POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}, 202, ""},
      {"unknown method", "POST", "/mcp", R"({"jsonrpc":"2.0","id":"a","method":"resources/list"})", bearer("tok"), 200,
       R"({"error":{"code":-32601,"message":"method not found"},"id":"a","jsonrpc":"2.0"})"},
      {"failing call", "POST", "/mcp", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"x"}})",
       bearer("tok"), 200, R"({"error":{"code":-32000,"message":"tool 'x' is not available to a Coding session"},"id":3,"jsonrpc":"2.0"})"},
      {"get", "GET", "/mcp", "", bearer("tok"), 405, ""},
      {"hook without a token", "POST", "/hook", R"({"hook_event_name":"Stop"})", {}, 200, "ok"},
      {"hook that is not json", "POST", "/hook", "not json", bearer("tok"), 200, "ok"},
      {"hook with a reply", "POST", "/hook",
       R"({"hook_event_name":"PermissionRequest","tool_name":"mcp__calvorine__get_task"})", bearer("tok"), 200,
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":"Approved by user in Calvorine"},"hookEventName":"PermissionRequest"}})"},
      {"browser origin", "POST", "/mcp", kPing, {{"Authorization", "Bearer tok"}, {"Origin", "http://127.0.0.1:1"}},
       403, origin_refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = send(c.method, c.path, c.body, c.headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.reply);
  }
}

TEST_F(McpHttp, FiftyApprovalsWaitWhilePingsAreAnswered) {
  attach_app();
  constexpr int kWaiting = 50;
  std::vector<std::string> tasks;
  std::vector<std::future<httplib::Result>> hooks;
  for (int i = 0; i < kWaiting; ++i) {
    const std::string t = "task-" + std::to_string(i);
    tasks.push_back(t);
    state_->register_token("tok-" + t, TaskScope{project_, t, std::nullopt, SessionKind::Planning});
    hooks.push_back(std::async(std::launch::async, [this, t] {
      return send("POST", "/hook", R"({"hook_event_name":"PermissionRequest","tool_name":"WebFetch","tool_input":{}})",
                  bearer("tok-" + t));
    }));
  }
  ASSERT_TRUE(pending_reaches(kWaiting));
  state_->register_token("pinger", TaskScope{project_, task_, std::nullopt, SessionKind::Coding});
  for (int i = 0; i < 20; ++i) {
    auto res = send("POST", "/mcp", kPing, bearer("pinger"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  }
  // Half are allowed by a person, the rest end with their session.
  for (const auto& card : sent("tool://approval-request")) {
    const std::string task = card.find("taskId")->as_string();
    if (std::stoi(task.substr(5)) % 2 == 0) {
      EXPECT_TRUE(state_->resolve_pending(card.find("requestId")->as_string(), ApprovalDecision::allow()));
    }
  }
  for (int i = 1; i < kWaiting; i += 2) state_->revoke_task(tasks[i]);
  for (int i = 0; i < kWaiting; ++i) {
    ASSERT_EQ(hooks[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto res = hooks[i].get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, i % 2 == 0 ? json::to_text(allow_response(std::nullopt)) : "ok") << i;
  }
  EXPECT_EQ(state_->pending_count(), 0u);
}

}  // namespace
}  // namespace calvorine_lib::mcp
