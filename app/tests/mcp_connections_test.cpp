// Outside agents' connections: per task (memory only) and project-wide (a registry row, the token
// in the credential store), their command lines, listings that never show the token again, ending
// them, outliving the task's own session but not the task's end or the project's archiving, the
// interface's commands, and the restore at start-up with a stale address after the port moved.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <httplib.h>

#include "project_commands/projects.h"
#include "tasks/tasks.h"
#include "json/codec.h"
#include "json/source.h"

#include "tool_attachment/connection_commands.h"
#include "mcp/server.h"
#include "tool_attachment/start.h"
#include "mcp_fixture.h"
#include "registry/registry_upstream.h"

namespace calvorine_lib::mcp {
namespace {

namespace server = calvorine_machine::mcp::server;
using calvorine_test::McpFixture;

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class McpConnections : public McpFixture {
 protected:
  std::int64_t count(const std::string& query) {
    auto reg = store::registry::open();
    EXPECT_TRUE(reg);
    auto st = reg->connection().prepare(query);
    EXPECT_TRUE(st);
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->column_i64(0).value_or(-1);
  }
};

TEST(McpCommandLines, ClaudeAndCodexForms) {
  EXPECT_EQ(claude_command(false, "http://127.0.0.1:7/mcp", "tok"),
            R"(claude mcp add calvorine http://127.0.0.1:7/mcp --transport http --header "Authorization: Bearer tok")");
  EXPECT_EQ(claude_command(true, "http://127.0.0.1:7/mcp", "tok"),
            R"(claude mcp add calvorine --scope user http://127.0.0.1:7/mcp --transport http --header "Authorization: Bearer tok")");
  EXPECT_EQ(codex_command("http://127.0.0.1:7/mcp", "tok"),
            R"(CALVORINE_TASK_TOKEN=tok codex -c mcp_servers.calvorine.url="http://127.0.0.1:7/mcp" -c mcp_servers.calvorine.bearer_token_env_var="CALVORINE_TASK_TOKEN" -c mcp_servers.calvorine.default_tools_approval_mode="approve")");
}

TEST_F(McpConnections, TaskConnectionsAreFullSessionsThatOutliveTheTasksOwnSession) {
  const std::string url = "http://127.0.0.1:4000/mcp";
  // An outside connection holds while its project and task stand, so both are real.
  const std::string p1 = add_project();
  const std::string t1 = add_task(p1);
  const ExternalConnection a = state_->connect_external(p1, t1, url);
  const ExternalConnection b = state_->connect_external(p1, t1, url);
  EXPECT_TRUE(std::regex_match(a.token, kUuid));
  EXPECT_NE(a.token, b.token);
  EXPECT_EQ(a.command, claude_command(false, url, a.token));
  EXPECT_EQ(a.codex_command, codex_command(url, a.token));
  EXPECT_FALSE(a.stale);
  EXPECT_EQ(state_->scope_for(a.token), (TaskScope{p1, t1, std::nullopt, SessionKind::Full}));

  // Pausing the task's own agent revokes its session tokens but not the outside ones.
  state_->register_token("own", TaskScope{p1, t1, std::nullopt, SessionKind::Coding});
  state_->revoke_task(t1);
  EXPECT_FALSE(state_->scope_for("own"));
  EXPECT_TRUE(state_->scope_for(a.token));
  EXPECT_TRUE(state_->scope_for(b.token));

  // The listing never shows the token again; it names each by its id.
  auto listed = state_->external_connections_for(t1);
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& c : listed) {
    EXPECT_TRUE(c.token.empty());
    EXPECT_EQ(c.command.find(a.token), std::string::npos);
    EXPECT_EQ(c.command.find(b.token), std::string::npos);
  }
  EXPECT_TRUE(state_->external_connections_for("t2").empty());

  // Ending one by its id, then the other by its token; twice is harmless.
  state_->disconnect_external(a.id);
  EXPECT_FALSE(state_->scope_for(a.token));
  EXPECT_TRUE(state_->scope_for(b.token));
  state_->disconnect_external(b.token);
  state_->disconnect_external(b.token);
  EXPECT_FALSE(state_->scope_for(b.token));
  EXPECT_TRUE(state_->external_connections_for(t1).empty());

  // A token that is no outside connection is left alone.
  state_->register_token("session-token", TaskScope{p1, "t3", std::nullopt, SessionKind::Coding});
  state_->disconnect_external("session-token");
  EXPECT_TRUE(state_->scope_for("session-token"));
}

TEST_F(McpConnections, CommandsCheckFirstAndRegisterNothingOnARefusal) {
  const std::string project = add_project();
  const std::string task_id = add_task(project);
  // Before the server runs.
  auto global = connect_global_session_command(*app_, project);
  ASSERT_FALSE(global);
  EXPECT_EQ(global.error().display(), "the MCP server is not running");
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_connections"), 0);
  auto task_conn = connect_external_session_command(*app_, project, task_id);
  ASSERT_FALSE(task_conn);
  EXPECT_EQ(task_conn.error().display(), "the MCP server is not running");

  state_->set_port(4100);
  auto missing = connect_external_session_command(*app_, project, "no-such-task");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "task not found: no-such-task");
  auto no_project = connect_global_session_command(*app_, "00000000-0000-4000-8000-000000000000");
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().display(), "project not found: 00000000-0000-4000-8000-000000000000");

