// Bringing the tool server up: the remembered port reused when free, another port taken (and
// remembered) when not or when the stored value is no port, loopback only, the bind failure and
// the unremembered port reported, and a request over HTTP reaching the state's token table.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "listening_sockets.h"
#include "json/value.h"
#include "state/state.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "mcp/server.h"
#include "tool_attachment/desktop_tools.h"
#include "tool_attachment/start.h"
#include "tool_server/tool_state.h"
#include "shell/recording_shell.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::mcp {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace server = calvorine_machine::mcp::server;

// Runs the start-up against an App with a recording shell and a throwaway data directory. Tests
// seed the remembered port through the registry, start the server and read the setting back. A
// test that starts several servers gives each a fresh state.
class McpStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/calvorine-mcpstart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("CALVORINE_DATA_DIR", (dir_ / "data").c_str(), 1);
    // Built after the data directory variable is set, so that whatever looks it up from here on
    // finds the temporary one.
    app_ = std::make_unique<App>(shell_, jobs_);
  }
  void TearDown() override {
    // The pool is shut down before the directory is removed, so that jobs are not left working on
    // files that are going away.
    jobs_.shutdown();
    ::unsetenv("CALVORINE_DATA_DIR");
    // With an error code passed in, remove_all reports a file system failure there instead of
    // throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Stores the text as given, without checking that it is a port, which lets tests plant unusable
  // values.
  void store_setting(const std::string& value) {
    auto reg = store::registry::open();
    ASSERT_TRUE(reg) << reg.error().display();
    auto set = store::registry::set_app_setting(*reg, "mcp_port", value);
    ASSERT_TRUE(set) << set.error().display();
  }
  std::optional<std::string> stored_setting() {
    auto reg = store::registry::open();
    EXPECT_TRUE(reg) << reg.error().display();
    if (!reg) return std::nullopt;
    auto value = store::registry::get_app_setting(*reg, "mcp_port");
    EXPECT_TRUE(value) << value.error().display();
    // Two layers: the read can fail, and a read that works can find no setting. Both come back as
    // nullopt, but a failed read has already been reported.
    return value ? *value : std::nullopt;
  }
  // A port that was free a moment ago.
  static std::uint16_t free_port() {
    // Port 0 asks the system to pick an unused one. The probe is closed when this returns, which
    // frees the port for the server under test.
    auto probe = server::Listener::bind(0);
    EXPECT_TRUE(probe) << probe.error();
    return probe ? probe->port() : 0;
  }
  // Starts a fresh state; its port.
  std::uint16_t started() {
    // The checks are non-fatal because the helper returns a value. If no port was set the result
    // is 0, so callers compare against 0 or an expected port.
    auto served = start(state_, *app_);
    EXPECT_TRUE(served) << served.error().display();
    EXPECT_EQ(app_handle(*state_), app_.get());
    return state_->port().value_or(0);
  }

  fs::path dir_;
  // App is constructed from the shell and the pool, so both are declared before it: members are
  // destroyed in reverse order, and App has to go first.
  shell::RecordingShell shell_;
  JobPool jobs_;
  std::unique_ptr<App> app_;
  std::shared_ptr<McpState> state_ = std::make_shared<McpState>();
};

TEST_F(McpStart, FreeRememberedPortIsReused) {
  // A leading plus is accepted when the setting is read, and the setting is written back without
  // it: "+8080" ends up as "8080".
  for (const char* prefix : {"", "+"}) {
    std::uint16_t want = 0;
    std::uint16_t got = 0;
    // The port is free when it is picked, and another program may take it before the server binds
    // it: then the server rightly takes another, and the test picks again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      state_ = std::make_shared<McpState>();
      want = free_port();
      ASSERT_NE(want, 0);
      store_setting(prefix + std::to_string(want));
      got = started();
      if (got == want) break;
      // Retries just when a listener outside this process holds the wanted port. If the port is
      // free, or held by this process, the mismatch is a real failure and the loop stops so that
      // the check below reports it.
      const bool taken_by_another = !listening_sockets::on(want).empty() && !listening_sockets::this_process_listens_on(want);
      if (!taken_by_another) break;
    }
    EXPECT_EQ(got, want) << prefix;
    EXPECT_EQ(state_->url(), "http://127.0.0.1:" + std::to_string(want) + "/mcp");
    EXPECT_EQ(stored_setting(), std::to_string(want));
  }
}

TEST_F(McpStart, TakenRememberedPortGivesAnotherPortWhichIsRemembered) {
  // Stays in scope to the end of the test, so the port is still occupied when the server tries to
  // bind it.
  auto holder = server::Listener::bind(0);
  ASSERT_TRUE(holder) << holder.error();
  const std::uint16_t taken = holder->port();
  store_setting(std::to_string(taken));
  const std::uint16_t got = started();
  EXPECT_NE(got, 0);
  EXPECT_NE(got, taken);
  EXPECT_EQ(stored_setting(), std::to_string(got));
}

TEST_F(McpStart, NoUsableRememberedPortGivesAFreePortWhichIsRemembered) {
  // 70000 is above 65535, the highest port number. " 8080" and "80x" contain a usable number with
  // something around it, so they show that the whole text has to parse.
  for (const char* value : {"0", "", "abc", "-5", "70000", " 8080", "80x"}) {
    state_ = std::make_shared<McpState>();
    store_setting(value);
    const std::uint16_t got = started();
    EXPECT_NE(got, 0) << value;
    EXPECT_EQ(stored_setting(), std::to_string(got)) << value;
  }
  // No setting at all, and no registry yet.
  fs::remove_all(dir_ / "data");
  // The registry went with the data directory, so remembering the port now has to work without an
  // existing one.
  state_ = std::make_shared<McpState>();
  const std::uint16_t got = started();
  EXPECT_NE(got, 0);
  EXPECT_EQ(stored_setting(), std::to_string(got));
}

