// One language server against the scripted stand-in: the handshake and the order of what reaches
// the server, answers to its requests, progress as the status, forwarding, the owner's documents,
// and its faults (a refused handshake, a crash with its standard error, a flood, a frame over
// 64 MiB or a bad header, a server deaf to shutdown and TERM, a program that cannot start).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "editor/lsp/server.h"
#include "json/source.h"
#include "lsp_fake_server.h"

namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace lsp = calvorine_machine::editor::lsp;
using calvorine_test::lsp::RecordingHost;

// Text that does not parse fails the test but yields null, so the caller goes on.
json::Value lsp_parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

json::Value lsp_fake_do(std::string_view params) {
  return json::Value::object({{"jsonrpc", "2.0"}, {"method", "fake/do"}, {"params", lsp_parsed(params)}});
}

class LspServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-lsp-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern);
    log_ = root_ / "read.log";
  }
  void TearDown() override {
    // Stopped first, because the process runs in root_ and writes its log there.
    if (server_) server_->stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const lsp::servers::ServerSpec& spec(std::string_view language = "rust") { return *lsp::servers::for_language(language); }
  // Builds the server without starting a process, so a test can send, claim or stop before
  // `spawn`. A second call replaces the first server.
  std::shared_ptr<lsp::server::Server> make(const std::string& path = {}) {
    server_ = lsp::server::Server::create("key", spec(), "location", "root", path.empty() ? root_.string() : path, host_);
    return server_;
  }
  void spawn(const std::string& mode) {
    auto status = server_->spawn(calvorine_test::lsp::fake_resolver(mode, log_)(spec(), root_, false));
    // A returned status means the start failed. The assertion leaves this helper only, so the test
    // itself goes on after a failure.
    ASSERT_FALSE(status) << json::to_string(lsp::to_value(*status));
  }
  // The messages the stand-in has read so far.
  std::vector<json::Value> read_log() const {
    std::vector<json::Value> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(lsp_parsed(line));
    return out;
  }
  // Polls the log until `done` accepts it. When the time runs out it returns what is there, so
  // callers check the size before they index.
  std::vector<json::Value> wait_log(const std::function<bool(const std::vector<json::Value>&)>& done) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      auto got = read_log();
      if (done(got)) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return read_log();
  }
  static std::string method_of(const json::Value& m) {
    const json::Value* v = m.find("method");
    // Answers carry no method, so they get a name of their own in the lists of methods.
    return v && v->is_string() ? v->as_string() : std::string("(response)");
  }
  pid_t pid() {
    // The child is shared with the server's own threads, hence the lock. The number must be taken
    // while the process lives; without a child the result is -1.
    std::lock_guard lock(server_->shared().mutex);
    return server_->shared().state.child ? server_->shared().state.child->pid() : -1;
  }

  fs::path root_, log_;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<lsp::server::Server> server_;
};

TEST_F(LspServer, ANewServerIsStartingAndNamesItsCanonicalRoot) {
  const auto info = lsp::to_value(make()->info());
  EXPECT_EQ(json::to_string(*info.find("status")), "{\"kind\":\"starting\"}");
  EXPECT_TRUE(info.find("capabilities")->is_null());
  // The path given is already canonical, so there is no alias to name.
  EXPECT_TRUE(info.find("rootAlias")->is_null());
  EXPECT_EQ(info.find("serverId")->as_string(), "rust-analyzer");
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  // The alias is where the link leads; a path that does not exist, as in the next line, has none.
  EXPECT_EQ(make((root_ / "link").string())->info().root_alias, (root_ / "real").string());
  EXPECT_EQ(make((root_ / "gone").string())->info().root_alias, std::nullopt);
  server_.reset();
  // Three servers were built and dropped unstarted, and the host was told nothing, not even
  // "starting".
  EXPECT_TRUE(host_->events().empty());
}

