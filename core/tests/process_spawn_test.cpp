// The process layer on real programs: standard input modes, both streams read together, bounded
// waits, exit codes and signals as data, process groups, and what a child starts with.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "process/spawn.h"

namespace calvorine_core::process {
namespace {

using namespace std::chrono_literals;

Command sh(const std::string& script) {
  Command c;
  c.argv = {"/bin/sh", "-c", script};  // the test's own script; the layer itself never uses a shell
  return c;
}

TEST(ProcessSpawn, InputIsWrittenWhileBothStreamsAreRead) {
  // A megabyte in, echoed to both streams at once: neither pipe may fill and stall the other.
  Command c = sh("tee /dev/stderr");
  c.stdin_mode = Stdin::pipe;
  c.input.assign(1 << 20, 'x');
  c.input += "end";
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->success());
  EXPECT_EQ(r->out, c.input);
  EXPECT_EQ(r->err, c.input);
}

TEST(ProcessSpawn, StandardInputModes) {
  struct Case {
    Stdin mode;
    const char* expected;
  };
  const Case cases[] = {
      {Stdin::null, "open:"},     // the empty device: reading ends at once
      {Stdin::pipe, "open:fed"},  // what the caller gave
      {Stdin::closed, "closed"},  // no descriptor 0 at all
  };
  for (const auto& k : cases) {
    Command c = sh("if [ -e /proc/self/fd/0 ]; then printf 'open:'; cat; else printf closed; fi");
    c.stdin_mode = k.mode;
    c.input = "fed";
    auto r = run(c);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->out, k.expected) << static_cast<int>(k.mode);
  }
}

TEST(ProcessSpawn, AChildThatStopsReadingGetsNoMoreInputAndThisProcessSurvives) {
  Command c = sh("head -c 10 >/dev/null; exit 4");
  c.stdin_mode = Stdin::pipe;
  c.input.assign(4 << 20, 'y');
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_FALSE(r->timed_out);
}

TEST(ProcessSpawn, OutputIsRawBytes) {
  Command c;
  c.argv = {"printf", "a\\000b\\377\\n"};
  auto r = run(c);
  ASSERT_TRUE(r && r->success());
  EXPECT_EQ(r->out, std::string("a\0b\xff\n", 5));
}

TEST(ProcessSpawn, ExitCodeOrSignalAsData) {
  auto code = run(sh("exit 7"));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->exit_code, 7);
  EXPECT_FALSE(code->signal);
  auto killed = run(sh("kill -TERM $$"));  // the shell's builtin, on itself
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exit_code);
  EXPECT_EQ(killed->signal, SIGTERM);
  EXPECT_FALSE(killed->timed_out);
}