TEST_F(McpStart, ListensOnLoopbackOnly) {
  if (!fs::exists("/proc/net/tcp")) GTEST_SKIP() << "no kernel socket table to read";
  const std::uint16_t port = started();
  ASSERT_NE(port, 0);
  // The kernel prints the address as one hexadecimal word in host byte order, so on a
  // little-endian machine the bytes 7F 00 00 01 read 0100007F. Comparing the whole multiset also
  // fails the test if a second socket listens on the port.
  EXPECT_EQ(listening_sockets::addresses_on(port), std::multiset<std::string>{"0100007F"});  // 127.0.0.1, IPv4 only
}

TEST_F(McpStart, UnrememberedPortIsReportedAndTheServerStillRuns) {
  // A data directory below a plain file can be neither created nor opened.
  std::ofstream(dir_ / "file") << "x";
  ::setenv("CALVORINE_DATA_DIR", (dir_ / "file" / "data").c_str(), 1);
  testing::internal::CaptureStderr();
  // Failing to store the port does not fail the start: the result is a success and the problem
  // goes to stderr, which is captured around this call alone.
  auto served = start(state_, *app_);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(served) << served.error().display();
  ASSERT_TRUE(state_->port());
  const std::string head = "[mcp] could not remember port " + std::to_string(*state_->port()) + ": ";
  // Pins the opening of the message with the actual port; the reason after it depends on the
  // system and is left open.
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
}

TEST_F(McpStart, BindFailureLeavesTheStateUntouched) {
  // With no descriptor left to open, no socket can be made.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // open returns the lowest unused number, so all descriptors below it are in use.
  const int lowest_free = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit tight = saved;
  // The soft limit is one above the highest number allowed. If the lowest free number is 7, a
  // limit of 7 permits 0 to 6, which are all taken, and the next socket fails.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto served = start(state_, *app_);
  // Put back before anything else is checked, since the rest of the process needs descriptors too.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_FALSE(served);
  const std::string text = served.error().display();
  EXPECT_EQ(text.rfind("MCP server bind failed: ", 0), 0u) << text;
  // Longer than the prefix, so some reason must follow it.
  EXPECT_GT(text.size(), std::string("MCP server bind failed: ").size()) << text;
  EXPECT_FALSE(state_->port());
  EXPECT_FALSE(state_->url());
  // The app is not attached either, so a failed start leaves no half-filled state behind.
  EXPECT_EQ(app_handle(*state_), nullptr);
}

TEST_F(McpStart, RequestsReachTheTokenTable) {
  const std::uint16_t port = started();
  ASSERT_NE(port, 0);
  // Neither id exists in a registry here; the requests below are answered from the token's scope
  // alone.
  state_->register_token("tok-live", TaskScope{"p1", "t1", std::nullopt, SessionKind::Coding});
  httplib::Client client("127.0.0.1", port);
  // Refusals are expected with HTTP status 200 as well, because the error travels in the JSON-RPC
  // body. An empty token sends no Authorization header at all.
  auto post = [&](const std::string& token, const std::string& body) -> json::Value {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto res = client.Post("/mcp", headers, body, "application/json");
    EXPECT_TRUE(res);
    if (!res) return json::Value();
    EXPECT_EQ(res->status, 200);
    auto v = json::parse(res->body);
    EXPECT_TRUE(v) << res->body;
    return v ? *v : json::Value();
  };
  // A parsed number may be held as signed or unsigned, so both are read into one type. A reply
  // without an error gives nullopt, which equals none of the expected codes.
  auto error_code = [](const json::Value& reply) -> std::optional<std::int64_t> {
    const json::Value* e = reply.find("error");
    const json::Value* code = e ? e->find("code") : nullptr;
    if (!code || !code->is_number()) return std::nullopt;
    return code->kind() == json::Kind::I64 ? code->as_i64() : static_cast<std::int64_t>(code->as_u64());
  };

  const json::Value init = post("tok-live", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  const json::Value* result = init.find("result");
  ASSERT_NE(result, nullptr) << "no result";
  const json::Value* info = result->find("serverInfo");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->find("version"), nullptr);
  // Pins the version the server announces, so raising it means changing this line.
  EXPECT_EQ(info->find("version")->as_string(), "0.44.0");

  const json::Value call = post("tok-live", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}})");
  // The token was accepted here and the tool refused, hence a different code from the -32001 that
  // a bad token gets below.
  EXPECT_EQ(error_code(call), -32000);
  ASSERT_NE(call.find("error"), nullptr);
  EXPECT_EQ(call.find("error")->find("message")->as_string(), "tool 'x' is not available to a Coding session");

  for (const std::string& token : {std::string("tok-unknown"), std::string()}) {
    EXPECT_EQ(error_code(post(token, R"({"jsonrpc":"2.0","id":3,"method":"ping"})")), -32001) << token;
  }
  // Revocation goes by task, not by token: the token that worked above is refused on the very next
  // request.
  state_->revoke_task("t1");
  EXPECT_EQ(error_code(post("tok-live", R"({"jsonrpc":"2.0","id":4,"method":"ping"})")), -32001);
}

}  // namespace
}  // namespace calvorine_lib::mcp
