// The calvorine program started as a person starts it, on a data folder of the test's: its stderr
// kept in a file, its launch address followed for the run's token, commands sent over /ipc on a
// connection of the caller's, and a wait for what it writes. Test-only; one thread per Program.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.h"
#include "json/source.h"
#include "process_table.h"

namespace calvorine_test {

namespace started {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

inline fs::path program_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "calvorine"; }

// Generous: a sanitized program on a loaded machine is slow, and a wait ends at the event anyway.
inline constexpr auto kDeadline = std::chrono::minutes(3);

// Polls `done` every 20 ms until it holds, at most kDeadline.
inline bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Ends every process whose program lies under `root`, such as an agent stand-in installed there,
// and waits until each is gone: a program killed outright leaves its agents running, each in a
// process group of its own, and a test ends what it started.
inline void end_strays(const fs::path& root) {
  // A test skipped before it made its folder has none: never every process of the machine.
  if (root.empty() || !root.is_absolute() || root == root.root_path()) return;
  const std::string prefix = root.string() + "/";
  std::vector<pid_t> ended;
  for (const pid_t pid : calvorine_machine::test_proc::process_ids()) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string program;
    std::getline(cmdline, program, '\0');
    if (program.starts_with(prefix) && ::kill(pid, SIGKILL) == 0) ended.push_back(pid);
  }
  const auto gone = [](pid_t pid) {
    const auto stat = calvorine_machine::test_proc::stat_of(pid);
    return !stat || stat->state == 'Z';
  };
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  for (const pid_t pid : ended) {
    while (!gone(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone(pid)) << "process " << pid << " under " << root << " outlived SIGKILL";
  }
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A command's answer: whether it succeeded and its JSON value (a refusal's text as a string).
struct Answer {
  bool ok = false;
  json::Value value;
  std::string body;
};

struct Program {
  pid_t pid = 0;
  bool wrapped = false;  // started under a wrapper (bwrap), whose child the program is
  fs::path err;
  int port = 0;
  std::string token;
  bool reaped = false;
  int status = 0;

  std::string output() const { return read_file(err); }

  // The program's own process id: the wrapper's child, if it was started under one.
  pid_t program_pid() const {
    if (!wrapped || reaped) return pid;
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    return children >> child ? child : pid;
  }
  // The exit status once it ended by itself or was stopped (-1 for a signal); none while it runs.
  std::optional<int> exit_code() const {
    if (!reaped) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIGTERM to the program itself (a wrapper does not pass it on), and its end waited for.
  std::optional<int> stop() {
    if (pid <= 0) return std::nullopt;
    if (!reaped) ::kill(program_pid(), SIGTERM);
    wait_end();
    return exit_code();
  }

  // Waits for the launch address and takes the token from it; false when the program ended first
  // or never printed one.
  bool open() {
    const std::regex launch(R"(http://127\.0\.0\.1:(\d+)(/launch\?code=[0-9a-f]+&next=\S+))");
    std::smatch m;
    std::string text;
    const bool seen = wait_until([&] {
      text = output();
      return std::regex_search(text, m, launch) || ended();
    });
    if (!seen || !std::regex_search(text, m, launch)) return false;
    port = std::stoi(m[1]);
    httplib::Client c("127.0.0.1", port);
    auto launched = c.Get(m[2].str().c_str());
    if (!launched) return false;
    const std::string location = launched->get_header_value("Location");
    const auto mark = location.find("#token=");
    if (mark == std::string::npos) return false;
    token = location.substr(mark + 7);
    return true;
  }

  // One command on a connection of its own.
  Answer call(const std::string& command, const std::string& args) const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::minutes(10));
    auto r = c.Post(("/ipc/" + command).c_str(), {{"X-Calvorine-Token", token}, {"X-Calvorine-Window", "main"}}, args,
                    "application/json");
    Answer a;
    if (!r) {
      a.body = "<no answer: " + httplib::to_string(r.error()) + ">";
      return a;
    }
    a.body = r->body;
    a.ok = r->get_header_value("X-Calvorine-Outcome") == "ok";
    auto v = json::parse(r->body);
    if (v) a.value = std::move(*v);
    return a;
  }

  bool ended() {
    if (reaped) return true;
    if (::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    return reaped;
  }
  // Waits for the end; false when it has not come by the deadline.
  bool wait_end() { return wait_until([&] { return ended(); }); }
  void kill_now() {
    if (reaped || pid <= 0) return;
    if (wrapped) ::kill(program_pid(), SIGKILL);
    ::kill(pid, SIGKILL);
    if (::waitpid(pid, &status, 0) == pid) reaped = true;
  }
  ~Program() { kill_now(); }
};

// Starts the program on `data` with stderr into `err`, a home of its own under `data`'s parent and
// a git identity, with `extra` added to its environment (an entry of a name already set replaces
// it), under the wrapper command `prefix` when one is given.
inline std::unique_ptr<Program> start(const fs::path& data, const fs::path& err,
                                      const std::vector<std::string>& extra = {},
                                      const std::vector<std::string>& prefix = {}) {
  const fs::path home = data.parent_path() / "home";
  fs::create_directories(home);
  std::vector<std::string> env_text = {"CALVORINE_DATA_DIR=" + data.string(), "HOME=" + home.string(),
                                       "PATH=/usr/bin:/bin", "GIT_AUTHOR_NAME=Tester",
                                       "GIT_AUTHOR_EMAIL=tester@example.com", "GIT_COMMITTER_NAME=Tester",
                                       "GIT_COMMITTER_EMAIL=tester@example.com"};
  for (const auto& e : extra) {
    const auto name = e.substr(0, e.find('=') + 1);
    std::erase_if(env_text, [&](const std::string& held) { return held.starts_with(name); });
    env_text.push_back(e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = prefix;
  args.push_back(program_path().string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto p = std::make_unique<Program>();
  p->err = err;
  p->wrapped = !prefix.empty();
  EXPECT_EQ(::posix_spawnp(&p->pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  return p;
}

// The files in `dir` named "{point}-…" that a pause point wrote on arrival.
inline std::vector<fs::path> arrivals(const fs::path& dir, const std::string& point) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(point + "-") && !name.ends_with(".go") && !name.ends_with(".part")) out.push_back(e.path());
  }
  return out;
}

// Lets every arrival at `point` go on, and any later one pass.
inline void release(const fs::path& dir, const std::string& point) { std::ofstream(dir / (point + ".go")) << "go\n"; }

}  // namespace started

}  // namespace calvorine_test
