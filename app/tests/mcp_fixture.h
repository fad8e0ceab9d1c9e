// The application over a fresh data directory with its tool-server state wired to it: a recording
// shell for the events sent to windows, an in-memory credential store, a manual clock for every
// wait, and helpers that make projects and tasks and read back what reached a task's stream.
// Test-only; one test thread plus the request threads a test starts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_host/live_updates.h"
#include "discovery/discovery.h"
#include "state/state.h"
#include "domain/event_payload.h"
#include "json/source.h"
#include "json/value.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "lib/process.h"
#include "tool_attachment/desktop_tools.h"
#include "tool_attachment/start.h"
#include "tool_server/tool_state.h"
#include "tool_server/wait_clock.h"
#include "secrets/secret_store.h"
#include "shell/recording_shell.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace calvorine_test {

namespace mcp = calvorine_lib::mcp;

class McpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-mcp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("CALVORINE_DATA_DIR", (dir_ / "data").c_str(), 1);
    // Commands and agents get their environment from a plain login shell: the machine's own may
    // take its whole time limit to answer (an interactive bash does without a terminal), once per
    // read, and the tools' answers then outlast their tests' waits on a busy machine.
    if (const char* shell = std::getenv("SHELL")) saved_shell_ = shell;
    ::setenv("SHELL", "/bin/sh", 1);
    calvorine_machine::discovery::forget_login_env();
    calvorine_lib::secrets::set_default_store(std::make_shared<calvorine_lib::secrets::MemorySecretStore>());
    app_ = std::make_unique<calvorine_lib::App>(shell_, jobs_);
    app_state_ = std::make_unique<calvorine_lib::commands::AppState>();
    app_->manage(*app_state_);
    state_ = app_state_->mcp();
    state_->set_clock(clock_);
  }
  void TearDown() override {
    calvorine_lib::host::uninstall_live_updates();
    jobs_.shutdown();
    calvorine_lib::secrets::set_default_store(nullptr);
    ::unsetenv("CALVORINE_DATA_DIR");
    if (saved_shell_) ::setenv("SHELL", saved_shell_->c_str(), 1);
    else ::unsetenv("SHELL");
    calvorine_machine::discovery::forget_login_env();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The state as start-up leaves it: the application handle set, and the pages told of every
  // ledger commit.
  void attach_app() {
    calvorine_lib::mcp::attach(*state_, *app_);
    calvorine_lib::host::install_live_updates(*app_);
  }

  // The tool's first text block as the tool server answers `name` with `arguments` (JSON text) for
  // `s`; "ERR: " and the refusal when the call itself fails.
  std::string call(const calvorine_machine::mcp::TaskScope& s, const std::string& name, const std::string& arguments) {
    auto params = calvorine_core::json::parse(R"({"name":")" + name + R"(","arguments":)" + arguments + "}");
    EXPECT_TRUE(params);
    if (!params) return {};
    auto r = state_->call(s, *params);
    if (!r) return "ERR: " + r.error().display();
    return r->find("content")->as_array()[0].find("text")->as_string();
  }

  // The tool server as start-up starts it over this state; its port, 0 when it could not start
  // (and the test has failed).
  std::uint16_t start_tool_server() {
    auto started = mcp::start(state_, *app_);
    EXPECT_TRUE(started) << started.error().display();
    if (!started) return 0;
    return state_->port().value_or(0);
  }

  // Runs git in `dir` as a fixed committer; the test fails when git does.
  void git_in(const std::filesystem::path& dir, std::vector<std::string> args) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"git", "-c", "user.name=T", "-c", "user.email=t@example.com"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.cwd = dir.string();
    auto out = calvorine_lib::process::run(cmd);
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
  }

  std::string add_project(const std::string& key = "VOQ", const std::vector<std::string>& repos = {}) {
    auto reg = calvorine_lib::store::registry::open();
    EXPECT_TRUE(reg) << reg.error().display();
    if (!reg) return {};
    auto p = calvorine_lib::store::registry::create_project(*reg, "Project " + key, key, repos, 1);
    EXPECT_TRUE(p) << p.error().display();
    return p ? p->id : std::string();
  }
  void sql(const std::string& statement) {
    auto reg = calvorine_lib::store::registry::open();
    ASSERT_TRUE(reg) << reg.error().display();
    auto done = reg->connection().exec(statement);
    ASSERT_TRUE(done) << calvorine_core::store::StoreError(done.error()).display();
  }
  std::string add_task(const std::string& project_id, const std::string& title = "Do the thing") {
    auto ledger = calvorine_lib::store::open_ledger(project_id);
    EXPECT_TRUE(ledger) << ledger.error().display();
    if (!ledger) return {};
    auto created = calvorine_core::store::events::create_task(*ledger, calvorine_core::domain::Actor::user(), title,
                                                              std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(created) << created.error().display();
    return created ? created->task.id : std::string();
  }
  void append(const std::string& project_id, const std::string& task_id, calvorine_core::domain::EventPayload p) {
    auto ledger = calvorine_lib::store::open_ledger(project_id);
    ASSERT_TRUE(ledger) << ledger.error().display();
    auto done = calvorine_core::store::events::append_event(*ledger, task_id, calvorine_core::domain::Actor::user(),
                                                            p, 2000);
    ASSERT_TRUE(done) << done.error().display();
  }
  calvorine_core::domain::Task task(const std::string& project_id, const std::string& task_id) {
    auto ledger = calvorine_lib::store::open_ledger(project_id);
    EXPECT_TRUE(ledger) << ledger.error().display();
    auto t = calvorine_core::store::events::get_task(*ledger, task_id);
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : calvorine_core::domain::Task{};
  }
  // The payloads of type T on the task's stream, in order.
  template <class T>
  std::vector<T> payloads(const std::string& project_id, const std::string& task_id) {
    std::vector<T> out;
    auto ledger = calvorine_lib::store::open_ledger(project_id);
    EXPECT_TRUE(ledger) << ledger.error().display();
    if (!ledger) return out;
    auto events = calvorine_core::store::events::list_events(*ledger, task_id);
    EXPECT_TRUE(events) << events.error().display();
    if (!events) return out;
    for (const auto& e : *events) {
      if (const T* p = e.payload.template get_if<T>()) out.push_back(*p);
    }
    return out;
  }
  // The payloads of the named event sent to every window, in order.
  std::vector<calvorine_core::json::Value> sent(const std::string& event) {
    std::vector<calvorine_core::json::Value> out;
    for (const auto& e : shell_.emitted()) {
      if (e.event == event) out.push_back(e.payload);
    }
    return out;
  }
  // Waits (in real time, bounded) until `n` questions are pending.
  bool pending_reaches(std::size_t n) {
    for (int i = 0; i < 4000; ++i) {
      if (state_->pending_count() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Waits (in real time, bounded) until the named event was sent `n` times.
  bool sent_reaches(const std::string& event, std::size_t n) {
    for (int i = 0; i < 4000; ++i) {
      if (sent(event).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Moves the manual clock past the wait until the waiting call `f` returns (the waiter may only
  // now be starting its wait); false when it never does.
  template <class Future>
  bool run_out(Future& f) {
    for (int i = 0; i < 4000; ++i) {
      clock_->advance(std::chrono::seconds(590));
      if (f.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return true;
    }
    return false;
  }
  // The request id of the last card shown.
  std::string last_request_id() {
    auto cards = sent("tool://approval-request");
    if (cards.empty()) return {};
    const auto* id = cards.back().find("requestId");
    return id && id->is_string() ? id->as_string() : std::string();
  }

  std::filesystem::path dir_;
  std::optional<std::string> saved_shell_;
  calvorine_lib::shell::RecordingShell shell_;
  calvorine_lib::JobPool jobs_;
  std::unique_ptr<calvorine_lib::App> app_;
  std::unique_ptr<calvorine_lib::commands::AppState> app_state_;
  std::shared_ptr<mcp::McpState> state_;
  std::shared_ptr<mcp::ManualClock> clock_ = std::make_shared<mcp::ManualClock>();
};

}  // namespace calvorine_test
