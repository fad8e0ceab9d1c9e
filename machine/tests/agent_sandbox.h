// A private home for agent-program tests: HOME, CODEX_HOME, the pi agent folder and the data
// directory in a fresh folder under the working directory (not the system temporary folder, where
// codex complains), and a bin folder first on PATH holding the scripted fake program under the
// names asked for. The environment is put back afterwards. One test at a time per process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "json/codec.h"
#include "json/value.h"

namespace calvorine_test {

class AgentSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::current_path() / "agent-sandbox-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    bin_ = root_ / "bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(root_ / "home");
    set("HOME", (root_ / "home").string());
    set("CODEX_HOME", (root_ / "codex-home").string());
    set("PI_CODING_AGENT_DIR", (root_ / "pi-agent").string());
    set("CALVORINE_DATA_DIR", (root_ / "data").string());
    set("FAKE_AGENT_DIR", root_.string());
    set("SHELL", "/bin/sh");
    const char* path = std::getenv("PATH");
    set("PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    calvorine_machine::discovery::forget_binaries();
    calvorine_machine::discovery::forget_login_env();
  }

  void TearDown() override {
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    calvorine_machine::discovery::forget_binaries();
    calvorine_machine::discovery::forget_login_env();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  void unset(const std::string& name) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv(name.c_str());
  }

  // The fake program under `name`, following `scenario` (see fake_agent.cpp).
  std::filesystem::path install(const std::string& name, const std::string& scenario) {
    const auto link = bin_ / name;
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(CALVORINE_FAKE_AGENT, link);
    std::ofstream(root_ / (name + ".scenario")) << scenario;
    calvorine_machine::discovery::forget_binaries();
    return link;
  }

  // One parsed log line per run of `name`, in order.
  std::vector<calvorine_core::json::Value> runs(const std::string& name) const {
    std::vector<calvorine_core::json::Value> out;
    std::ifstream in(root_ / (name + ".log"));
    std::string line;
    while (std::getline(in, line)) {
      auto v = calvorine_core::json::from_text<calvorine_core::json::Value>(line);
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }

  static std::vector<std::string> strings(const calvorine_core::json::Value& run, std::string_view key) {
    std::vector<std::string> out;
    const auto* list = run.find(key);
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& v : list->as_array()) out.push_back(v.as_string());
    return out;
  }

  // The value of `name` in a run's logged environment.
  static std::optional<std::string> env_of(const calvorine_core::json::Value& run, const std::string& name) {
    for (const auto& kv : strings(run, "env")) {
      if (kv.starts_with(name + "=")) return kv.substr(name.size() + 1);
    }
    return std::nullopt;
  }

  std::filesystem::path root_;
  std::filesystem::path bin_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace calvorine_test
