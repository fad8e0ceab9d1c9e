// The language-server registry with the scripted stand-in: one server per location, root and
// entry, the idle stop after the last editor leaves, restarts that bring a crashed server back,
// and the stops by location, directory and at exit.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "editor/lsp/registry.h"
#include "json/source.h"
#include "lsp_fake_server.h"

namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace lsp = calvorine_machine::editor::lsp;
using calvorine_test::lsp::RecordingHost;
using lsp::registry::Registry;
using lsp::registry::RootRef;

// Each test gets its own directory, host and registry. The resolver built in `make` counts the
// starts and records the flag each was given, so tests can tell a reused server from a new one.
class LspRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // literal.
    char pattern[] = "/tmp/calvorine-lsp-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Made canonical so that the paths the tests build from it contain no link except those they
    // create themselves.
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "ws/app");
  }
  void TearDown() override {
    // The servers run and log below root_, and the resolver holds `this`, so they are stopped
    // before the directory and the fixture go.
    if (registry_) registry_->stop_all();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The default idle time of a minute keeps the idle stop out of the tests that are not about it.
  std::shared_ptr<Registry> make(std::chrono::milliseconds idle = std::chrono::seconds(60), std::string mode = "normal") {
    auto fake = calvorine_test::lsp::fake_resolver(mode, root_ / "read.log");
    registry_ = Registry::create(idle, [this, fake](const lsp::servers::ServerSpec& spec, const fs::path& root, bool own) {
      {
        std::lock_guard lock(starts_mutex_);
        repo_programs_.push_back(own);
      }
      ++starts_;
      return fake(spec, root, own);
    });
    return registry_;
  }
  // An empty `path` means ws/app. The result is empty when the language has no server entry, so
  // tests that dereference it at once must use a language that has one.
  std::optional<lsp::ServerInfo> ensure(const std::string& location, const std::string& language = "typescript",
                                        const std::string& path = {}) {
    return registry_->ensure(location, RootRef{"app", path.empty() ? (root_ / "ws/app").string() : path}, language, "client",
                             host_);
  }
  lsp::Status::Kind kind_of(const std::string& key) {
    auto server = registry_->find(key);
    // A key the registry no longer holds reads as stopped, the same as a server that is held but
    // stopped.
    return server ? server->status().kind : lsp::Status::Kind::stopped;
  }
  // The stand-in server is a node program: on a busy machine it has taken over ten seconds to start.
  bool becomes(const std::string& key, lsp::Status::Kind kind) {
    // This samples every 25 ms, so it suits states that last, such as ready or crashed; a state
    // that passes quickly can be missed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kind_of(key) != kind && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Asked once more after the loop, since the loop may have ended by the deadline and not by the
    // match.
    return kind_of(key) == kind;
  }

  std::vector<bool> repo_programs_seen() {
    std::lock_guard lock(starts_mutex_);
    return repo_programs_;
  }

  fs::path root_;
  std::mutex starts_mutex_;
  std::vector<bool> repo_programs_;  // guarded by starts_mutex_: what each start was told
  std::atomic<int> starts_{0};
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<Registry> registry_;
};

TEST_F(LspRegistry, OneServerPerLocationRootAndEntry) {
  make();
  const auto first = ensure("workspace:p:t");
  ASSERT_TRUE(first);
  // The key joins location, root name and entry with NUL bytes: 13 + 1 + 3 + 1 + 10 = 28. The
  // length is given because a plain C string would end at the first NUL.
  EXPECT_EQ(first->server_key, std::string("workspace:p:t\0app\0typescript", 28));
  EXPECT_EQ(ensure("workspace:p:t")->server_key, first->server_key);
  // JavaScript shares the TypeScript entry, so it gets the server already there.
  EXPECT_EQ(ensure("workspace:p:t", "javascript")->server_key, first->server_key);
  // Same directory, but another location, so a second server.
  const auto other = ensure("primary:p:/repo");
  EXPECT_NE(other->server_key, first->server_key);
  EXPECT_EQ(ensure("workspace:p:t", "markdown"), std::nullopt);
  EXPECT_TRUE(becomes(first->server_key, lsp::Status::Kind::ready));
  EXPECT_TRUE(becomes(other->server_key, lsp::Status::Kind::ready));
  // Five calls to ensure made two starts: three shared one server and the markdown call started
  // none. The count is read after both are ready, when both starts have surely happened.
  EXPECT_EQ(starts_.load(), 2);
}

