/*
 * Runs the tool server on a real loopback socket and compares the status, content type and exact
 * body of its answers. A fixture binds a listener, hands it to the server together with a fake
 * handler, and sends requests through httplib, or through raw sockets where the timing of head and
 * body matters. The handler works on server threads while the test thread reads what it recorded,
 * so both sides go through one mutex and the test receives copies. The last two tests use no
 * running server: they check that a dropped listener gives its port back and which bodies count as
 * notifications.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/source.h"
#include "mcp/server.h"

namespace calvorine_machine::mcp::server {
namespace {

namespace json = calvorine_core::json;
using calvorine_core::store::StoreError;
using namespace std::chrono_literals;

// The one token scope_for accepts. The default headers of send and post carry it behind "Bearer ".
constexpr const char* kToken = "tok-coding";

// Answers from fixed data and records what the transport passed on. A tool named "block" waits
// until the test opens the gate.
class FakeHandler : public Handler {
 public:
  // Records the token before judging it, so a test can tell a refused token (one more lookup) from
  // a request for which the server did not ask at all.
  std::optional<TaskScope> scope_for(const std::string& token) override {
    std::lock_guard lock(mu_);
    looked_up.push_back(token);
    if (token != kToken) return std::nullopt;
    return TaskScope{"proj-1", "task-1", std::nullopt, SessionKind::Coding};
  }

  // The task id becomes part of the tool's name, so a tools/list reply shows that the scope found
  // for the token got here: task-1 gives "for task-1".
  json::Value tools(const TaskScope& scope) override {
    return json::Value(json::Array{json::Value::object({{"name", json::Value("for " + scope.task_id)}})});
  }

  // The "name" parameter picks the outcome: "fail" gives an error, "block" waits at the gate
  // first, and anything else, a missing or non-string name included, is echoed at once. Recording
  // comes first, so failed and waiting calls are counted too.
  std::expected<json::Value, StoreError> call(const TaskScope&, const json::Value& params) override {
    {
      // The lock must end with this inner block. The "block" branch takes mu_ again, and a
      // std::mutex locked twice by one thread would hang.
      std::lock_guard lock(mu_);
      call_params.push_back(params);
    }
    const json::Value* name = params.find("name");
    if (name && name->is_string() && name->as_string() == "fail") {
      return std::unexpected(StoreError::other("Give the task id instead."));
    }
    if (name && name->is_string() && name->as_string() == "block") {
      std::unique_lock lock(mu_);
      ++blocked;
      // The test and the waiting calls share this condition variable, so everyone is woken:
      // notify_one could pick another waiting call and leave wait_blocked asleep.
      changed_.notify_all();
      // Waiting releases mu_, which lets further calls come in and raise the count. If the gate is
      // already open the predicate holds and the call passes straight through.
      changed_.wait(lock, [this] { return open; });
      --blocked;
    }
    return json::Value::object({{"echo", params}});
  }

  // Records the body, then gives no value for an empty one or "quiet", which the server has to
  // turn into a plain "ok". Other text comes back as a string under "seen", so a test can compare
  // it byte for byte.
  std::optional<json::Value> hook(const TaskScope&, std::string_view body) override {
    std::lock_guard lock(mu_);
    hook_bodies.emplace_back(body);
    if (body.empty() || body == "quiet") return std::nullopt;
    return json::Value::object({{"seen", json::Value(body)}});
  }

  std::string server_version() override { return "9.8.7"; }

  // True once exactly n calls stand at the gate, false after 20 seconds. With n = 24 the predicate
  // still fails at 23, so true means that all 24 are inside call at the same moment.
  bool wait_blocked(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return blocked == n; });
  }
  // The gate stays open for the rest of the test; a later "block" call no longer waits.
  void open_gate() {
    std::lock_guard lock(mu_);
    open = true;
    changed_.notify_all();
  }
  // Returns a copy made under the lock, as do calls and hooks, because a server thread may append
  // while the test is still looking at the result.
  std::vector<std::string> lookups() {
    std::lock_guard lock(mu_);
    return looked_up;
  }
  std::vector<json::Value> calls() {
    std::lock_guard lock(mu_);
    return call_params;
  }
  std::vector<std::string> hooks() {
    std::lock_guard lock(mu_);
    return hook_bodies;
  }

 private:
  // Guards every field below it. changed_ carries news both ways: a call has arrived at the gate,
  // or the gate has opened.
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> looked_up;
  std::vector<json::Value> call_params;
  std::vector<std::string> hook_bodies;
  int blocked = 0;
  bool open = false;
};

// Holds copies of the compared parts, so it outlives the client and its result. A request that got
// no answer leaves status 0, which matches no expected status.
struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Each test gets a new fixture object and with it a new handler, listener and port, so the
// recorded counts start at zero.
class ToolServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so test processes running side by side do not
    // collide.
    auto listener = Listener::bind(0);
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
    // server that is not there.
    ASSERT_TRUE(listener.has_value()) << listener.error();
    // Has to be read before the listener is moved into serve below.
    port = listener->port();
    ASSERT_NE(port, 0);
    serve(std::move(*listener), handler);
  }

  // Uses a client of its own for each request, so nothing carries over between requests and
  // several threads may call it at once.
  Reply send(const std::string& method, const std::string& path, const std::string& body,
             httplib::Headers headers = {{"Authorization", std::string("Bearer ") + kToken}}) {
    httplib::Client client("127.0.0.1", port);
    // Longer than the 20 seconds wait_blocked may take, so posts held at the gate do not give up
    // before the test opens it.
    client.set_read_timeout(30, 0);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    req.body = body;
    // A caller's own Content-Type wins, which the content type tests rely on; a request without a
    // body gets none.
    if (!body.empty() && !req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
    auto res = client.send(req);
    if (!res) {
      // Not fatal: the caller goes on with an empty Reply, so a loop over several cases still
      // reports the remaining ones.
      ADD_FAILURE() << "no answer: " << httplib::to_string(res.error());
      return {};
    }
    return Reply{res->status, res->get_header_value("Content-Type"), res->body};
  }
  // An explicit {} replaces the default headers and so sends no Authorization at all.
  Reply post(const std::string& body, httplib::Headers headers = {{"Authorization", std::string("Bearer ") + kToken}}) {
    return send("POST", "/mcp", body, std::move(headers));
  }

  std::shared_ptr<FakeHandler> handler = std::make_shared<FakeHandler>();
  std::uint16_t port = 0;
};

constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Replies are compared as text, so key order counts. The expected keys are in alphabetical order,
// id before jsonrpc, although the request names jsonrpc first.
constexpr const char* kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
// The id is null even where the refused request had one, as kPing with its id 1 does.
constexpr const char* kNoToken = R"({"error":{"code":-32001,"message":"invalid or missing task token"},"id":null,"jsonrpc":"2.0"})";

// The hook path is matched whole and with its case, so "/hooks", "/hook/x" and "/HOOK" answer a
// ping just as "/mcp" does. The query in the second path makes no difference.
TEST_F(ToolServerTest, EveryPathButHookIsTheToolEndpoint) {
  for (const char* path : {"/mcp", "/mcp?session=abc", "/", "/anything/else", "/hooks", "/hook/x", "/HOOK"}) {
    const Reply r = send("POST", path, kPing);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "application/json") << path;
    EXPECT_EQ(r.body, kPong) << path;
  }
}

TEST_F(ToolServerTest, OnlyPostReachesTheToolEndpoint) {
  for (const char* method : {"GET", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address. GET goes without a body, the others carry a ping that would succeed as a POST.
    const Reply r = send(method, "/mcp", method == std::string("GET") ? "" : kPing);
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.body, "") << method;
    EXPECT_EQ(r.content_type, "") << method;
  }
  EXPECT_TRUE(handler->calls().empty());
}

// Three ways to an answer: JSON from the handler, "ok" because the handler has nothing to say, and
// "ok" without asking it. The hook count tells the last two apart: 3 after the methods, 4 after
// "quiet", and still 4 after the two posts without a valid token.
TEST_F(ToolServerTest, HookAnswersByMethodTokenAndHandlerReply) {
  // Any method is a hook post; the query is not part of the path.
  for (const char* method : {"POST", "PUT", "GET"}) {
    const Reply r = send(method, "/hook?x=1", method == std::string("GET") ? "" : R"({"event":"Stop"})");
    EXPECT_EQ(r.status, 200) << method;
    if (method == std::string("GET")) {
      EXPECT_EQ(r.body, "ok");  // the handler has nothing to say to an empty body
      EXPECT_EQ(r.content_type, "text/plain; charset=UTF-8");
    } else {
      EXPECT_EQ(r.content_type, "application/json") << method;
      // The handler gets the body as one string and not as parsed JSON, hence the escaped quotes
      // inside "seen".
      EXPECT_EQ(r.body, R"({"seen":"{\"event\":\"Stop\"}"})") << method;
    }
  }
  EXPECT_EQ(handler->hooks().size(), 3u);

  const Reply quiet = send("POST", "/hook", "quiet");
  EXPECT_EQ(quiet.status, 200);
  EXPECT_EQ(quiet.body, "ok");
  EXPECT_EQ(quiet.content_type, "text/plain; charset=UTF-8");

  // Without a (valid) token the post is answered "ok" and never reaches the handler.
  for (const httplib::Headers& headers :
       {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer nope"}}}) {
    const Reply r = send("POST", "/hook", R"({"event":"Stop"})", headers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.content_type, "text/plain; charset=UTF-8");
  }
  EXPECT_EQ(handler->hooks().size(), 4u);
}

// The hook is still delivered, but with an empty body: one record, holding "". For the tool
// request at the end the bad bytes are an encoded surrogate, which UTF-8 forbids although the byte
// pattern looks regular.
TEST_F(ToolServerTest, BodyThatIsNotUtf8ReadsAsEmpty) {
  // C3 opens a two-byte sequence, and 28 is no continuation byte.
  const Reply hook = send("POST", "/hook", std::string("{\"a\":\"\xC3\x28\"}"));
  EXPECT_EQ(hook.body, "ok");
  ASSERT_EQ(handler->hooks().size(), 1u);
  EXPECT_EQ(handler->hooks()[0], "");

  // Valid multi-byte text passes through untouched.
  const std::string text = "Stop \xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80";
  // The text has sequences of two, three and four bytes. The expected body is built by the same
  // encoder, so the test does not depend on how that writes non-ASCII characters.
  EXPECT_EQ(send("POST", "/hook", text).body, json::to_text(json::Value::object({{"seen", json::Value(text)}})));

  // A tool request that is not UTF-8 reads as empty, which is no JSON.
  EXPECT_EQ(post("{\"id\":1,\"method\":\"ping\",\"x\":\"\xED\xA0\x80\"}").body,
            R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
}

// A notification has no reply that could carry an error, so a missing or wrong token changes
// nothing: two bodies with three sets of headers all give an empty 202.
TEST_F(ToolServerTest, NotificationsGet202WithOrWithoutToken) {
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const std::string two = R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"b"}])";
  for (const std::string& body : {initialized, two}) {
    for (const httplib::Headers& headers : {httplib::Headers{{"Authorization", std::string("Bearer ") + kToken}},
                                            httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer nope"}}}) {
      const Reply r = post(body, headers);
      EXPECT_EQ(r.status, 202) << body;
      EXPECT_EQ(r.body, "") << body;
    }
  }
  EXPECT_TRUE(handler->calls().empty());
}

// The token decides before the parse result does: the same broken body gives the parse error with
// a valid token and the token error without one. Not being JSON, it does not pass as a
// notification either.
TEST_F(ToolServerTest, BodyNotJsonIsParseErrorOnlyWithAToken) {
  EXPECT_EQ(post("{not json").body, R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
  const Reply without = post("{not json", {});
  EXPECT_EQ(without.status, 200);
  EXPECT_EQ(without.content_type, "application/json");
  EXPECT_EQ(without.body, kNoToken);
}

// Header names match in any case, but the prefix "Bearer " only as written, and it is removed as
// often as it repeats. What remains is looked up unchanged: with two spaces after "Bearer" the
// handler is asked for " tok-coding", space included, and refuses it.
TEST_F(ToolServerTest, AuthorizationValueForms) {
  struct Case {
    httplib::Headers headers;
    bool accepted;
    std::optional<std::string> looked_up;  // none: scope_for must not be called
  };
  const std::string tok = kToken;
  const std::vector<Case> cases = {
      {{{"Authorization", "Bearer " + tok}}, true, tok},
      {{{"authorization", "Bearer " + tok}}, true, tok},
      {{{"AUTHORIZATION", "Bearer " + tok}}, true, tok},
      {{{"Authorization", tok}}, true, tok},
      {{{"Authorization", "Bearer Bearer " + tok}}, true, tok},
      {{{"Authorization", "bearer " + tok}}, false, "bearer " + tok},
      {{{"Authorization", "Bearer  " + tok}}, false, " " + tok},
      {{{"Authorization", "Basic " + tok}}, false, "Basic " + tok},
      {{{"X-Token", tok}}, false, std::nullopt},
      {{}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The handler keeps its records across the cases, so each case is measured against the count
    // just before it.
    const std::size_t before = handler->lookups().size();
    const Reply r = post(kPing, c.headers);
    // A label for failure messages. The empty case is split off because begin() of an empty map
    // must not be dereferenced.
    const std::string shown = c.headers.empty() ? "(none)" : c.headers.begin()->first + ": " + c.headers.begin()->second;
    EXPECT_EQ(r.status, 200) << shown;
    EXPECT_EQ(r.body, c.accepted ? kPong : kNoToken) << shown;
    const auto after = handler->lookups();
    // Without an Authorization header there must be no lookup. The last record then belongs to an
    // earlier case, so the comparison below has to be skipped.
    if (!c.looked_up) {
      EXPECT_EQ(after.size(), before) << shown;
      continue;
    }
    // One request means exactly one lookup, accepted or not.
    ASSERT_EQ(after.size(), before + 1) << shown;
    EXPECT_EQ(after.back(), *c.looked_up) << shown;
  }
}

// httplib compares header names without regard to case and keeps duplicates, so both values are
// sent.
TEST_F(ToolServerTest, FirstAuthorizationHeaderWins) {
  // httplib's client sends equal names in insertion order.
  httplib::Headers good_first;
  good_first.emplace("Authorization", std::string("Bearer ") + kToken);
  good_first.emplace("authorization", "Bearer nope");
  EXPECT_EQ(post(kPing, good_first).body, kPong);

  // The other way round, the good token comes second and must not rescue the request: the server
  // does not look on after the first value.
  httplib::Headers bad_first;
  bad_first.emplace("Authorization", "Bearer nope");
  bad_first.emplace("authorization", std::string("Bearer ") + kToken);
  EXPECT_EQ(post(kPing, bad_first).body, kNoToken);
}

// The id keeps its JSON type, even as an object. An explicit null is an id as well, so that ping
// is answered and not taken for a notification.
TEST_F(ToolServerTest, IdComesBackExactly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("abc-1")", R"({"id":"abc-1","jsonrpc":"2.0","result":{}})"},
      {"7", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {"-12", R"({"id":-12,"jsonrpc":"2.0","result":{}})"},
      {"null", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"k":[1]})", R"({"id":{"k":[1]},"jsonrpc":"2.0","result":{}})"},
  };
  for (const auto& [id, expected] : cases) {
    // The id is pasted in as raw JSON, which is why the string case brings its own quotes.
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}").body, expected) << id;
  }
}

TEST_F(ToolServerTest, MethodsAndTheirReplies) {
  // The client's protocol version is not read.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})").body,
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
            R"("serverInfo":{"name":"calvorine","version":"9.8.7"}}})");
  // The name comes from FakeHandler::tools and contains the task of the scope that belongs to the
  // token.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})").body,
            R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"name":"for task-1"}]}})");

  // The second text is the id expected in the error. A missing, non-string or differently cased
  // method keeps the request's own id. Arrays and a bare number have none of their own and get
  // null: an array of pings is not run as a batch, even if one element lacks an id.
  const std::vector<std::pair<std::string, std::string>> not_found = {
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/cal"})", "3"},
      {R"({"jsonrpc":"2.0","id":4,"method":"PING"})", "4"},
      {R"({"jsonrpc":"2.0","id":5})", "5"},
      {R"({"jsonrpc":"2.0","id":6,"method":7})", "6"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])", "null"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"ping"}])", "null"},
      {"[]", "null"},
      {"5", "null"},
  };
  for (const auto& [body, id] : not_found) {
    const Reply r = post(body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(r.body, R"({"error":{"code":-32601,"message":"method not found"},"id":)" + id + R"(,"jsonrpc":"2.0"})")
        << body;
  }
}

// Missing params reach the handler as an empty object and not as null. An error from the handler
// keeps its message word for word under code -32000, and the HTTP status plays no part in it.
TEST_F(ToolServerTest, ToolsCallPassesParamsAndReportsErrors) {
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})").body,
            R"({"id":1,"jsonrpc":"2.0","result":{"echo":{}}})");
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_task","arguments":{"b":1,"a":[null]}}})").body,
            R"({"id":2,"jsonrpc":"2.0","result":{"echo":{"arguments":{"a":[null],"b":1},"name":"get_task"}}})");
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"fail"}})").body,
            R"({"error":{"code":-32000,"message":"Give the task id instead."},"id":"x","jsonrpc":"2.0"})");

  const auto calls = handler->calls();
  // The failed call counts as well, since the handler records before it decides. The posts ran one
  // after another, so the order is fixed.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], json::Value(json::Object{}));
  EXPECT_EQ(json::to_text(calls[1]), R"({"arguments":{"a":[null],"b":1},"name":"get_task"})");
}

TEST_F(ToolServerTest, WaitingCallsHoldOnlyTheirOwnThreads) {
  // More waiting calls than any fixed pool this library would start on its own.
  constexpr int kWaiting = 24;
  std::vector<std::future<Reply>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    // The async policy is needed: a deferred task would start only at get(), and the gate would
    // never see 24 calls. The index is captured by value because the loop goes on changing it.
    waiting.push_back(std::async(std::launch::async, [this, i] {
      return post(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"block"}})");
    }));
  }
  const bool all_waiting = handler->wait_blocked(kWaiting);
  // Not an ASSERT: leaving here would destroy the futures, whose destructors wait for their tasks
  // while those still stand at the closed gate.
  EXPECT_TRUE(all_waiting) << "not every call reached the handler at once";

  // While all of them wait, other requests are answered at once.
  if (all_waiting) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post(kPing).body, kPong);
    EXPECT_EQ(send("POST", "/hook", "quiet").body, "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }

  // Must run on the failure path too, or the get() calls below would wait for calls that nobody
  // lets go.
  handler->open_gate();
  for (int i = 0; i < kWaiting; ++i) {
    // Reply i has to carry id i, so an answer sent to the wrong connection would show.
    const Reply r = waiting[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(r.body, R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":{"echo":{"name":"block"}}})");
  }
}

// A raw connection, to see the interim answer and to reach addresses other than 127.0.0.1.
int connect_to(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  // On failure the socket is closed here, so a caller that gets -1 has nothing to release;
  // otherwise the descriptor is the caller's to close.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Ten seconds without data make recv fail, so a silent server ends a read loop instead of
  // hanging the test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// One recv of at most 4096 bytes. A closed connection, a timeout and an error all give an empty
// string, so callers read until they get one.
std::string read_some(int fd) {
  char buf[4096];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST_F(ToolServerTest, ExpectContinueGetsTheInterimAnswerFirst) {
  const int fd = connect_to("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  const std::string body = kPing;
  // "Connection: close" makes the server hang up after its answer, which ends the read loop below
  // without waiting for the timeout.
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nAuthorization: Bearer " + std::string(kToken) +
                           "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nConnection: close\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise SIGPIPE
  // would end the whole test program.
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The body is held back until this read returns, so whatever arrives here was sent on the head
  // alone.
  const std::string interim = read_some(fd);
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue\r\n")) << interim;
  ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
  std::string answer;
  for (std::string part = read_some(fd); !part.empty(); part = read_some(fd)) answer += part;
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(kPong)) << answer;
}

// The head of a request with a body of `length` bytes, of which none is sent yet.
std::string head_of(std::uint16_t port, std::string_view path, std::size_t length, std::string_view extra) {
  // Lines in extra must each end in CRLF, since Content-Length follows directly; an empty extra
  // adds nothing.
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Reads until the server closes or has been silent for ten seconds. A send that fails or is cut
// short gives an empty answer, which then fails the caller's check of the status line.
std::string answer_to(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return {};
  std::string answer;
  for (std::string part = read_some(fd); !part.empty(); part = read_some(fd)) answer += part;
  return answer;
}

TEST_F(ToolServerTest, OversizedBodyIsRefusedBeforeTheHandler) {
  // The refusal comes from the declared length alone: nothing of the body is sent.
  const int fd = connect_to("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  const std::string auth = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  // 17 MiB is refused here and a little over 8 MiB is accepted below, so the limit may lie
  // anywhere between the two.
  const std::string refused = answer_to(fd, head_of(port, "/mcp", 17u * 1024u * 1024u, auth));
  ::close(fd);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413 ")) << refused;

  const std::string fits = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                           std::string(8 * 1024 * 1024, 'a') + R"("}})";
  EXPECT_EQ(post(fits).status, 200);
  // The one recorded call is the body that fits; the refused request left no trace in the handler.
  EXPECT_EQ(handler->calls().size(), 1u);
}

// Each case sends a head that promises a body and then sends none, so an answer can rest on the
// headers alone. Cases with the valid token show that the refusal has another cause.
TEST_F(ToolServerTest, StrangersAreAnsweredFromTheHeadersAlone) {
  const std::string token = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    // Ends with the space after the code, so the reason text is left open.
    const char* status_line;
  };
  const std::vector<Case> cases = {
      // No token: a hook post is answered "ok" and a call bigger than a notification is refused,
      // each before any of the body is read.
      {"hook without a token", head_of(port, "/hook", 8u * 1024u * 1024u, ""), "HTTP/1.1 200 "},
      {"call without a token", head_of(port, "/mcp", 1024u * 1024u, ""), "HTTP/1.1 413 "},
      {"wrong token", head_of(port, "/mcp", 1024u * 1024u, "Authorization: Bearer nope\r\n"), "HTTP/1.1 413 "},
      // A page elsewhere that points its own name at this machine sends that name as Host.
      {"foreign host", "POST /mcp HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n" + token +
                           "Content-Length: 2\r\n\r\n",
       "HTTP/1.1 403 "},
      {"host without the port", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + "Content-Length: 2\r\n\r\n",
       "HTTP/1.1 403 "},
      // Bodies the server library would inflate are never taken, token or not.
      {"gzip body", head_of(port, "/mcp", 64, token + "Content-Encoding: gzip\r\n"), "HTTP/1.1 415 "},
      {"deflate hook", head_of(port, "/hook", 64, "Content-Encoding: deflate\r\n"), "HTTP/1.1 415 "},
      // No page may drive an agent's tools, even one that learnt a token.
      {"browser origin with a token", head_of(port, "/mcp", 2, token + "Origin: http://evil.example\r\n"),
       "HTTP/1.1 403 "},
      {"loopback origin on a hook", head_of(port, "/hook", 2, token + "origin: http://127.0.0.1:5173\r\n"),
       "HTTP/1.1 403 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_to("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    const std::string answer = answer_to(fd, c.head);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer;
  }
  // Holds for the hook answered with 200 as well: that "ok" is given without asking the handler.
  EXPECT_TRUE(handler->hooks().empty());
  EXPECT_TRUE(handler->calls().empty());
  // A notification without a token still fits.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}).status, 202);
}

TEST_F(ToolServerTest, BodiesArriveWholeWhateverTheirContentType) {
  // curl's --data-binary, which the hook commands use, labels its body as form data.
  const std::string excerpt(64 * 1024, 'x');
  // 64 KiB is well above the 8 KiB that httplib by default allows a body labelled as form data, so
  // reading it as a form would fail here.
  const std::string hook_body = R"({"hook_event_name":"PostToolUse","tool_response":")" + excerpt + R"("})";
  const std::string call_body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + excerpt + R"("}})";
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain", "application/json"}) {
    SCOPED_TRACE(type);
    const httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken}, {"Content-Type", type}};
    const Reply hook = send("POST", "/hook", hook_body, headers);
    EXPECT_EQ(hook.status, 200);
    // The hook body returns as one escaped string, while the tool call below is parsed and returns
    // as JSON.
    EXPECT_EQ(hook.body, json::to_text(json::Value::object({{"seen", json::Value(hook_body)}})));
    const Reply call = send("POST", "/mcp", call_body, headers);
    EXPECT_EQ(call.status, 200);
    EXPECT_EQ(call.body, R"({"id":1,"jsonrpc":"2.0","result":{"echo":{"name":")" + excerpt + R"("}}})");
  }
  EXPECT_EQ(handler->hooks().size(), 3u);
  EXPECT_EQ(handler->calls().size(), 3u);

  // A small form body is read the same way, and so is a PUT to the hook.
  const httplib::Headers form{{"Authorization", std::string("Bearer ") + kToken},
                              {"Content-Type", "application/x-www-form-urlencoded"}};
  // "&" and "=" stay as they are; no form fields are split off.
  EXPECT_EQ(send("PUT", "/hook", "a=1&b=2", form).body, R"({"seen":"a=1&b=2"})");

  // Multipart bodies are not taken apart either: the hook gets the bytes as sent.
  for (const char* type : {"multipart/form-data; boundary=xyz", "multipart/form-data"}) {
    // The body is no complete multipart message and the second type even lacks a boundary, so a
    // multipart parser would have to reject both.
    SCOPED_TRACE(type);
    const httplib::Headers multipart{{"Authorization", std::string("Bearer ") + kToken}, {"Content-Type", type}};
    const Reply r = send("POST", "/hook", "--xyz\r\nnot a part", multipart);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, json::to_text(json::Value::object({{"seen", json::Value("--xyz\r\nnot a part")}})));
  }
}

TEST_F(ToolServerTest, ListensOnLoopbackOnlyAndExclusively) {
  const int ok = connect_to("127.0.0.1", port);
  EXPECT_GE(ok, 0);
  if (ok >= 0) ::close(ok);

  // 127.0.0.2 reaches this machine too, but not a socket bound to 127.0.0.1.
  std::vector<std::string> others = {"127.0.0.2"};
  ifaddrs* list = nullptr;
  // Adds the machine's other IPv4 addresses. If the list cannot be read, the test still has the
  // fixed one above.
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      // An interface without an address has a null ifa_addr, which must be ruled out before its
      // family is read.
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
      if (std::string(text) != "127.0.0.1") others.emplace_back(text);
    }
    ::freeifaddrs(list);
  }
  for (const std::string& address : others) {
    const int fd = connect_to(address.c_str(), port);
    EXPECT_LT(fd, 0) << address;
    if (fd >= 0) ::close(fd);
  }

  // The fixture's server still holds the port, so a second bind must fail and not share it. The
  // error is the system's text for EADDRINUSE.
  auto again = Listener::bind(port);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Address already in use");
}

TEST(ToolServerListener, DroppedListenerFreesItsPort) {
  std::uint16_t port = 0;
  {
    auto first = Listener::bind(0);
    ASSERT_TRUE(first.has_value()) << first.error();
    port = first->port();
  }
  // The first listener was destroyed at the end of its block without ever being served. The same
  // number must be free again at once.
  auto second = Listener::bind(port);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->port(), port);
}

// An object counts if it has no "id" key; a null id is still an id, and a missing method does not
// matter. An array must have at least one element and no element with an id, so "[]" fails. Other
// JSON values and unparsable text are no notifications.
TEST(ToolServerNotification, Recognition) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true},
      {"{}", true},
      {R"({"id":null,"method":"x"})", false},
      {R"({"id":1,"method":"x"})", false},
      {R"([{"method":"a"},{"method":"b"}])", true},
      {R"([{"method":"a"},{"id":2,"method":"b"}])", false},
      {"[]", false},
      {"7", false},
      {R"("text")", false},
      {"null", false},
      {"{not json", false},
      {"", false},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(is_notification(body), expected) << body;
}

}  // namespace
}  // namespace calvorine_machine::mcp::server