  auto first = connect_global_session_command(*app_, project);
  auto second = connect_global_session_command(*app_, project);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_NE(first->token, second->token);
  EXPECT_FALSE(first->task_id);
  // The interface reads the members in this order; a project-wide one has a null task.
  const std::string text = calvorine_core::json::to_text(*first);
  EXPECT_EQ(text.substr(0, text.find(",\"command\"")),
            R"({"token":")" + first->token + R"(","projectId":")" + project + R"(","taskId":null)");
  EXPECT_EQ(state_->scope_for(first->token)->kind, SessionKind::Global);
  EXPECT_EQ(state_->scope_for(first->token)->task_id, first->id);
  EXPECT_EQ(list_global_connections_command(*app_, project)->size(), 2u);
  // The rows hold no token: it lives in the credential store.
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_connections"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_connections WHERE token = '" + first->token + "'"), 0);

  ASSERT_TRUE(disconnect_external_session_command(*app_, first->token));
  ASSERT_TRUE(disconnect_external_session_command(*app_, first->token));
  EXPECT_FALSE(state_->scope_for(first->token));
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_connections"), 1);
  EXPECT_EQ(list_global_connections_command(*app_, project)->size(), 1u);
}

TEST_F(McpConnections, ProjectWideConnectionsComeBackAfterARestartAndListStaleOnANewPort) {
  const std::string project = add_project();
  const std::string task_id = add_task(project);
  ASSERT_TRUE(start(state_, *app_));
  const std::string old_url = *state_->url();
  auto global = connect_global_session(*app_state_, project);
  ASSERT_TRUE(global) << global.error().display();
  ASSERT_TRUE(connect_external_session(*app_state_, project, task_id));

  // The next run finds its remembered port taken (the first server never lets go of it); its state
  // keeps the registry's records, as the application state makes it.
  auto again = std::make_shared<McpState>(calvorine_lib::commands::registry_tool_records());
  ASSERT_TRUE(start(again, *app_));
  ASSERT_NE(*again->url(), old_url);
  EXPECT_EQ(again->scope_for(global->token), state_->scope_for(global->token));
  EXPECT_TRUE(again->external_connections_for(task_id).empty());
  auto listed = again->global_connections_for(project);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].stale);
  EXPECT_EQ(listed[0].url, *again->url());
  EXPECT_NE(listed[0].command.find(*again->url()), std::string::npos);
  EXPECT_EQ(listed[0].created_at, global->created_at);

  // Ending and connecting again gives a fresh, current one.
  again->disconnect_external(listed[0].id);
  EXPECT_FALSE(again->scope_for(global->token));
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_connections"), 0);
  auto fresh = again->connect_global(project, "tok-new", "scope-new", *again->url(), 5);
  EXPECT_FALSE(fresh.stale);
  EXPECT_FALSE(again->global_connections_for(project)[0].stale);
}

