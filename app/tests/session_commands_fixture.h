// A running application for the session command tests: the command-table fixture plus a private
// home, the scripted fake agent installed as the agent programs on PATH, a recording circuit
// runner installed for the test, and helpers to wait for what the windows were sent. Test-only.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "discovery/discovery.h"
#include "link_commands_fixture.h"
#include "recording_run_driver.h"
#include "session_commands/session_work.h"

namespace calvorine_test {

class SessionFixture : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    bin_ = root_ / "bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(root_ / "home");
    set("HOME", (root_ / "home").string());
    // The agent programs get the login shell's environment, which the program reads once and
    // keeps: it is read again for this test's variables, since a test run before this one (in any
    // order) may have had others set, such as a CLAUDE_CONFIG_DIR it has removed since.
    std::filesystem::create_directories(fake_dir());
    set("FAKE_AGENT_DIR", fake_dir().string());
    set("SHELL", "/bin/sh");
    const char* path = std::getenv("PATH");
    set("PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    calvorine_machine::discovery::forget_binaries();
    calvorine_machine::discovery::forget_login_env();
    runner_ = std::make_shared<RecordingRunDriver>();
    previous_ = calvorine_lib::session_commands::install_run_driver(runner_);
  }
  void TearDown() override {
    state_->task_sessions().kill_all();
    // The delayed Enter of a typed prompt may still be asleep; let it finish before the app goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    calvorine_lib::session_commands::install_run_driver(previous_);
    LinkFixture::TearDown();
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    calvorine_machine::discovery::forget_binaries();
    calvorine_machine::discovery::forget_login_env();
  }
  void set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The fake program as `name`, following `scenario` (see fake_agent.cpp).
  void install(const std::string& name, const std::string& scenario) {
    const auto link = bin_ / name;
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(CALVORINE_FAKE_AGENT, link);
    std::ofstream(fake_dir() / (name + ".scenario")) << scenario;
    calvorine_machine::discovery::forget_binaries();
  }
  // What the fake program logged, one JSON line per run.
  std::string fake_log(const std::string& name) const {
    std::ifstream in(fake_dir() / (name + ".log"));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The fake program's scenarios and logs: this test's own, inside its folder and removed with it.
  // Not one folder for the whole process removed at its end: a test run alone in a forked process
  // ends it with _exit, which runs no static destructor.
  std::filesystem::path fake_dir() const { return root_ / "fake-agent"; }
  // Waits (generously) for `pred`; false when it never held.
  static bool eventually(const std::function<bool()>& pred, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
  }
  // Everything sent to the windows as `event` for the task, joined.
  std::string emitted_data(const std::string& event, const std::string& task_id) const {
    std::string out;
    for (const auto& e : shell_.emitted()) {
      if (e.event != event) continue;
      const auto* task = e.payload.find("taskId");
      const auto* data = e.payload.find("data");
      if (task == nullptr || !task->is_string() || task->as_string() != task_id) continue;
      if (data != nullptr && data->is_string()) out += data->as_string();
    }
    return out;
  }
  // A project with one committed repository; its id.
  std::string project_with_repo(const std::string& key) {
    repo_ = git_repo("repo-" + key);
    auto v = ok("create_project", R"({"name":"P )" + key + R"(","key":")" + key + R"(","repoPaths":[)" + quote(repo_) + "]}");
    return text_of(v, "id");
  }
  // Appends an event as another machine wrote it.
  void remote(const std::string& project_id, const std::string& task_id, const std::string& type,
              const std::string& payload_json, const std::string& replica) {
    const auto seq = static_cast<std::int64_t>(events_of(project_id, task_id).size()) + 1;
    calvorine_core::store::events::RawEvent raw;
    raw.id = calvorine_core::domain::Event::new_id();
    raw.task_id = task_id;
    raw.seq = seq;
    raw.type = type;
    raw.actor = R"({"kind":"system"})";
    raw.timestamp = 5000 + seq;
    raw.payload = payload_json;
    raw.hlc_wall = 9'000'000'000'000 + seq;
    raw.replica_id = replica;
    auto r = state_->with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::insert_remote_raw(c, {raw});
    });
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(r->refused.empty()) << type;
  }

  // The recording runner resolves a start step followed by an agent step, so a run stays running
  // while its agent step waits for a session.
  void run_waits_at_an_agent_step() {
    runner_->resolved.id = "builtin-default";
    calvorine_core::circuit::Step start;
    start.id = "start";
    start.kind.v = calvorine_core::circuit::StepKind::Start{};
    calvorine_core::circuit::Step work;
    work.id = "work";
    work.kind.v = calvorine_core::circuit::StepKind::AgentSession{};
    runner_->resolved.steps = {start, work};
    runner_->resolved.edges = {calvorine_core::circuit::Edge{"e1", "start", "out", "work"}};
  }

  std::filesystem::path bin_;
  std::string repo_;
  std::shared_ptr<RecordingRunDriver> runner_;
  std::shared_ptr<calvorine_lib::session_commands::RunDriver> previous_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace calvorine_test