TEST_F(LspServer, TheHandshakeComesFirstAndHeldMessagesFollowInOrder) {
  make();
  // There is no process yet, so these two are held until the handshake is over.
  server_->send(lsp_parsed(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///a.rs"}}})"));
  server_->send(lsp_parsed(R"({"jsonrpc":"2.0","id":7,"method":"fake/echo","params":{"n":1}})"));
  spawn("normal");
  // This takes the first forwarded message with an id. That it is 7 shows the answer to initialize
  // was kept from the editor.
  const auto answer = host_->wait_for([](const std::string& name, const json::Value& p) {
    return name == "editor://lsp" && p.find("message")->find("id");
  });
  EXPECT_EQ(json::to_string(answer), R"({"message":{"id":7,"jsonrpc":"2.0","result":{"n":1}},"serverKey":"key"})");
  const auto seen = wait_log([](const auto& log) { return log.size() >= 5; });
  std::vector<std::string> methods;
  for (const auto& m : seen) methods.push_back(method_of(m));
  // The two held messages come after the three of the handshake, in the order they were sent.
  EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "initialized", "workspace/didChangeConfiguration",
                                               "textDocument/didOpen", "fake/echo"}));
  const json::Value& params = *seen.at(0).find("params");
  // A text id of its own cannot clash with the numbers an editor counts up, such as the 7 above.
  EXPECT_EQ(seen.at(0).find("id")->as_string(), "calvorine:initialize");
  EXPECT_EQ(params.find("processId")->as_u64(), static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(params.find("rootUri")->as_string(), lsp::file_uri(root_.string()));
  EXPECT_EQ(json::to_string(*params.find("clientInfo")), R"({"name":"Calvorine"})");
  EXPECT_EQ(json::to_string(*params.find("workspaceFolders")),
            "[{\"name\":\"root\",\"uri\":\"" + lsp::file_uri(root_.string()) + "\"}]");
  EXPECT_EQ(json::to_string(*params.find("capabilities")->find("general")), R"({"positionEncodings":["utf-16"]})");
  EXPECT_EQ(json::to_string(*seen.at(2).find("params")), R"({"settings":{"rust-analyzer":{"cargo":{"targetDir":true}}}})");
  // "starting" is the state a server is built with, so the first change told is "ready".
  EXPECT_EQ(host_->kinds(), std::vector<std::string>{"ready"});
  EXPECT_EQ(json::to_string(*server_->info().capabilities), R"({"hoverProvider":true})");
}

TEST_F(LspServer, ServerRequestsAreAnsweredAndOnlyTheEditorsShareIsForwarded) {
  make();
  spawn("normal");
  host_->wait_status("ready");
  // Three requests that need an answer, three notices that are not for the editor, and last a
  // diagnostics message that is.
  server_->send(lsp_fake_do(R"({"send":[
    {"jsonrpc":"2.0","id":3,"method":"window/workDoneProgress/create","params":{"token":"t"}},
    {"jsonrpc":"2.0","id":4,"method":"workspace/configuration","params":{"items":[{"section":"rust-analyzer.cargo"},{"scopeUri":"file:///x"}]}},
    {"jsonrpc":"2.0","id":"five","method":"workspace/configuration","params":{}},
    {"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"chatter"}},
    {"jsonrpc":"2.0","method":"window/showMessage","params":{"type":3,"message":"chatter"}},
    {"jsonrpc":"2.0","method":"telemetry/event","params":{}},
    {"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///a.rs","diagnostics":[]}}
  ]})"));
  // Three handshake messages, the command itself and three answers make seven, so the answers sit
  // at 4 to 6.
  const auto log = wait_log([](const auto& l) { return l.size() >= 7; });
  ASSERT_GE(log.size(), 7u);
  EXPECT_EQ(json::to_string(log[4]), R"({"id":3,"jsonrpc":"2.0","result":null})");
  // One result for each item, in order: the dotted section picks the inner object, and an item
  // without a section gets the server's settings whole.
  EXPECT_EQ(json::to_string(log[5]), R"({"id":4,"jsonrpc":"2.0","result":[{"targetDir":true},{"cargo":{"targetDir":true}}]})");
  // A request without items gets an empty list, and its text id comes back as text.
  EXPECT_EQ(json::to_string(log[6]), R"({"id":"five","jsonrpc":"2.0","result":[]})");
  // The diagnostics were sent last, so once they are here the earlier notices have been dealt
  // with, and a count of one proves they were dropped.
  host_->wait_for([](const std::string& n, const json::Value&) { return n == "editor://lsp"; });
  const auto forwarded = host_->messages();
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].find("method")->as_string(), "textDocument/publishDiagnostics");
}