// How a connection's task or project can end, and whether its connections go with it.
struct EndCase {
  const char* name;
  // Ends (or does not end) the task of the project.
  std::function<void(const std::string& project, const std::string& task)> act;
  bool task_connection_ends;
  bool project_connection_ends;
};

TEST_F(McpConnections, ATasksEndOrItsProjectsArchivingRevokesItsOutsideConnections) {
  using calvorine_core::domain::TaskState;
  namespace payload = calvorine_core::domain::payload;
  ASSERT_TRUE(start(state_, *app_));
  const EndCase cases[] = {
      {"canceled by the person",
       [this](const std::string& p, const std::string& task) {
         ASSERT_TRUE(commands::change_state(*app_state_, p, task, TaskState::Canceled, std::nullopt));
       },
       true, false},
      {"marked done by the person",
       [this](const std::string& p, const std::string& task) {
         ASSERT_TRUE(commands::change_state(*app_state_, p, task, TaskState::Done, std::nullopt));
       },
       true, false},
      // A merge, another machine's cancel: the event reaches the ledger without any command here.
      {"canceled on another machine",
       [this](const std::string& p, const std::string& task) {
         append(p, task, payload::StateChanged{TaskState::Canceled, std::nullopt});
       },
       true, false},
      {"project archived",
       [this](const std::string& p, const std::string&) {
         ASSERT_TRUE(commands::archive_project(*app_state_, p));
       },
       true, true},
      {"put on hold",
       [this](const std::string& p, const std::string& task) {
         ASSERT_TRUE(commands::change_state(*app_state_, p, task, TaskState::OnHold, std::nullopt));
       },
       false, false},
  };
  int n = 0;
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = add_project("K" + std::string(1, static_cast<char>('A' + n++)));
    const std::string task_id = add_task(project);
    auto outside = connect_external_session(*app_state_, project, task_id);
    ASSERT_TRUE(outside) << outside.error().display();
    auto wide = connect_global_session(*app_state_, project);
    ASSERT_TRUE(wide) << wide.error().display();
    ASSERT_TRUE(state_->scope_for(outside->token));

    c.act(project, task_id);

    // Over the wire, as the outside agent calls: a rename of the task.
    httplib::Client client("127.0.0.1", *state_->port());
    const std::string rename =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set_title","arguments":{"title":"Renamed"}}})";
    auto res = client.Post("/mcp", {{"Authorization", "Bearer " + outside->token}}, rename, "application/json");
    ASSERT_TRUE(res);
    auto reply = calvorine_core::json::parse(res->body);
    ASSERT_TRUE(reply) << res->body;
    const calvorine_core::json::Value* error = reply->find("error");
    if (c.task_connection_ends) {
      ASSERT_NE(error, nullptr) << res->body;
      EXPECT_EQ(error->find("code")->as_i64(), -32001);
      EXPECT_NE(task(project, task_id).title, "Renamed");
      EXPECT_TRUE(state_->external_connections_for(task_id).empty());
    } else {
      EXPECT_EQ(error, nullptr) << res->body;
      EXPECT_EQ(task(project, task_id).title, "Renamed");
      EXPECT_EQ(state_->external_connections_for(task_id).size(), 1u);
    }
    EXPECT_EQ(state_->scope_for(wide->token).has_value(), !c.project_connection_ends);
    EXPECT_EQ(state_->global_connections_for(project).size(), c.project_connection_ends ? 0u : 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM external_connections WHERE project_id = '" + project + "'"),
              c.project_connection_ends ? 0 : 1);
  }
}

}  // namespace
}  // namespace calvorine_lib::mcp
