// Shared pieces of the session tests: a host that records what is sent to the windows, a driver
// that starts the scripted fake agent, and scenario files in a private folder. Test threads only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/session/driver.h"
#include "host/services.h"
#include "json/write.h"

namespace session_test {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using namespace calvorine_machine::agent::session;

struct Emitted {
  std::string event;
  json::Value payload;
};

class RecordingHost : public calvorine_machine::host::Host {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  std::vector<Emitted> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (generously) until `pred` holds over the events; false when it never did.
  bool wait_until(const std::function<bool(const std::vector<Emitted>&)>& pred,
                  std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return pred(events_); });
  }
  // Every "data" of `event` for `key`, joined.
  std::string output(const std::string& event, const std::string& key) const {
    std::lock_guard lock(mutex_);
    return joined(events_, event, key);
  }
  static std::string joined(const std::vector<Emitted>& events, const std::string& event, const std::string& key) {
    std::string out;
    for (const auto& e : events) {
      if (e.event != event) continue;
      if (e.payload.find("taskId")->as_string() != key) continue;
      out += e.payload.find("data")->as_string();
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;  // guards events_
  std::condition_variable cv_;
  std::vector<Emitted> events_;
};

// A folder removed when the test ends.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "cv-session-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name) << text;
    return path / name;
  }
};

// Starts the fake agent with the scenario it is given through the environment.
class FakeDriver : public AgentDriver {
 public:
  fs::path scenario;
  fs::path log;
  EnvPairs extra_env;
  std::optional<fs::path> program = fs::path(FAKE_AGENT_PATH);
  bool chosen_ids = true;
  // The agent program it stands in for; none for a program of no known kind.
  std::optional<calvorine_machine::harness::HarnessId> id;
  mutable int prepared = 0;

  std::string cli_name() const override { return "fake"; }
  std::string install_hint() const override { return "Install the fake first."; }
  std::optional<fs::path> cli_path() const override { return program; }
  bool caller_chosen_session_id() const override { return chosen_ids; }
  bool native_sandbox() const override { return false; }
  void prepare() const override { ++prepared; }
  std::vector<std::string> interactive_argv(const SessionSpec& spec) const override {
    std::vector<std::string> argv{"--interactive", spec.session_id};
    if (spec.resume) argv.push_back("--resume");
    if (!spec.prompt.empty()) argv.push_back(spec.prompt);
    return argv;
  }
  bool reviews_own_approvals(const SessionSpec& spec) const override { return spec.plan_mode; }
  std::optional<calvorine_machine::harness::HarnessId> harness_id() const override { return id; }
  bool resume_lost(std::string_view output) const override {
    return output.find("No conversation found") != std::string_view::npos;
  }
  std::vector<std::string> headless_argv(const HeadlessSpec& spec) const override {
    std::vector<std::string> argv{"--headless", spec.prompt};
    if (spec.session_id) argv.push_back("--session-id=" + *spec.session_id);
    if (spec.read_only) argv.push_back("--read-only");
    return argv;
  }
  std::vector<std::string> conversation_argv(const ConversationSpec& spec) const override {
    return {"--turn", spec.session_id, spec.prompt};
  }
  EnvPairs spawn_env(const McpAccess&, const calvorine_machine::harness::RunConfig&) const override {
    EnvPairs env{{"FAKE_AGENT_SCENARIO", scenario.string()}};
    if (!log.empty()) env.emplace_back("FAKE_AGENT_LOG", log.string());
    for (const auto& p : extra_env) env.push_back(p);
    return env;
  }
  // Lines {"type":"text","text":…}, {"type":"tool","name":…,"id":…}, {"type":"session","id":…},
  // {"type":"result","result":…}, {"type":"error","error":…}.
  std::optional<StreamItem> parse_stream_line(const json::Value& v) const override {
    const auto* type = v.find("type");
    if (!type || !type->is_string()) return std::nullopt;
    auto text = [&](const char* key) {
      const auto* f = v.find(key);
      return f && f->is_string() ? f->as_string() : std::string();
    };
    const auto& t = type->as_string();
    if (t == "text") return StreamItem{StreamItem::Kind::Delta, text("text")};
    if (t == "message") return StreamItem{StreamItem::Kind::Message, text("text")};
    if (t == "tool") return StreamItem{StreamItem::Kind::Tool, text("name")};
    if (t == "session") return StreamItem{StreamItem::Kind::SessionId, text("id")};
    if (t == "result") return StreamItem{StreamItem::Kind::Result, text("result")};
    if (t == "error") return StreamItem{StreamItem::Kind::Error, text("error")};
    return std::nullopt;
  }
  std::vector<ToolDetail> parse_tool_details(const json::Value& v) const override {
    const auto* type = v.find("type");
    if (!type || !type->is_string() || type->as_string() != "tool") return {};
    const auto* summary = v.find("summary");
    if (!summary) return {};
    return {ToolDetail::call(v.find("id")->as_string(), v.find("name")->as_string(), summary->as_string())};
  }
};

// Whether a process is gone (or only a zombie nobody has reaped yet), waiting up to `bound`.
inline bool gone(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline pid_t read_pid(const fs::path& file, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace session_test