TEST(ProcessSpawn, SignalsAreDefaultAndUnmaskedInTheChild) {
  // Whatever this process ignores or blocks, the child starts clean; grep reads its own state.
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  Command c;
  c.argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  auto r = run(c);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(r && r->success());
  // Bits 0..30 are signals 1..31 (SIGPIPE is bit 12); the C library keeps its own real-time
  // signals above them out of reach.
  const auto bits = [&](const std::string& name) {
    const auto at = r->out.find(name + ":\t");
    EXPECT_NE(at, std::string::npos) << r->out;
    return at == std::string::npos ? ~0ull : std::stoull(r->out.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(bits("SigBlk") & 0x7fffffffull, 0u) << r->out;
  EXPECT_EQ(bits("SigIgn") & 0x7fffffffull, 0u) << r->out;
}

TEST(ProcessSpawn, ANewProcessGroupOnlyWhenAsked) {
  for (bool own : {true, false}) {
    Command c = sh("cut -d' ' -f5 /proc/$$/stat");
    c.new_group = own;
    auto child = Child::start(c);
    ASSERT_TRUE(child) << child.error().display();
    auto r = child->communicate("", 10s, 1024);
    ASSERT_TRUE(r && r->success());
    const std::string expected = std::to_string(own ? child->pid() : ::getpgrp()) + "\n";
    EXPECT_EQ(r->out, expected) << own;
  }
}

TEST(ProcessSpawn, WaitingNeverBlocksBeyondItsBound) {
  Command c = sh("read line; exit 3");
  c.stdin_mode = Stdin::pipe;
  auto child = Child::start(c);
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
  auto still = child->wait_for(20ms);
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  child->close_stdin();  // read meets end of input and the shell exits
  auto ended = child->wait_for(10s);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->exit_code, 3);
}

TEST(ProcessSpawn, AChildThatOutlivesItsStreamsIsEndedAtTheTimeOut) {
  // The streams end at once; the program would run on for half a minute.
  Command c = sh("exec >/dev/null 2>&1; sleep 30");
  c.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = run(c);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessSpawn, AGrandchildHoldingThePipeCannotOutlastTheTimeOut) {
  Command c = sh("(sleep 30; echo late) & echo early");
  c.timeout = 300ms;
  auto child = Child::start(c);
  ASSERT_TRUE(child);
  const pid_t group = child->pid();
  auto r = child->communicate("", c.timeout, 1024);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->out, "early\n");
  // The whole group is gone, the background sleep too (allow the kernel a moment to reap it).
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       ::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < until;)
    ::usleep(10'000);
  EXPECT_NE(::kill(-group, 0), 0);
}

TEST(ProcessSpawn, GroupSignalsRefuseIdsThatReachTooFar) {
  for (pid_t id : {1, 0, -1, -4000}) {
    auto r = kill_group(id, 0);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().display(), "refusing to signal process group " + std::to_string(id));
  }
}

TEST(ProcessSpawn, AnUnwaitedChildIsEndedWithItsOwner) {
  pid_t pid = -1;
  {
    auto child = Child::start(sh("sleep 30"));
    ASSERT_TRUE(child);
    pid = child->pid();
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped: not even a zombie remains
  EXPECT_EQ(errno, ESRCH);
}

// Ended means gone or a zombie nobody reaped yet: nothing of it runs any more.
bool still_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

TEST(ProcessSpawn, TheExitEndsEveryRunningGroupButTheOnesLetGo) {
  // One that ignores the terminate signal (ignored signals stay ignored across exec), one that
  // obeys it with a grandchild in its group, one that was reaped, one the person's to keep.
  auto stubborn = Child::start(sh("trap '' TERM; exec sleep 60"));
  auto obedient = Child::start(sh("sleep 60 & wait"));
  auto reaped = Child::start(sh("exit 0"));
  auto kept = Child::start(sh("exec sleep 60"));
  ASSERT_TRUE(stubborn && obedient && reaped && kept);
  ASSERT_TRUE(reaped->wait_for(5s).value());
  kept->outlive_program();
  std::this_thread::sleep_for(100ms);  // the traps are set
  // A thread that reaps its child while the sweep waits, as a run's own thread does.
  std::thread owner([&] { (void)obedient->wait_for(10s); });

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(end_all_children(300ms), 2u);
  owner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_FALSE(still_runs(stubborn->pid()));
  EXPECT_FALSE(still_runs(obedient->pid()));
  EXPECT_TRUE(still_runs(kept->pid()));
  auto killed = stubborn->wait_for(1s);
  ASSERT_TRUE(killed && *killed);
  EXPECT_EQ((*killed)->signal, SIGKILL);
  EXPECT_EQ(end_all_children(300ms), 0u);  // once reaped, nothing is signalled again
  EXPECT_TRUE(still_runs(kept->pid()));
  (void)kept->signal(SIGKILL);
}

TEST(ProcessSpawn, StartFailureCarriesTheSystemError) {
  Command c;
  c.argv = {"calvorine-no-such-program"};
  auto r = run(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ENOENT);
}

}  // namespace
}  // namespace calvorine_core::process
