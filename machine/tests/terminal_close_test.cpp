// Closing an in-app terminal whose interactive shell left jobs running: a job in a group of its
// own, a job that puts its child in yet another group, and a process whose parent has ended. The
// process table must show nothing of the shell's session afterwards.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery.h"
#include "terminals/terminals.h"

namespace calvorine_machine::terminals {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Member {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  std::string command;  // the argument list, spaces between
};

// Every process of `session` that still runs (zombies are over), read from /proc here.
std::vector<Member> live_members(pid_t session) {
  std::vector<Member> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file("/proc/" + name + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0, group = 0, sid = 0;
    if (!(rest >> state >> parent >> group >> sid) || sid != session || state == "Z" || state == "X") continue;
    std::ifstream cmdline_file("/proc/" + name + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
    std::ranges::replace(cmdline, '\0', ' ');
    out.push_back({static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent), static_cast<pid_t>(group), cmdline});
  }
  ::closedir(dir);
  return out;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto until = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class TerminalClose : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash on this machine";
    std::string tmpl = (fs::temp_directory_path() / "cv-term-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // A shell with no profile of the person's, and job control as a person's terminal has it.
    if (const char* home = std::getenv("HOME")) home_ = home;
    if (const char* shell = std::getenv("SHELL")) shell_ = shell;
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);
    calvorine_machine::discovery::forget_login_env();
  }
  void TearDown() override {
    // Whatever the test left behind does not outlive it.
    if (!id_.empty()) close(id_);
    if (shell_pid_ > 1) {
      for (const Member& m : live_members(shell_pid_)) ::kill(m.pid, SIGKILL);
    }
    calvorine_machine::discovery::forget_login_env();
    restore("HOME", home_);
    restore("SHELL", shell_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

  fs::path dir_;
  std::optional<std::string> home_;
  std::optional<std::string> shell_;
  std::string id_;
  pid_t shell_pid_ = 0;
};

TEST_F(TerminalClose, EveryProcessOfTheShellsSessionEnds) {
  // Shared with the reader thread, which may outlive a failed test.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  Sink sink;
  sink.exit = [ended](const std::string&, const std::string&) { *ended = true; };
  auto handle = open(dir_, "jobs", 24, 80, std::move(sink));
  ASSERT_TRUE(handle) << handle.error().display();
  const std::string id = handle->id;
  id_ = id;

  // The quotes keep the echoed command line from matching what it prints.
  ASSERT_TRUE(send_input(id, "echo \"she\"\"ll=$$;\"\n"));
  const std::regex said("shell=([0-9]+);");
  std::smatch m;
  std::string seen;
  ASSERT_TRUE(wait_for([&] {
    seen = scrollback(id);
    return std::regex_search(seen, m, said);
  }, 20s)) << seen;
  shell_pid_ = static_cast<pid_t>(std::stol(m[1].str()));

  ASSERT_TRUE(send_input(id, "sleep 1000 &\n"));
  ASSERT_TRUE(send_input(id, "bash -c 'set -m; sleep 1001 & wait' &\n"));
  ASSERT_TRUE(send_input(id, "( sleep 1002 & )\n"));
  auto sleeps = [&] {
    std::vector<Member> out;
    for (const Member& member : live_members(shell_pid_)) {
      if (member.command.starts_with("sleep 100")) out.push_back(member);
    }
    return out;
  };
  ASSERT_TRUE(wait_for([&] { return sleeps().size() == 3; }, 20s)) << scrollback(id);
  // What the test stands for: three groups, none of them the shell's, and one process that is no
  // longer any descendant of the shell.
  std::set<pid_t> groups;
  bool orphan = false;
  for (const Member& s : sleeps()) {
    groups.insert(s.group);
    EXPECT_NE(s.group, shell_pid_) << s.command;
    if (s.command == "sleep 1002 ") orphan = s.parent != shell_pid_;
  }
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_TRUE(orphan);

  close(id);
  // The shell is stopped in the background; it and all its jobs are gone within a few seconds.
  const bool cleared = wait_for([&] { return live_members(shell_pid_).empty(); }, 10s);
  std::string left;
  for (const Member& member : live_members(shell_pid_)) left += std::to_string(member.pid) + " " + member.command + "\n";
  EXPECT_TRUE(cleared) << "still running in the shell's session:\n" << left;
  // With nothing holding the terminal any more its reader ends too.
  EXPECT_TRUE(wait_for([&] { return ended->load(); }, 10s));
  EXPECT_TRUE(std::ranges::none_of(list(), [&](const ShellHandle& h) { return h.id == id; }));
}

}  // namespace
}  // namespace calvorine_machine::terminals
