/*
 * Starts ordinary system programs such as cat, readlink, env and sleep on new pseudo-terminals and
 * judges the spawn by what those programs report about themselves. For most checks one helper
 * opens the terminal, notes its path and device number, spawns the program, reads its output to
 * the end and then collects the exit, so a test only compares text and exit codes. Tests that need
 * to close the controlling side early, or that expect the spawn to fail, do the opening and
 * spawning themselves. Kernel facts come from /proc, which ties these tests to Linux.
 */
#include "agent/session/pty.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_table.h"

using namespace calvorine_machine::agent::session;
namespace fs = std::filesystem;
namespace test_proc = calvorine_machine::test_proc;

namespace {

struct PtyTempDir {
  fs::path path;
  PtyTempDir() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable string that
    // outlives the call.
    std::string tmpl = (fs::temp_directory_path() / "cv-pty-XXXXXX").string();
    // Canonical, because a test compares this path with what /proc/self/cwd links to, and that
    // link has no symlinks left in it.
    path = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~PtyTempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// What one run left behind. pid stays -1 when the terminal could not be opened or the program
// could not be started.
struct Ran {
  pid_t pid = -1;
  std::string tty;       // the subordinate side's path
  dev_t tty_device = 0;  // and its device number
  std::string output;    // what the program printed, carriage returns dropped
  PtyExit exit;
};

// Everything on the controlling side until the terminal has no other side left (EIO), bounded in
// time so a child that kept a stray copy of the subordinate side fails the test instead of hanging.
std::string drain(int master) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    // A quiet 200 ms or an interrupted poll goes round again, which is what lets the deadline be
    // checked while nothing is printed.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return out;
    for (ssize_t i = 0; i < n; ++i) {
      // Terminals commonly turn a newline into "\r\n"; a kept '\r' would end up at the end of each
      // line and break the exact comparisons.
      if (buf[i] != '\r') out.push_back(buf[i]);
    }
  }
  ADD_FAILURE() << "the terminal stayed open; read so far: " << out;
  return out;
}