TEST_F(LspServer, ProgressBecomesTheStatusOnceTheHandshakeIsDone) {
  make();
  spawn("early-progress");
  host_->wait_status("indexing");
  // With "Loading" still open, the newest open token is shown and its end brings the older one
  // back. A begin without a title shows "Working". A percentage of 150 is capped at 100; 42.5
  // gives none on a begin and changes nothing on a report. An unknown token, an odd kind and a
  // missing token are passed over.
  server_->send(lsp_fake_do(R"({"send":[
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":"b","value":{"kind":"begin"}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":"b","value":{"kind":"end"}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":7,"value":{"kind":"begin","title":"Big","percentage":150}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":7,"value":{"kind":"report","percentage":42.5}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":7,"value":{"kind":"report","percentage":60}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":"nobody","value":{"kind":"report","percentage":1}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":7,"value":{"kind":"odd"}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"value":{"kind":"end"}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":7,"value":{"kind":"end"}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":"c","value":{"kind":"begin","title":"Half","percentage":42.5}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":"c","value":{"kind":"end"}}},
    {"jsonrpc":"2.0","method":"$/progress","params":{"token":"a","value":{"kind":"end"}}}
  ]})"));
  // "ready" comes only when the last open token ends, so by then the whole list has been told.
  host_->wait_status("ready");
  std::vector<std::string> shown;
  for (const auto& [name, p] : host_->events()) {
    if (name == "editor://lsp-status") shown.push_back(json::to_string(*p.find("status")));
  }
  // The early "Loading" began before the answer; the first status already shows it.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       R"({"kind":"indexing","percent":5,"title":"Loading"})",
                       R"({"kind":"indexing","percent":null,"title":"Working"})",
                       R"({"kind":"indexing","percent":5,"title":"Loading"})",
                       R"({"kind":"indexing","percent":100,"title":"Big"})",
                       R"({"kind":"indexing","percent":60,"title":"Big"})",
                       R"({"kind":"indexing","percent":5,"title":"Loading"})",
                       R"({"kind":"indexing","percent":null,"title":"Half"})",
                       R"({"kind":"indexing","percent":5,"title":"Loading"})",
                       R"({"kind":"ready"})",
                   }));
  // The request to create a token, made before the handshake, was answered at once.
  const auto log = read_log();
  ASSERT_GE(log.size(), 2u);
  // Index 1 is directly after initialize, so the answer did not wait for the handshake to finish.
  EXPECT_EQ(json::to_string(log[1]), R"({"id":3,"jsonrpc":"2.0","result":null})");
  // Progress is turned into status and is not also forwarded as messages.
  EXPECT_TRUE(host_->messages().empty());
}

TEST_F(LspServer, ARefusedHandshakeIsOneCrash) {
  make();
  spawn("refuse");
  const auto crashed = host_->wait_status("crashed");
  // The refusal's text travels in the field that otherwise holds standard error.
  EXPECT_EQ(crashed.find("status")->find("stderr")->as_string(),
            R"(initialize was refused: {"code":-32603,"message":"no"})");
  // Time for the end of the process to be noticed too; it must not be told as a second crash.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host_->kinds(), std::vector<std::string>{"crashed"});
  server_->stop();
  EXPECT_EQ(host_->kinds(), std::vector<std::string>{"crashed"});  // already stopped by the refusal
}