TEST_F(LspRegistry, ACrashedServerStaysUntilARestartBringsItBack) {
  make();
  const auto key = ensure("loc")->server_key;
  ASSERT_TRUE(becomes(key, lsp::Status::Kind::ready));
  EXPECT_TRUE(registry_->send(key, *json::parse(R"({"jsonrpc":"2.0","method":"fake/do","params":{"exit":1}})")));
  ASSERT_TRUE(becomes(key, lsp::Status::Kind::crashed));
  // Asking again returns the crashed server as it is and starts nothing, so an editor that reopens
  // cannot set off a loop of crashes.
  EXPECT_EQ(ensure("loc")->status.kind, lsp::Status::Kind::crashed);
  EXPECT_EQ(starts_.load(), 1);
  const auto restarted = registry_->restart(key, "client");
  ASSERT_TRUE(restarted);
  // The key survives the restart, so whoever holds it can go on using it.
  EXPECT_EQ(restarted->server_key, key);
  EXPECT_TRUE(becomes(key, lsp::Status::Kind::ready));
  EXPECT_EQ(starts_.load(), 2);
  EXPECT_FALSE(registry_->send("no such key", json::Value()));
  EXPECT_EQ(registry_->restart("no such key", "client"), std::nullopt);
}

TEST_F(LspRegistry, AStoppedServerIsReplacedByTheNextEnsure) {
  make();
  const auto key = ensure("loc")->server_key;
  ASSERT_TRUE(becomes(key, lsp::Status::Kind::ready));
  // Stopped behind the registry's back, so the registry still holds the entry. Unlike a crashed
  // one, it is replaced by the next ensure under the same key.
  registry_->find(key)->stop();
  const auto again = ensure("loc");
  // ensure does not wait for the handshake; it returns while the new server is still starting.
  EXPECT_EQ(again->status.kind, lsp::Status::Kind::starting);
  EXPECT_TRUE(becomes(key, lsp::Status::Kind::ready));
  EXPECT_EQ(starts_.load(), 2);
}

TEST_F(LspRegistry, AMissingProgramIsShownUntilARestart) {
  // This resolver answers with a status instead of a launch, so no process is started; the hint
  // comes from the server's entry.
  registry_ = Registry::create(std::chrono::seconds(60), [](const lsp::servers::ServerSpec& spec, const fs::path&, bool) {
    return lsp::servers::Resolution(lsp::Status::missing(std::string(spec.hint), std::nullopt));
  });
  const auto key = ensure("loc")->server_key;
  const auto missing = host_->wait_status("missing");
  EXPECT_EQ(json::to_string(*missing.find("status")),
            R"({"detail":null,"hint":"npm install -g typescript typescript-language-server","kind":"missing"})");
  EXPECT_EQ(ensure("loc")->status.kind, lsp::Status::Kind::missing);
}