Ran run(const PtyCommand& command) {
  Ran ran;
  auto opened = Pty::open(40, 120);
  // The ASSERT macros return without a value, so a helper that returns a Ran has to use EXPECT and
  // leave by hand.
  EXPECT_TRUE(opened.has_value());
  if (!opened) return ran;
  auto [pty, subordinate] = std::move(*opened);
  struct stat st {};
  EXPECT_EQ(::fstat(subordinate.get(), &st), 0);
  // st_rdev is the device the terminal node stands for; st_dev would be the filesystem holding the
  // node. Both this and the name are read now because the descriptor is moved into the spawn
  // below.
  ran.tty_device = st.st_rdev;
  char name[256];
  EXPECT_EQ(::ttyname_r(subordinate.get(), name, sizeof name), 0);
  ran.tty = name;
  auto pid = Pty::spawn(command, std::move(subordinate));
  EXPECT_TRUE(pid.has_value()) << pid.error();
  if (!pid) return ran;
  ran.pid = *pid;
  // Read before waiting: a program that fills the terminal's buffer blocks until someone reads, so
  // waiting first could hang.
  ran.output = drain(pty.fd());
  PtyChild child(*pid);
  ran.exit = child.wait();
  return ran;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The field after `key:` in /proc/<pid>/status text.
std::string status_field(const std::string& status, const std::string& key) {
  for (const auto& line : lines_of(status)) {
    if (line.starts_with(key + ":")) {
      auto value = line.substr(key.size() + 1);
      // The value follows a tab: "SigBlk:\t0000000000000000" gives "0000000000000000".
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "(missing)";
}

// This process's children, zombies included, from the process table.
std::set<pid_t> children() {
  std::set<pid_t> out;
  for (const pid_t pid : test_proc::process_ids()) {
    const auto stat = test_proc::stat_of(pid);
    // A process that ended between the listing and this read has no stat and is passed over.
    if (stat && stat->parent == ::getpid()) out.insert(pid);
  }
  return out;
}

// The terminal number as /proc/<pid>/stat writes it.
long encoded(dev_t device) {
  const unsigned long maj = major(device);
  const unsigned long min = minor(device);
  // The minor number is split around the major: its low 8 bits stay at the bottom, the major
  // starts at bit 8, and the rest of the minor moves up to bit 20. Major 136 with minor 3 gives
  // 34819; with minor 259 it gives 1083395.
  return static_cast<long>((min & 0xff) | (maj << 8) | ((min & ~0xffUL) << 12));
}

TEST(PtySpawn, TheChildLeadsItsSessionAndGroupAndHasTheTerminalAsItsOwn) {
  // cat itself is the child: its own stat line names its session, group and controlling terminal.
  const Ran ran = run({"cat", {"/proc/self/stat"}, {}, ""});
  ASSERT_GT(ran.pid, 0);
  ASSERT_EQ(ran.exit.exit_code, 0) << ran.output;
  const auto close = ran.output.rfind(')');
  ASSERT_NE(close, std::string::npos) << ran.output;
  std::istringstream fields(ran.output.substr(close + 1));
  std::string state;
  long parent = 0, group = 0, session = 0, tty_nr = 0, foreground = 0;
  ASSERT_TRUE(fields >> state >> parent >> group >> session >> tty_nr >> foreground) << ran.output;
  EXPECT_EQ(parent, ::getpid());
  EXPECT_EQ(group, ran.pid);
  EXPECT_EQ(session, ran.pid);
  EXPECT_EQ(tty_nr, encoded(ran.tty_device));
  // Its group is the terminal's foreground group, so job control and the terminal's signals reach it.
  EXPECT_EQ(foreground, ran.pid);
}

TEST(PtySpawn, ClosingTheControllingSideHangsTheProgramUp) {
  auto opened = Pty::open(40, 120);
  ASSERT_TRUE(opened.has_value());
  auto [pty, subordinate] = std::move(*opened);
  auto pid = Pty::spawn({"sleep", {"10"}, {}, ""}, std::move(subordinate));
  ASSERT_TRUE(pid.has_value()) << pid.error();
  PtyChild child(*pid);
  { Pty gone = std::move(pty); }
  // The block above destroyed the controlling side. Without a hangup sleep would end normally
  // after 10 seconds, so the test would fail on the signal, not hang.
  const auto exit = child.wait();
  EXPECT_EQ(exit.signal, SIGHUP) << "exit code " << exit.exit_code.value_or(-1);
}

TEST(PtySpawn, TheChildStartsWithTheTerminalItsFolderItsEnvironmentAndDefaultSignals) {
  PtyTempDir dir;
  // What this thread blocks or ignores, and a descriptor opened without close-on-exec, stay here.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // Blocked and ignored signals both survive fork and exec, unlike handlers. Using one signal for
  // each lets SigBlk and SigIgn fail separately.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  struct sigaction ignore {}, old_usr2 {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_usr2), 0);
  const int stray = ::open("/dev/null", O_RDONLY);
  // Below 3 the number would be one of the child's own standard streams, and the leak check would
  // find it open.
  ASSERT_GE(stray, 3);
  ::setenv("CV_PTY_INHERITED", "from here", 1);

  const Ran where = run({"readlink", {"/proc/self/cwd", "/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}, {},
                         dir.path.string()});
  const Ran leak = run({"readlink", {"/proc/self/fd/" + std::to_string(stray)}, {}, ""});
  const Ran status = run({"cat", {"/proc/self/status"}, {}, ""});
  // One name given twice, and one that is also inherited: the later entry wins, and the command's
  // entry wins over this process's.
  const Ran env = run({"env", {}, {{"CV_PTY_SET", "first"}, {"CV_PTY_SET", "second"}, {"CV_PTY_INHERITED", "over"}}, ""});

  ::unsetenv("CV_PTY_INHERITED");
  ::close(stray);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  EXPECT_EQ(lines_of(where.output), (std::vector<std::string>{dir.path.string(), where.tty, where.tty, where.tty}));
  EXPECT_EQ(where.exit.exit_code, 0);
  // readlink prints nothing and fails for a descriptor the child does not have.
  EXPECT_EQ(leak.output, "");
  EXPECT_EQ(leak.exit.exit_code, 1);
  // The masks are hexadecimal with signal n at bit n-1. Where SIGUSR1 is 10, as on x86 and ARM, an
  // inherited block would read 0000000000000200.
  EXPECT_EQ(status_field(status.output, "SigBlk"), "0000000000000000");
  EXPECT_EQ(status_field(status.output, "SigIgn"), "0000000000000000");
  const auto vars = lines_of(env.output);
  auto has = [&](const std::string& line) { return std::find(vars.begin(), vars.end(), line) != vars.end(); };
  EXPECT_TRUE(has("CV_PTY_SET=second")) << env.output;
  EXPECT_FALSE(has("CV_PTY_SET=first")) << env.output;
  EXPECT_TRUE(has("CV_PTY_INHERITED=over")) << env.output;
  // PATH was not in the command's entries, so finding it shows they are added to the inherited
  // environment and do not replace it.
  EXPECT_TRUE(has("PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""))) << env.output;
}

TEST(PtySpawn, WhatCannotStartFailsTheSpawnWithTheSystemsWordsAndLeavesNoChild) {
  PtyTempDir dir;
  const auto plain_file = dir.path / "not-a-program";
  std::ofstream(plain_file) << "#!/bin/sh\nexit 0\n";
  // With no execute bit for anyone, even root is refused, so the case holds whoever runs the
  // tests.
  fs::permissions(plain_file, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* what;
    PtyCommand command;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a path to nothing", {(dir.path / "missing").string(), {}, {}, ""}, "No such file or directory"},
      {"a name on no folder of PATH", {"cv-no-such-program-anywhere", {}, {}, ""}, "No such file or directory"},
      {"a file that may not run", {plain_file.string(), {}, {}, ""}, "Permission denied"},
      {"a folder that is missing", {"true", {}, {}, (dir.path / "gone").string()}, "No such file or directory"},
      {"a folder that is a file", {"true", {}, {}, plain_file.string()}, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = Pty::open(40, 120);
    ASSERT_TRUE(opened.has_value());
    auto [pty, subordinate] = std::move(*opened);
    // The number is kept because the owner is moved away before the check that it was closed.
    const int sub = subordinate.get();
    const auto before = children();
    auto pid = Pty::spawn(c.command, std::move(subordinate));
    ASSERT_FALSE(pid.has_value()) << "started " << *pid;
    EXPECT_EQ(pid.error(), c.error);
    // Checked before children() runs again, since that opens files under /proc and could be handed
    // the freed number.
    EXPECT_EQ(::fcntl(sub, F_GETFD), -1) << "the subordinate side is still open";
    // Zombies are listed too, so a child that failed to start and was never reaped would show up
    // here.
    EXPECT_EQ(children(), before) << "a child was left behind";
  }
}

}  // namespace