TEST_F(LspServer, AServerThatEndsByItselfIsACrashWithTheLastThirtyLinesOfStandardError) {
  make();
  spawn("normal");
  host_->wait_status("ready");
  std::string lines = "[";
  // Builds a JSON list of 35 lines, of which the status should keep 6 to 35, the last thirty.
  for (int i = 1; i <= 35; ++i) lines += (i > 1 ? ",\"line " : "\"line ") + std::to_string(i) + "\"";
  lines += "]";
  server_->send(lsp_fake_do(R"({"stderr":)" + lines + R"(,"exit":3})"));
  const auto crashed = host_->wait_status("crashed");
  std::string expected;
  for (int i = 6; i <= 35; ++i) expected += (i > 6 ? "\nline " : "line ") + std::to_string(i);
  EXPECT_EQ(crashed.find("status")->find("stderr")->as_string(), expected);
  EXPECT_FALSE(server_->shared().state.initialized);
  // After a crash the editor's messages wait for a restart.
  server_->send(lsp_fake_do(R"({"exit":0})"));
  {
    std::lock_guard lock(server_->shared().mutex);
    // The message sent after the crash is kept, not dropped as it would be after a stop.
    EXPECT_EQ(server_->shared().state.pending.size(), 1u);
  }
  server_->stop();
  // Stopping a server that crashed by itself still tells "stopped", unlike one whose handshake was
  // refused.
  EXPECT_EQ(host_->kinds(), (std::vector<std::string>{"ready", "crashed", "stopped"}));
}

TEST_F(LspServer, AnUnreadableFrameEndsTheServerAsCrashed) {
  // A length one byte over the bound, a length that is not a number, and a body that is not JSON.
  for (const char* raw : {"Content-Length: 67108865\r\n\r\n", "Content-Length: 12a\r\n\r\n", "Content-Length: 3\r\n\r\n{x}"}) {
    // A fresh host for each round; otherwise the waits would be met at once by the statuses of the
    // round before.
    host_ = std::make_shared<RecordingHost>();
    make();
    spawn("normal");
    host_->wait_status("ready");
    // Taken before the bad frame goes out, since the child may be gone afterwards.
    const pid_t child = pid();
    server_->send(lsp_fake_do(json::to_string(json::Value::object({{"raw", raw}, {"stderr", json::Array{"bad frame sent"}}}))));
    const auto crashed = host_->wait_status("crashed");
    ASSERT_FALSE(crashed.is_null()) << raw;
    EXPECT_EQ(crashed.find("status")->find("stderr")->as_string(), "bad frame sent") << raw;
    // Signal 0 sends nothing and only asks whether the process exists. One that ended but was not
    // reaped would still be found.
    EXPECT_NE(::kill(child, 0), 0) << raw;  // killed and reaped
    server_->stop();
  }
}

TEST_F(LspServer, AFloodIsForwardedWhole) {
  make();
  spawn("normal");
  host_->wait_status("ready");
  server_->send(lsp_fake_do(R"({"flood":20000})"));
  // Sent after the flood, so its answer marks the end: 20000 messages and this one make 20001.
  server_->send(lsp_parsed(R"({"jsonrpc":"2.0","id":1,"method":"fake/echo","params":"after"})"));
  host_->wait_for([](const std::string& n, const json::Value& p) { return n == "editor://lsp" && p.find("message")->find("id"); });
  const auto got = host_->messages();
  ASSERT_EQ(got.size(), 20001u);
  EXPECT_EQ(got.back().find("result")->as_string(), "after");
}

