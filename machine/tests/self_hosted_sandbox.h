// A scratch home for the self-hosted runner's tests: scripted systemctl, docker and podman, a
// stand-in runner program, PATH narrowed to them. Tests only; one thread (it sets the environment).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "self_hosted/files.h"
#include "self_hosted/status.h"

namespace calvorine_test::runner_sandbox {

namespace fs = std::filesystem;

// systemctl --user as the tests need it: each call logged; "start" and "restart" run the unit's
// ExecStart in the background, "stop" ends it, "show" reports it. $SANDBOX/systemctl-mode makes
// it fail with a message, fail silently or hang.
constexpr const char* kSystemctl = R"SH(#!/bin/sh
echo "$*" >> "$SANDBOX/systemctl.log"
mode=$(cat "$SANDBOX/systemctl-mode" 2>/dev/null)
case "$mode" in
  fail) echo "Failed to connect to bus: No medium found" >&2; exit 1 ;;
  silent) exit 3 ;;
  hang) sleep 60 ;;
esac
shift
unit="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/$2"
case "$1" in
  start|restart)
    [ "$1" = restart ] && [ -f "$SANDBOX/runner.pid" ] && kill "$(cat "$SANDBOX/runner.pid")" 2>/dev/null
    line=$(sed -n 's/^ExecStart=//p' "$unit")
    eval "set -- $line"
    rm -f "$SANDBOX/runner.exit"
    "$@" >> "$SANDBOX/runner.out" 2>&1 &
    echo $! > "$SANDBOX/runner.pid"
    echo active > "$SANDBOX/unit-state" ;;
  stop)
    kill "$(cat "$SANDBOX/runner.pid")" 2>/dev/null
    rm -f "$SANDBOX/runner.pid"
    echo inactive > "$SANDBOX/unit-state" ;;
  show)
    state=$(cat "$SANDBOX/unit-state" 2>/dev/null || echo inactive)
    pid=0
    # A runner that wrote its exit status has ended, whoever reaps it.
    if [ -f "$SANDBOX/runner.pid" ] && [ ! -f "$SANDBOX/runner.exit" ] && kill -0 "$(cat "$SANDBOX/runner.pid")" 2>/dev/null; then
      pid=$(cat "$SANDBOX/runner.pid")
    elif [ "$state" = active ]; then state=activating; fi
    echo "LoadState=loaded"
    echo "ActiveState=$state"
    echo "MainPID=$pid"
    if [ -f "$SANDBOX/runner.exit" ]; then echo "ExecMainCode=1"; echo "ExecMainStatus=$(cat "$SANDBOX/runner.exit")";
    else echo "ExecMainCode=0"; echo "ExecMainStatus=0"; fi ;;
esac
exit 0
)SH";

// The stand-in runner: "run" "--config" path, a status file beside the configuration kept
// current every 0.2 s; $SANDBOX/runner-crash makes it exit 1 after its first write.
constexpr const char* kRunner = R"SH(#!/bin/sh
[ "$1" = run ] && [ "$2" = --config ] || { echo "usage: run --config PATH" >&2; exit 64; }
config="$3"
status="${config%.json}.status.json"
echo "runner: started with $config"
started=$(date +%s%3N)
while :; do
  now=$(date +%s%3N)
  conn=$(cat "$SANDBOX/runner-connection" 2>/dev/null || echo connected)
  sessions=$(cat "$SANDBOX/runner-sessions" 2>/dev/null || echo '[]')
  printf '{"pid":%s,"version":"test","machineId":"m-1","name":"desk","controlPlaneUrl":"https://cp.example","mode":"process","concurrency":2,"connection":"%s","connectionSince":%s,"lastError":null,"startedAt":%s,"updatedAt":%s,"sessions":%s,"activity":[]}' \
    $$ "$conn" "$started" "$started" "$now" "$sessions" > "$status.part"
  mv "$status.part" "$status"
  if [ -f "$SANDBOX/runner-crash" ]; then echo 1 > "$SANDBOX/runner.exit"; echo "runner: crashed"; exit 1; fi
  sleep 0.2
done
)SH";

// docker or podman: "info" answers by $SANDBOX/<name>-mode (up, down, hang); "image inspect"
// answers for the images listed in $SANDBOX/images.
constexpr const char* kRuntime = R"SH(#!/bin/sh
name=$(basename "$0")
echo "$*" >> "$SANDBOX/$name.log"
mode=$(cat "$SANDBOX/$name-mode" 2>/dev/null || echo up)
[ "$mode" = hang ] && sleep 30
[ "$mode" = down ] && { echo "Cannot connect to the daemon" >&2; exit 1; }
if [ "$1" = image ]; then
  for last; do :; done
  grep -qxF "$last" "$SANDBOX/images" 2>/dev/null && exit 0
  exit 1
fi
exit 0
)SH";

constexpr const char* kConfig =
    R"({"controlPlaneUrl":"https://cp.example","machineId":"m-1","name":"desk","credential":"sec"})";

// The scratch home and its programs; `open_sandbox` in a test's SetUp, `close_sandbox` in its TearDown.
class RunnerSandbox {
 public:
  void open_sandbox() {
    std::string pattern = (fs::temp_directory_path() / "local-runner-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    for (const char* name : {"HOME", "PATH", "SANDBOX", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                             "CALVORINE_SELF_HOSTED_CONFIG", "CLAUDE_CODE_OAUTH_TOKEN"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("SANDBOX", root_.c_str(), 1);
    // Only the scripted programs and the few tools the scripts use: no real systemctl or docker.
    const fs::path tools = root_ / "tools";
    fs::create_directories(tools);
    for (const char* tool : {"cat", "sed", "date", "sleep", "mv", "grep", "basename", "rm", "hostname"}) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(dir) + tool)) {
          fs::create_symlink(std::string(dir) + tool, tools / tool);
          break;
        }
      }
    }
    ::setenv("PATH", (bin_.string() + ":" + tools.string()).c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("CALVORINE_SELF_HOSTED_CONFIG");
    ::unsetenv("CLAUDE_CODE_OAUTH_TOKEN");
  }
  void close_sandbox() {
    if (fs::exists(root_ / "runner.pid")) {
      std::ifstream in(root_ / "runner.pid");
      pid_t pid = 0;
      in >> pid;
      if (pid > 1) ::kill(pid, SIGKILL);
    }
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    saved_.clear();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  void script(const fs::path& where, const char* text) {
    fs::create_directories(where.parent_path());
    std::ofstream(where) << text;
    fs::permissions(where, fs::perms::owner_all);
  }
  void put(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path config_path() const { return home_ / ".config/calvorine/self-hosted.json"; }
  void paired(const std::string& text = kConfig) {
    fs::create_directories(config_path().parent_path());
    std::ofstream(config_path()) << text;
  }
  void with_service_programs() {
    script(bin_ / "systemctl", kSystemctl);
    script(bin_ / "calvorine-self-hosted", kRunner);
  }
  // Waits, at most five seconds, for the stand-in's status file to say `what`.
  bool status_says(const std::string& what) {
    for (int i = 0; i < 100; ++i) {
      if (slurp(calvorine_machine::self_hosted::status_path(config_path())).find(what) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool runner_gone() {
    for (int i = 0; i < 100; ++i) {
      if (fs::exists(root_ / "runner.exit")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path root_, home_, bin_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace calvorine_test::runner_sandbox
