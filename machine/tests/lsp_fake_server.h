// What the language-server tests share: a host that keeps every event it is sent, with waits for
// one to come, and a resolver that starts the scripted stand-in server in a mode. Tests only; the
// host takes events from any thread behind its own mutex.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "editor/lsp/servers.h"
#include "host/services.h"
#include "json/value.h"
#include "json/write.h"

namespace calvorine_test::lsp {

namespace json = calvorine_core::json;

class RecordingHost : public calvorine_machine::host::Host {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    }
    cv_.notify_all();
  }
  std::vector<std::pair<std::string, json::Value>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The status kinds of "editor://lsp-status", in order.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events()) {
      if (name == "editor://lsp-status") out.push_back(payload.find("status")->find("kind")->as_string());
    }
    return out;
  }
  std::vector<json::Value> messages() const {
    std::vector<json::Value> out;
    for (const auto& [name, payload] : events()) {
      if (name == "editor://lsp") out.push_back(*payload.find("message"));
    }
    return out;
  }
  // Waits until an event satisfies `match`; the first such payload, or null after `bound`.
  json::Value wait_for(const std::function<bool(const std::string&, const json::Value&)>& match,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    json::Value found;
    std::size_t looked = 0;  // each event is matched once, so a flood costs no more than its length
    cv_.wait_for(lock, bound, [&] {
      for (; looked < events_.size(); ++looked) {
        if (match(events_[looked].first, events_[looked].second)) {
          found = events_[looked].second;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  json::Value wait_status(const std::string& kind, std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
    return wait_for(
        [&](const std::string& name, const json::Value& p) {
          return name == "editor://lsp-status" && p.find("status")->find("kind")->as_string() == kind;
        },
        bound);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, json::Value>> events_;  // guarded by mutex_
};

inline std::filesystem::path fake_server_script() {
  return std::filesystem::path(CALVORINE_MACHINE_TEST_DATA) / "lsp" / "fake_lsp.mjs";
}

// Starts the stand-in in `mode`, logging what it reads to `log`.
inline calvorine_machine::editor::lsp::servers::ServerResolver fake_resolver(std::string mode, std::filesystem::path log) {
  return [mode, log](const calvorine_machine::editor::lsp::servers::ServerSpec&, const std::filesystem::path& root, bool) {
    calvorine_machine::editor::lsp::servers::Launch launch;
    launch.program = fake_server_script();
    launch.args = {mode};
    launch.env = {{"FAKE_LSP_LOG", log.string()}};
    launch.cwd = root;
    return calvorine_machine::editor::lsp::servers::Resolution(launch);
  };
}

}  // namespace calvorine_test::lsp