TEST_F(LspRegistry, TheLastEditorLeavingStopsTheLocationsServersAfterTheIdleTime) {
  // With 400 ms of idle time, the sleeps below fall clearly on one side of it or the other.
  make(std::chrono::milliseconds(400));
  const auto key = ensure("loc")->server_key;
  const auto elsewhere = ensure("other")->server_key;
  ASSERT_TRUE(becomes(key, lsp::Status::Kind::ready));
  registry_->release("loc");  // never attached: nothing armed
  registry_->attach("loc");
  registry_->attach("loc");
  registry_->release("loc");
  // Two attached and one left, so one remains; 700 ms is well past the 400 a stop would have
  // needed.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_NE(registry_->find(key), nullptr);  // one editor is still there
  registry_->release("loc");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  registry_->attach("loc");  // back before the idle time: the stop is off
  // The stop armed at the release was due at 400 ms. It was called off at 200, and by now 700 have
  // passed, so a stop still alive would have shown.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(registry_->find(key), nullptr);
  registry_->release("loc");
  registry_->release("loc");  // stays at none, arms a newer stop
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (registry_->find(key) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(registry_->find(key), nullptr);
  EXPECT_NE(registry_->find(elsewhere), nullptr);  // never attached, never idle-stopped
  // wait_status gives null when its time runs out, so a value that is not null means the stop was
  // also told to the host.
  EXPECT_FALSE(host_->wait_status("stopped").is_null());
}

TEST_F(LspRegistry, TheIdleTimeComesFromItsVariable) {
  using std::chrono::seconds;
  // Digits with an optional plus are taken as decimal seconds, so "007" is 7 and "0" is a real
  // zero. A trailing space, a sign below zero, a word or an overflow falls back to 300, as does an
  // unset variable.
  const struct {
    const char* value;
    seconds expected;
  } cases[] = {{nullptr, seconds(300)}, {"0", seconds(0)},      {"+10", seconds(10)},   {"10 ", seconds(300)},
               {"-5", seconds(300)},    {"", seconds(300)},     {"ten", seconds(300)},  {"99999999999999999999", seconds(300)},
               {"007", seconds(7)}};
  for (const auto& c : cases) EXPECT_EQ(lsp::registry::idle_from_env(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

TEST_F(LspRegistry, StopsByDirectoryTakeWholeComponentsAndFollowLinksOnlyThroughTheAlias) {
  make();
  // "wsc" begins with the letters of "ws", so a comparison of plain text would wrongly take server
  // b along with ws.
  fs::create_directories(root_ / "wsc/app");
  fs::create_directory_symlink(root_ / "ws", root_ / "link");
  const auto a = ensure("a", "typescript", (root_ / "ws/app").string())->server_key;
  const auto b = ensure("b", "typescript", (root_ / "wsc/app").string())->server_key;
  const auto c = ensure("c", "typescript", (root_ / "link/app").string())->server_key;
  for (const auto& key : {a, b, c}) ASSERT_TRUE(becomes(key, lsp::Status::Kind::ready));
  EXPECT_EQ(registry_->stop_under(root_ / "nowhere"), 0u);
  // Through the link only the server whose own path was not canonical is found.
  fs::create_directory_symlink(root_ / "wsc", root_ / "link2");
  // link2 leads to wsc, where b runs, but the argument is not resolved, and b knows itself only by
  // its canonical path.
  EXPECT_EQ(registry_->stop_under(root_ / "link2"), 0u);
  EXPECT_EQ(registry_->stop_under(root_ / "ws"), 2u);  // a by its path, c by its alias
  EXPECT_EQ(registry_->find(a), nullptr);
  EXPECT_EQ(registry_->find(c), nullptr);
  EXPECT_NE(registry_->find(b), nullptr);
  EXPECT_EQ(registry_->stop_location("b"), 1u);
  // Zero shows that the stops above removed their servers from the registry and did not merely end
  // them.
  EXPECT_EQ(registry_->stop_all(), 0u);
}

TEST_F(LspRegistry, TheRepositorysAnswerReachesEveryStartOfItsServer) {
  make();
  // The third field of RootRef is the answer that reaches the resolver as its last argument.
  const auto allowed = registry_->ensure("loc", RootRef{"app", (root_ / "ws/app").string(), true}, "typescript", "client", host_);
  ASSERT_TRUE(allowed);
  ASSERT_TRUE(becomes(allowed->server_key, lsp::Status::Kind::ready));
  // The restart is not given the answer again, so the registry has to remember it from the first
  // ensure.
  ASSERT_TRUE(registry_->restart(allowed->server_key, "client"));
  ASSERT_TRUE(becomes(allowed->server_key, lsp::Status::Kind::ready));
  fs::create_directories(root_ / "ws/other");
  // Left out, the answer is false; another root at the same location does not inherit the first
  // one's.
  const auto other = registry_->ensure("loc", RootRef{"other", (root_ / "ws/other").string()}, "typescript", "client", host_);
  ASSERT_TRUE(other);
  ASSERT_TRUE(becomes(other->server_key, lsp::Status::Kind::ready));
  // The waits for ready between the steps keep the starts in this order: the ensure, the restart,
  // the other root.
  EXPECT_EQ(repo_programs_seen(), (std::vector<bool>{true, true, false}));
}

}  // namespace
