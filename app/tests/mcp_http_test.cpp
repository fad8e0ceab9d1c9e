// The tool server as agents reach it over HTTP: the official MCP client (run through Node) for
// initialize, tools/list per session kind, ping and a failing tools/call; raw requests for the
// exact bodies (bad token, notifications, hooks, a browser Origin; the body caps are the
// transport's own tests); and
// fifty approvals waiting at once while pings and a get_task are still answered; one session's questions bounded
// and a question whose caller hung up no longer waiting; other agents still heard while
// half-sent connections without a token come in waves, one token's questions wait and one token's
// kept-alive connections flood in.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.h"
#include "json/source.h"
#include "tool_attachment/start.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "mcp_fixture.h"
#include "process/spawn.h"
#include "tool_server/wait_bounds.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
namespace fs = std::filesystem;
using calvorine_test::McpFixture;

constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr const char* kAsk = R"({"hook_event_name":"PermissionRequest","tool_name":"WebFetch","tool_input":{}})";

// A hook post on a socket of its own, left open for the answer; -1 when it cannot be sent.
int post_hook(std::uint16_t port, const std::string& token, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string request = "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether an answer began to arrive on the socket within the time.
bool answered_within(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
  char buf[512];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200");
}

// A ping on a connection of its own that stays open after its answer; -1 when it was not answered.
int ping_kept_open(std::uint16_t port, const std::string& token) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{20, 0};  // a server that never answers fails the test instead of holding it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string ping(kPing);
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(ping.size()) +
                              "\r\n\r\n" + ping;
  std::string got;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[1024];
    while (!got.ends_with(R"("result":{}})")) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (got.starts_with("HTTP/1.1 200") && got.ends_with(R"("result":{}})")) return fd;
  ::close(fd);
  return -1;
}