TEST_F(LspServer, StoppingSaysShutdownAndExitOnceAndReportsStoppedOnce) {
  make();
  spawn("normal");
  host_->wait_status("ready");
  const pid_t child = pid();
  server_->stop();
  server_->stop();
  std::vector<std::string> methods;
  // No waiting is needed: stop returns after the process is gone, so the log is complete.
  for (const auto& m : read_log()) methods.push_back(method_of(m));
  EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "initialized", "workspace/didChangeConfiguration", "shutdown", "exit"}));
  EXPECT_EQ(host_->kinds(), (std::vector<std::string>{"ready", "stopped"}));
  EXPECT_NE(::kill(child, 0), 0);
  // The stop is final, so this message is not held for a later start as it would be after a crash.
  server_->send(lsp_fake_do(R"({"exit":0})"));  // after the stop: dropped
  std::lock_guard lock(server_->shared().mutex);
  EXPECT_TRUE(server_->shared().state.pending.empty());
}

TEST_F(LspServer, AServerDeafToShutdownAndTermIsKilledWithItsGroup) {
  make();
  spawn("normal");
  host_->wait_status("ready");
  const pid_t child = pid();
  server_->send(lsp_fake_do(R"({"deaf":true})"));
  wait_log([](const auto& l) { return l.size() >= 4; });
  server_->stop();
  EXPECT_NE(::kill(child, 0), 0);
  // Told as stopped and not as crashed, although the process had to be killed, because the end was
  // asked for.
  EXPECT_EQ(host_->kinds(), (std::vector<std::string>{"ready", "stopped"}));
}

TEST_F(LspServer, AStopDuringTheStartKillsTheProcessUnspoken) {
  make();
  // The stop comes before the process exists, which makes the race between the two repeatable.
  server_->stop();
  spawn("normal");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Not even initialize was sent; the pause above gave a server that was spoken to time to log it.
  EXPECT_TRUE(read_log().empty());
  EXPECT_EQ(host_->kinds(), std::vector<std::string>{"stopped"});
}

TEST_F(LspServer, AProgramThatCannotStartIsACrashNamingIt) {
  make();
  lsp::servers::Launch launch;
  launch.program = root_ / "no-such-server";
  launch.cwd = root_;
  // The failure comes back as the return value, so this test looks at that and not at the host's
  // events.
  const auto status = server_->spawn(launch);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, lsp::Status::Kind::crashed);
  // The text ends with the system's own wording for ENOENT.
  EXPECT_EQ(status->stderr_text, "could not start " + (root_ / "no-such-server").string() + ": No such file or directory");
}

TEST_F(LspServer, TheOwnersDocumentsAreClosedWhenAnotherEditorClaimsTheServer) {
  make();
  server_->claim("first");
  spawn("normal");
  host_->wait_status("ready");
  // Opens x and y and closes y again, so x is the one document left open.
  for (const char* m : {R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///x"}}})",
                        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///y"}}})",
                        R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":"file:///y"}}})"}) {
    server_->send(lsp_parsed(m));
  }
  // A claim by the present owner changes nothing; the next, by another, closes x on the first
  // one's behalf.
  server_->claim("first");
  server_->claim("second");
  {
    std::lock_guard lock(server_->shared().mutex);
    EXPECT_TRUE(server_->shared().state.open_documents.empty());
  }
  const auto log = wait_log([](const auto& l) { return l.size() >= 7; });
  // Three handshake messages, the three above and one close. A close for y, or one caused by the
  // repeated claim, would make it more.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(json::to_string(log[6]), R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":"file:///x"}}})");
}

TEST_F(LspServer, OnlyAChangedStatusIsTold) {
  make();
  auto& shared = server_->shared();
  // Works on the shared state directly, with no process. Of five calls three are told: repeating
  // "ready" or the same percentage is silent, while going from 1 to 2 percent counts as a change.
  shared.set_status(lsp::Status::ready());
  shared.set_status(lsp::Status::ready());
  shared.set_status(lsp::Status::indexing("T", 1));
  shared.set_status(lsp::Status::indexing("T", 2));
  shared.set_status(lsp::Status::indexing("T", 2));
  EXPECT_EQ(host_->kinds(), (std::vector<std::string>{"ready", "indexing", "indexing"}));
  server_.reset();
}

}  // namespace