// Whether the server has closed the connection (nothing more is to come on it).
bool closed_by_server(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

class McpHttp : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    project_ = add_project("KEY");
    task_ = add_task(project_);
    port_ = start_tool_server();
    ASSERT_NE(port_, 0);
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

  // The same state behind a second server of small bounds, 24 connections with 4 of them for
  // strangers (`per_caller` for one token, when given) and nothing cut by its deadline while the
  // test runs, and two agents' tokens: "greedy" for the task, as `greedy_kind`, and "other" for
  // another task. Its port is 0 when it could not listen.
  struct SmallServer {
    std::uint16_t port = 0;
    calvorine_machine::net::ServerLimits limits;
  };
  SmallServer serve_small_for_two_agents(SessionKind greedy_kind, unsigned per_caller = 0) {
    SmallServer made;
    auto listener = calvorine_machine::mcp::server::Listener::bind(0);
    if (!listener) {
      ADD_FAILURE() << listener.error();
      return made;
    }
    made.port = listener->port();
    made.limits = calvorine_machine::mcp::server::default_limits();
    made.limits.max_connections = 24;
    made.limits.max_anonymous_connections = 4;
    if (per_caller != 0) made.limits.max_connections_per_caller = per_caller;
    made.limits.head_deadline = std::chrono::seconds(30);
    made.limits.idle_seconds = 30;
    calvorine_machine::mcp::server::serve(std::move(*listener), state_, made.limits);
    state_->register_token("greedy", TaskScope{project_, task_, std::nullopt, greedy_kind});
    const std::string other_task = add_task(project_, "Another");
    state_->register_token("other", TaskScope{project_, other_task, std::nullopt, SessionKind::Coding});
    return made;
  }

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
  // A tool call reads the ledger through the pooled connections and the kept task replies while
  // every waiter still holds its request: none of them holds what a read needs.
  for (int i = 0; i < 5; ++i) {
    auto res = send("POST", "/mcp", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_task","arguments":{}}})",
                    bearer("pinger"));
    ASSERT_TRUE(res);
    auto reply = json::parse(res->body);
    ASSERT_TRUE(reply) << res->body;
    const json::Value* result = reply->find("result");
    ASSERT_NE(result, nullptr) << res->body;
    const std::string text = result->find("content")->as_array().at(0).find("text")->as_string();
    EXPECT_NE(text.find(task_), std::string::npos) << text;
  }
  EXPECT_EQ(state_->pending_count(), static_cast<std::size_t>(kWaiting)) << "a waiter ended before the calls were answered";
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

TEST_F(McpHttp, OneSessionsQuestionsAreBoundedAndEndWhenTheirCallerHangsUp) {
  attach_app();
  state_->register_token("greedy", TaskScope{project_, task_, std::nullopt, SessionKind::Planning});
  const std::string other_task = add_task(project_, "Another");
  state_->register_token("other", TaskScope{project_, other_task, std::nullopt, SessionKind::Planning});

  // One token sends far more questions than a session's tool calls can ask at once.
  constexpr int kSent = 20;
  std::vector<int> sockets;
  for (int i = 0; i < kSent; ++i) {
    const int fd = post_hook(port_, "greedy", kAsk);
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
  }
  // Those beyond the bound are answered at once, without a decision; the rest wait for the person.
  std::vector<int> waiting = sockets;
  int answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answered < kSent - static_cast<int>(kMaxWaitsPerSession) && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(waiting, [&](int fd) {
      if (!answered_within(fd, std::chrono::milliseconds(0))) return false;
      ++answered;
      ::close(fd);
      return true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Nothing more comes for the ones that wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : waiting) {
    EXPECT_FALSE(answered_within(fd, std::chrono::milliseconds(0)));
  }
  EXPECT_EQ(waiting.size(), kMaxWaitsPerSession);
  EXPECT_EQ(answered, kSent - static_cast<int>(kMaxWaitsPerSession));
  EXPECT_EQ(state_->pending_count(), kMaxWaitsPerSession);

  // Another session is still heard and may still ask.
  auto pong = send("POST", "/mcp", kPing, bearer("other"));
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  auto asked = std::async(std::launch::async, [this] { return send("POST", "/hook", kAsk, bearer("other")); });
  ASSERT_TRUE(pending_reaches(kMaxWaitsPerSession + 1));

  // The greedy caller hangs up: its questions end long before their 590 s (the test's clock never
  // moves), and each card is closed.
  for (int fd : waiting) ::close(fd);
  ASSERT_TRUE(pending_reaches(1));
  EXPECT_TRUE(sent_reaches("tool://approval-resolved", kMaxWaitsPerSession));
  EXPECT_FALSE(state_->is_waiting(task_));

  // The other session's question still waits for its answer, and gets it.
  const std::string other_card = last_request_id();
  ASSERT_TRUE(other_card.starts_with(other_task + ":")) << other_card;
  ASSERT_TRUE(state_->resolve_pending(other_card, ApprovalDecision::allow()));
  ASSERT_EQ(asked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto res = asked.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, json::to_text(allow_response(std::nullopt)));
}

TEST_F(McpHttp, WaitingQuestionsInAllKeepRoomForTheOtherCalls) {
  attach_app();
  set_wait_limits(kMaxWaitsPerSession, 3);
  std::vector<int> waiting;
  for (int i = 0; i < 4; ++i) {
    const std::string token = "tok-" + std::to_string(i);
    state_->register_token(token, TaskScope{project_, add_task(project_), std::nullopt, SessionKind::Planning});
    waiting.push_back(post_hook(port_, token, kAsk));
    ASSERT_GE(waiting.back(), 0);
    if (i < 3) {
      ASSERT_TRUE(pending_reaches(static_cast<std::size_t>(i) + 1));
    }
  }
  // The fourth session finds the server's waits taken: it is answered at once, without a decision.
  EXPECT_TRUE(answered_within(waiting[3], std::chrono::seconds(20)));
  EXPECT_EQ(state_->pending_count(), 3u);
  auto pong = send("POST", "/mcp", kPing, bearer("tok-3"));
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  for (int fd : waiting) ::close(fd);
  EXPECT_TRUE(pending_reaches(0));
  // Each card is closed last, on the request's own thread: the test ends only after that.
  EXPECT_TRUE(sent_reaches("tool://approval-resolved", 3));
  set_wait_limits(kMaxWaitsPerSession, kMaxWaits);
}

TEST_F(McpHttp, HalfSentStrangersAndOneTokensWaitsLeaveRoomForOtherAgents) {
  attach_app();
  set_wait_limits(2, 8);
  const auto [port, limits] = serve_small_for_two_agents(SessionKind::Planning);
  ASSERT_NE(port, 0);
  // One token asks far more than its share, one connection after another (all at once they would
  // be more new connections than the strangers' share before any showed its token): two wait, the
  // rest are answered at once.
  std::vector<int> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(post_hook(port, "greedy", kAsk));
    ASSERT_GE(waiting.back(), 0);
    ASSERT_TRUE(pending_reaches(static_cast<std::size_t>(i) + 1));
  }
  for (int i = 0; i < 10; ++i) {
    const int fd = post_hook(port, "greedy", kAsk);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(answered_within(fd, std::chrono::seconds(30)));
    ::close(fd);
  }
  EXPECT_EQ(state_->pending_count(), 2u);

  // Waves of connections without a token whose heads never end, each more than the whole cap.
  std::vector<int> strangers;
  const std::string half = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Partial: ";
  for (int wave = 0; wave < 3; ++wave) {
    SCOPED_TRACE("wave " + std::to_string(wave));
    for (int i = 0; i < 30; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
      (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
      strangers.push_back(fd);
    }
    // Another agent's calls are answered long before the strangers' deadline: each waits at most
    // for the strangers already cut to be gone.
    for (int call = 0; call < 3; ++call) {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(20, 0);
      const auto began = std::chrono::steady_clock::now();
      auto pong = client.Post("/mcp", bearer("other"), kPing, "application/json");
      ASSERT_TRUE(pong) << httplib::to_string(pong.error());
      EXPECT_EQ(pong->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
      EXPECT_LT(std::chrono::steady_clock::now() - began, limits.head_deadline / 2);
    }
    EXPECT_EQ(state_->pending_count(), 2u);
  }
  for (int fd : strangers) ::close(fd);
  for (int fd : waiting) ::close(fd);
  EXPECT_TRUE(pending_reaches(0));
  EXPECT_TRUE(sent_reaches("tool://approval-resolved", 2));
  set_wait_limits(kMaxWaitsPerSession, kMaxWaits);
}

TEST_F(McpHttp, OneTokensFloodOfKeptAliveConnectionsLeavesRoomForAnotherAgent) {
  attach_app();
  // 24 connections in all and 6 for one token, so that the flood is more than the whole cap.
  const auto [port, limits] = serve_small_for_two_agents(SessionKind::Coding, 6);
  ASSERT_NE(port, 0);

  // Each of the flood's connections is answered and kept open; its token's oldest give way.
  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    const int fd = ping_kept_open(port, "greedy");
    EXPECT_GE(fd, 0) << "connection " << i;
    if (fd >= 0) flood.push_back(fd);
  }
  std::vector<int> open_ones;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    open_ones.clear();
    for (int fd : flood) {
      if (!closed_by_server(fd)) open_ones.push_back(fd);
    }
    if (open_ones.size() <= limits.max_connections_per_caller || std::chrono::steady_clock::now() > until) break;
  }
  EXPECT_LE(open_ones.size(), limits.max_connections_per_caller);
  // The newest stay: an agent's connection in use is not the one taken.
  ASSERT_FALSE(flood.empty());
  EXPECT_NE(std::ranges::find(open_ones, flood.back()), open_ones.end());

  // Another agent is answered, on connections of its own, while the flood's stay open.
  for (int call = 0; call < 3; ++call) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    auto pong = client.Post("/mcp", bearer("other"), kPing, "application/json");
    ASSERT_TRUE(pong) << httplib::to_string(pong.error());
    EXPECT_EQ(pong->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  }
  for (int fd : flood) ::close(fd);
}

}  // namespace
}  // namespace calvorine_lib::mcp
