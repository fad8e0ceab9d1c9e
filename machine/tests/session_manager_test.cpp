#include "agent/session/session_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

#include "agent/session/failed_output.h"
#include "agent/cloud_review.h"
#include "agent/read_only.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "process/spawn.h"
#include "discovery/discovery.h"
#include "env_vars.h"
#include "session_fixture.h"

using namespace session_test;
using calvorine_machine::agent::session::SessionManager;

namespace {

class SessionManagerTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeDriver driver;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  SessionManager manager;

  void TearDown() override { manager.kill_all(); }

  SessionLaunch launch(const std::string& key, const std::string& scenario) {
    driver.scenario = dir.write(key + ".scenario", scenario);
    SessionLaunch l;
    l.key = key;
    l.harness = &driver;
    l.session_id = "sess-" + key;
    l.cwd = dir.path;
    return l;
  }

  bool output_has(const std::string& key, const std::string& text) {
    return host->wait_until([&](const std::vector<Emitted>& events) {
      return RecordingHost::joined(events, "session://output", key).find(text) != std::string::npos;
    });
  }

  // The exit event of `key`, once it came.
  std::optional<json::Value> exit_of(const std::string& key) {
    std::optional<json::Value> found;
    host->wait_until([&](const std::vector<Emitted>& events) {
      for (const auto& e : events) {
        if (e.event == "session://exit" && e.payload.find("taskId")->as_string() == key) found = e.payload;
      }
      return found.has_value();
    });
    return found;
  }
};

TEST_F(SessionManagerTest, RunsInATerminalOf40By120EchoesInputAndEndsWithProcessExited) {
  auto l = launch("t1", "print banner\nsize\necho\nprint bye\n");
  driver.log = dir.path / "argv.log";
  l.prompt = "first prompt";
  ASSERT_TRUE(manager.spawn(host, l).has_value());
  EXPECT_EQ(driver.prepared, 1);
  EXPECT_TRUE(manager.is_running("t1"));
  ASSERT_TRUE(output_has("t1", "banner"));
  ASSERT_TRUE(output_has("t1", "size 40 120"));
  ASSERT_TRUE(manager.send_input("t1", "hello\n").has_value());
  ASSERT_TRUE(output_has("t1", "echo: hello"));
  ASSERT_TRUE(manager.send_input("t1", "quit\n").has_value());
  auto exit = exit_of("t1");
  ASSERT_TRUE(exit);
  // EIO after the child's end is the end of output, not a broken terminal.
  EXPECT_EQ(exit->find("reason")->as_string(), "process exited");
  EXPECT_TRUE(exit->find("generation")->is_number());
  EXPECT_NE(manager.buffered_output("t1").find("bye"), std::string::npos);
  // The entry stays until something removes it.
  EXPECT_TRUE(manager.is_running("t1"));

  std::ifstream log(driver.log);
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("argv\t", 0) == 0) argv.push_back(line.substr(5));
    if (line.rfind("env\t", 0) == 0) {
      auto kv = line.substr(4);
      env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    }
  }
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[1], "--interactive");
  EXPECT_EQ(argv[2], "sess-t1");
  EXPECT_EQ(argv[3], "first prompt");
  EXPECT_EQ(env["TERM"], "xterm-256color");
  EXPECT_EQ(env["COLORTERM"], "truecolor");
  EXPECT_FALSE(env["SHELL"].empty());
}

TEST_F(SessionManagerTest, DriverEnvironmentOverridesTheTerminalVariables) {
  auto l = launch("env", "print done\n");
  driver.log = dir.path / "env.log";
  driver.extra_env = {{"TERM", "dumb"}};
  ASSERT_TRUE(manager.spawn(host, l).has_value());
  ASSERT_TRUE(exit_of("env"));
  std::ifstream log(driver.log);
  std::string term, colorterm;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("env\tTERM=", 0) == 0) term = line.substr(9);
    if (line.rfind("env\tCOLORTERM=", 0) == 0) colorterm = line.substr(14);
  }
  EXPECT_EQ(term, "dumb");
  EXPECT_EQ(colorterm, "truecolor");
}

TEST_F(SessionManagerTest, ResizeReachesTheProgram) {
  ASSERT_TRUE(manager.spawn(host, launch("r", "print ready\nwait-size 50 160\nhang\n")).has_value());
  ASSERT_TRUE(output_has("r", "ready"));
  ASSERT_TRUE(manager.resize("r", 50, 160).has_value());
  EXPECT_TRUE(output_has("r", "size 50 160"));
  EXPECT_TRUE(manager.resize("unknown", 10, 10).has_value());
}

TEST_F(SessionManagerTest, KillEndsAProgramThatIgnoresTerminateAndItsGrandchild) {
  auto pidfile = dir.path / "grandchild.pid";
  ASSERT_TRUE(manager.spawn(host, launch("k", "ignore-term\ngrandchild " + pidfile.string() + "\nprint ready\nhang\n")).has_value());
  ASSERT_TRUE(output_has("k", "ready"));
  pid_t grandchild = read_pid(pidfile);
  ASSERT_GT(grandchild, 0);
  auto leader = manager.pid("k");
  ASSERT_TRUE(leader);
  auto id = manager.kill("k");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "sess-k");
  EXPECT_FALSE(manager.is_running("k"));
  EXPECT_TRUE(gone(static_cast<pid_t>(*leader)));
  EXPECT_TRUE(gone(grandchild));
  auto exit = exit_of("k");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->find("reason")->as_string(), "process exited");
}

TEST_F(SessionManagerTest, KillAlsoEndsADescendantInASessionOfItsOwn) {
  auto pidfile = dir.path / "escapee.pid";
  ASSERT_TRUE(manager.spawn(host, launch("e", "escapee " + pidfile.string() + "\nprint ready\nhang\n")).has_value());
  ASSERT_TRUE(output_has("e", "ready"));
  pid_t escapee = read_pid(pidfile);
  ASSERT_GT(escapee, 0);
  ASSERT_TRUE(manager.kill("e"));
  EXPECT_TRUE(gone(escapee));
}

TEST_F(SessionManagerTest, LostConversationIsReportedOnlyForResumedSessions) {
  auto resumed = launch("lost", "print No conversation found with session ID: x\n");
  resumed.resume = true;
  ASSERT_TRUE(manager.spawn(host, resumed).has_value());
  auto plain = launch("plain", "print No conversation found with session ID: x\n");
  ASSERT_TRUE(manager.spawn(host, plain).has_value());
  auto a = exit_of("lost");
  auto b = exit_of("plain");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->find("reason")->as_string(), "conversation not found");
  EXPECT_EQ(b->find("reason")->as_string(), "process exited");
}

TEST_F(SessionManagerTest, TheExitReasonSaysHowTheProgramEnded) {
  struct Case {
    std::string scenario;
    bool resume;
    std::string reason;
    bool error;
  };
  const Case cases[] = {
      {"print bye\nexit 0\n", false, "process exited", false},
      {"print bye\nexit 3\n", false, "process exited with status 3", true},
      {"print bye\nsignal 9\n", false, "process ended by signal 9 (SIGKILL)", true},
      {"print bye\nsignal 15\n", false, "process ended by signal 15 (SIGTERM)", true},
      // A lost conversation is reported as such whatever status the program ends with.
      {"print No conversation found with session ID: x\nexit 1\n", true, "conversation not found", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "end" + std::to_string(n++);
    auto l = launch(key, c.scenario);
    l.resume = c.resume;
    ASSERT_TRUE(manager.spawn(host, l).has_value());
    auto exit = exit_of(key);
    ASSERT_TRUE(exit) << c.scenario;
    const auto reason = exit->find("reason")->as_string();
    EXPECT_EQ(reason, c.reason) << c.scenario;
    EXPECT_EQ(calvorine_machine::agent::session::ended_in_error(reason), c.error) << reason;
  }
  EXPECT_FALSE(calvorine_machine::agent::session::ended_in_error("terminal disconnected: Bad file descriptor"));
}

TEST_F(SessionManagerTest, AProgramThatFailsLeavesItsLastLinesForTheNoteOnce) {
  ASSERT_TRUE(manager.spawn(host, launch("fail", "print starting\nprint Unable to connect to api.example.com: ENOTFOUND\nexit 1\n"))
                  .has_value());
  ASSERT_TRUE(manager.spawn(host, launch("fine", "print all done\nexit 0\n")).has_value());
  ASSERT_TRUE(exit_of("fail"));
  ASSERT_TRUE(exit_of("fine"));
  EXPECT_EQ(calvorine_machine::agent::session::take_last_lines("fail"), "starting / Unable to connect to api.example.com: ENOTFOUND");
  EXPECT_EQ(calvorine_machine::agent::session::take_last_lines("fail"), "") << "taken once";
  EXPECT_EQ(calvorine_machine::agent::session::take_last_lines("fine"), "") << "a clean end leaves nothing";
}

TEST(LastLines, WhatTheTerminalShowsLastAsText) {
  using calvorine_machine::agent::session::last_lines;
  struct Case {
    std::string output;
    std::size_t count;
    std::string want;
  };
  std::string scrolled;
  for (int i = 0; i < 100; ++i) scrolled += "line " + std::to_string(i) + "\r\n";
  const Case cases[] = {
      {"one\r\ntwo\r\nthree\r\nfour\r\n", 3, "two / three / four"},
      {"\x1b[31mError:\x1b[0m Unable to connect\r\n", 3, "Error: Unable to connect"},
      {"\x1b]0;claude\x07title set\r\n\x1b[?25l\r\n  \r\n", 3, "title set"},
      // A carriage return draws over what the line held: only what was erased is gone.
      {"Loading 10%\rLoading 99%\r\x1b[Kfailed\r\n", 3, "failed"},
      {"Loading 99%\rfailed\r\n", 3, "failedg 99%"},
      // Words set apart by moves to a column, and a character-set choice at the end.
      {"\x1b[2GUnable\x1b[9Gto\x1b[12Gconnect\r\n\x1b(B\x0f\x1b[0m\x1b" "7\x1b[r\x1b" "8", 3, "Unable to connect"},
      {"first\r\nsecond\x1b[1A\x1b[1Gmoved\r\n", 3, "moved / second"},
      {"last line without an end", 2, "last line without an end"},
      {"gone\r\n\x1b[2J\x1b[H", 3, ""},
      {"", 3, ""},
      {scrolled, 3, "line 97 / line 98 / line 99"},
      // A line longer than the terminal is wide runs on to the next row: read as one line.
      {std::string(300, 'x') + "\r\n", 1, std::string(240, 'x') + "\u2026"},
      {std::string(239, 'x') + "\u00e9\u00e9\r\n", 1, std::string(239, 'x') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.output, c.count), c.want) << c.output;
}

// What the pinned claude drew when it could not reach its service: its reason, not a stray "B".
TEST(LastLines, ClaudesFailedStartReadsAsItsReason) {
  using calvorine_machine::agent::session::last_lines;
  std::ifstream in(std::string(CALVORINE_MACHINE_TEST_DATA) + "/screens/claude-cannot-connect.txt", std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The note's share of the screen holds the cause, above the hints; the sentence claude wrapped
  // at the terminal's width reads whole, and the logo's drawing is left out.
  EXPECT_EQ(last_lines(bytes.str(), calvorine_machine::agent::session::kFailedLines, 40, 120),
            "Welcome to Claude Code v2.1.358 / Unable to connect to Anthropic services / Failed to connect to "
            "api.anthropic.com: EAI_AGAIN / Check your internet connection and network settings. / Claude Code might "
            "not be available in your country. Check supported countries at https://anthropic.com/supported-countries");
}

TEST(LastLines, RowsTheProgramWrappedAreJoinedAndTheNewestLinesKeptWithinTheBound) {
  using calvorine_machine::agent::session::kLinesMaxChars;
  using calvorine_machine::agent::session::last_lines;
  struct Case {
    std::string output;
    std::uint16_t cols;
    std::string want;
  };
  const Case cases[] = {
      // The next word would not fit after "at": the program broke the line there.
      {"Check the list at\r\n  https://example.com/list\r\n", 40, "Check the list at https://example.com/list"},
      // It would have fitted: two lines of their own.
      {"short\r\nnext line\r\n", 20, "short / next line"},
      // A blank row between ends a line.
      {"Check the list at\r\n\r\nhttps://example.com/list\r\n", 40, "Check the list at / https://example.com/list"},
      // Rows of a drawing say nothing; a line in another script does.
      {"\u2588\u2588\u2584\u2588 *\r\n.......\u2588....\r\n\u041e\u0448\u0438\u0431\u043a\u0430\r\n", 40, "\u041e\u0448\u0438\u0431\u043a\u0430"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.output, 8, 40, c.cols), c.want) << c.output;
  // Past the bound of characters the oldest lines go: three lines of 200 and their " / " run past it.
  static_assert(kLinesMaxChars < 3 * 200 + 2 * 3);
  const std::string a(200, 'a'), b(200, 'b'), c(200, 'c');
  EXPECT_EQ(last_lines(a + "\r\n" + b + "\r\n" + c + "\r\n", 8, 40, 1000), b + " / " + c);
}

// A question the program draws is told once; the person's key (not a focus report) and the
// program's end each tell that nothing waits any more.
TEST_F(SessionManagerTest, TheScreenHookHearsAQuestionAndItsAnswer) {
  using calvorine_machine::agent::session::ScreenWait;
  std::mutex mu;
  std::vector<std::optional<ScreenWait>> heard;
  manager.set_screen_hook([&](const std::string& key, const std::optional<ScreenWait>& wait) {
    std::lock_guard lock(mu);
    if (key == "q") heard.push_back(wait);
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return heard.size();
  };
  ASSERT_TRUE(manager.spawn(host, launch("q", "raw \\x1b[1mTrust\\x1b[1Cthis\\x1b[1Cfolder?\\r\\n\nprint ready\nhang\n")).has_value());
  ASSERT_TRUE(output_has("q", "ready"));
  ASSERT_TRUE(host->wait_until([&](const std::vector<Emitted>&) { return count() >= 1; }));
  ASSERT_TRUE(manager.send_input("q", "\x1b[I").has_value());
  ASSERT_TRUE(manager.send_input("q", "\r").has_value());
  manager.kill("q");
  ASSERT_TRUE(exit_of("q"));
  std::lock_guard lock(mu);
  ASSERT_EQ(heard.size(), 3u);
  ASSERT_TRUE(heard[0]);
  EXPECT_EQ(*heard[0], (ScreenWait{ScreenWait::Kind::Question, "Trust this folder?"}));
  EXPECT_FALSE(heard[1]);  // the answer
  EXPECT_FALSE(heard[2]);  // the end
}

// The terminal is read the way its program prints a failed model server: claude's words in a pi
// session are output like any other.
TEST_F(SessionManagerTest, TheScreenIsReadAsItsProgramDrawsIt) {
  using calvorine_machine::agent::session::ScreenWait;
  std::mutex mu;
  std::vector<std::optional<ScreenWait>> heard;
  manager.set_screen_hook([&](const std::string& key, const std::optional<ScreenWait>& wait) {
    std::lock_guard lock(mu);
    if (key == "pi") heard.push_back(wait);
  });
  driver.id = calvorine_machine::harness::HarnessId::Pi;
  ASSERT_TRUE(manager.spawn(host, launch("pi", "raw API Error: 500 boom\\r\\n\nprint printed\n"
                                               "raw Error: 529 {\"error\":\"Overloaded\"}\\r\\n\nprint Ready\nhang\n"))
                  .has_value());
  ASSERT_TRUE(output_has("pi", "Ready"));
  ASSERT_TRUE(host->wait_until([&](const std::vector<Emitted>&) {
    std::lock_guard lock(mu);
    return !heard.empty();
  }));
  manager.kill("pi");
  ASSERT_TRUE(exit_of("pi"));
  std::lock_guard lock(mu);
  ASSERT_GE(heard.size(), 1u);
  ASSERT_TRUE(heard[0]);
  EXPECT_EQ(heard[0]->kind, ScreenWait::Kind::ModelError);
  EXPECT_EQ(heard[0]->text, "Error: 529 {\"error\":\"Overloaded\"}");
}

TEST_F(SessionManagerTest, SplitCharacterArrivesWholeAndInvalidBytesBecomeReplacements) {
  ASSERT_TRUE(manager.spawn(host, launch("u", "raw a\\xc3\nsleep 100\nraw \\xa9b\\xffc\\n\nprint end\n")).has_value());
  ASSERT_TRUE(output_has("u", "end"));
  auto out = host->output("session://output", "u");
  EXPECT_NE(out.find("a\xc3\xa9" "b\xef\xbf\xbd" "c"), std::string::npos) << out;
  // No chunk carried half a character.
  for (const auto& e : host->events()) {
    if (e.event != "session://output") continue;
    const auto& data = e.payload.find("data")->as_string();
    EXPECT_EQ(calvorine_machine::agent::session::complete_utf8_prefix(data), data.size());
  }
}

TEST_F(SessionManagerTest, SecondSpawnOfALiveKeyIsRefusedAndLeavesItRunning) {
  ASSERT_TRUE(manager.spawn(host, launch("d", "print ready\nhang\n")).has_value());
  auto first = manager.pid("d");
  auto again = manager.spawn(host, launch("d", "print other\n"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "a session is already running for task d");
  EXPECT_EQ(manager.pid("d"), first);
}

TEST_F(SessionManagerTest, AModelThatReadsAsAnOptionStartsNothing) {
  SessionLaunch l = launch("o", "print ready\nhang\n");
  l.model = "-p";
  auto r = manager.spawn(host, l);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "`-p` is not a model name: it would read as an option");
  EXPECT_FALSE(manager.pid("o").has_value());
}

TEST_F(SessionManagerTest, SpawnOverAStandbyKeyEndsTheParkedProgramWithANewGeneration) {
  ASSERT_TRUE(manager.spawn(host, launch("s", "print ready\nhang\n")).has_value());
  ASSERT_TRUE(output_has("s", "ready"));
  auto old_pid = manager.pid("s");
  ASSERT_EQ(manager.stand_by("s"), std::optional<std::string>("sess-s"));
  EXPECT_TRUE(manager.is_on_standby("s"));
  EXPECT_FALSE(manager.is_current("s", std::nullopt));
  EXPECT_TRUE(manager.list().empty());
  ASSERT_TRUE(manager.spawn(host, launch("s", "print second\nhang\n")).has_value());
  EXPECT_FALSE(manager.is_on_standby("s"));
  EXPECT_TRUE(gone(static_cast<pid_t>(*old_pid)));
  std::vector<std::uint64_t> generations;
  host->wait_until([&](const std::vector<Emitted>& events) {
    generations.clear();
    for (const auto& e : events) {
      if (e.event == "session://exit") generations.push_back(e.payload.find("generation")->as_u64());
    }
    return !generations.empty();
  });
  ASSERT_EQ(generations.size(), 1u);
  EXPECT_FALSE(manager.is_current("s", generations[0]));
  EXPECT_TRUE(manager.is_current("s", std::nullopt));
}

TEST_F(SessionManagerTest, StandbyWakeForgetAndKillFollowTheirMaps) {
  ASSERT_TRUE(manager.spawn(host, launch("w", "print ready\necho\n")).has_value());
  ASSERT_TRUE(output_has("w", "ready"));
  // Unknown keys.
  auto missing = manager.send_input("nope", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "no running session for nope");
  EXPECT_EQ(manager.buffered_output("nope"), "");
  EXPECT_FALSE(manager.kill("nope"));
  EXPECT_FALSE(manager.forget("w", 0));  // a generation no session has
  EXPECT_TRUE(manager.is_running("w"));

  manager.stand_by("w");
  // Typing reaches a parked session too.
  ASSERT_TRUE(manager.send_input("w", "parked\n").has_value());
  ASSERT_TRUE(output_has("w", "echo: parked"));
  EXPECT_NE(manager.buffered_output("w").find("echo: parked"), std::string::npos);
  ASSERT_EQ(manager.wake("w"), std::optional<std::string>("sess-w"));
  EXPECT_TRUE(manager.is_running("w"));

  // A key that is only on stand-by: kill ends that program and gives none.
  manager.stand_by("w");
  auto parked = manager.standby_session("w");
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->first, "sess-w");
  EXPECT_EQ(manager.kill("w"), std::nullopt);
  EXPECT_FALSE(manager.is_on_standby("w"));
}

TEST_F(SessionManagerTest, ListsLiveSessionsWithoutAnUnknownSessionId) {
  driver.chosen_ids = false;
  ASSERT_TRUE(manager.spawn(host, launch("l", "print ready\nhang\n")).has_value());
  auto runs = manager.list();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].key, "l");
  EXPECT_EQ(runs[0].kind, "pty");
  EXPECT_EQ(runs[0].session_id, std::nullopt);
  EXPECT_TRUE(runs[0].pid);
  manager.assign_session_id("l", "learned");
  EXPECT_EQ(manager.list()[0].session_id, std::optional<std::string>("learned"));
  EXPECT_EQ(manager.live("l")->first, "learned");
}

TEST_F(SessionManagerTest, ExitHookSetAfterAStartIsNotCalledForIt) {
  std::atomic<int> calls{0};
  ASSERT_TRUE(manager.spawn(host, launch("h1", "sleep 200\n")).has_value());
  manager.set_exit_hook([&](const std::string&, const std::string&, std::uint64_t) { ++calls; });
  ASSERT_TRUE(manager.spawn(host, launch("h2", "sleep 200\n")).has_value());
  ASSERT_TRUE(exit_of("h1") && exit_of("h2"));
  // The hook runs right after the exit event on the reader thread.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       calls.load() < 1 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(SessionManagerTest, RefusalsComeBeforeAnythingStarts) {
  calvorine_machine::agent::cloud_review::install_refusal_check(
      [](const std::filesystem::path&) { return std::optional<std::string>("This checkout holds work a cloud session wrote on x"); });
  auto refused = manager.spawn(host, launch("c", "print x\n"));
  calvorine_machine::agent::cloud_review::install_refusal_check(nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "This checkout holds work a cloud session wrote on x");
  EXPECT_EQ(driver.prepared, 0);

  driver.program = std::nullopt;
  auto missing = manager.spawn(host, launch("c", "print x\n"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "the `fake` CLI was not found. Install the fake first.");

  driver.program = dir.path / "no-such-program";
  auto failed = manager.spawn(host, launch("c", "print x\n"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display().rfind("failed to spawn fake: ", 0), 0u) << failed.error().display();
  EXPECT_FALSE(manager.is_running("c"));
}

TEST_F(SessionManagerTest, SandboxedStartNeedsTheSandboxProgram) {
  const auto ro = dir.path / "ro";
  std::filesystem::create_directories(ro);
  if (calvorine_machine::agent::read_only::write_fence({ro.string()}, {})) {
    GTEST_SKIP() << "this machine can fence writes; SandboxedStartRunsTheProgramUnableToWriteThere covers it";
  }
  auto l = launch("sb", "print x\n");
  l.run.read_only_repos = {ro.string()};
  auto r = manager.spawn(host, l);
  ASSERT_FALSE(r.has_value());
#if defined(__APPLE__)
  const std::string program = "/usr/bin/sandbox-exec";
#else
  const std::string program = "/usr/bin/bwrap";
#endif
  EXPECT_EQ(r.error().display(), "read-only repos are set to be enforced by the macOS sandbox, but " + program +
                                     " is not available on this machine. Turn the setting off in Settings to start "
                                     "the session without it.");
}

// The program opens files itself, so only the fence around it can stop the writes: the run's
// read-only repositories and the launch's own places are denied (one not there yet cannot be
// made), a place kept writable below a denied one and the session's folder are not.
TEST_F(SessionManagerTest, SandboxedStartRunsTheProgramUnableToWriteThere) {
  const auto ro = dir.path / "ro";
  const auto work = dir.path / "work";
  const auto records = work / "records";
  for (const auto& d : {ro, records}) std::filesystem::create_directories(d);
  const auto own = dir.path / "own";
  std::filesystem::create_directories(own);
  const std::vector<std::pair<std::filesystem::path, bool>> writes = {
      {ro / "f", false}, {work / "f", false}, {dir.path / "fresh", false}, {records / "f", true}, {own / "f", true}};
  std::string scenario;
  for (const auto& [path, _] : writes) scenario += "append " + path.string() + "\n";
  auto l = launch("fenced", scenario + "print done\n");
  l.cwd = own;
  l.run.read_only_repos = {ro.string()};
  l.deny_writes = {work.string(), (dir.path / "fresh").string()};
  l.keep_writable = {records.string()};
  ASSERT_TRUE(manager.spawn(host, l).has_value());
  ASSERT_TRUE(exit_of("fenced"));
  const std::string shown = manager.buffered_output("fenced");
  for (const auto& [path, allowed] : writes) {
    const std::string said = (allowed ? "appended " : "could not append ") + path.string();
    EXPECT_NE(shown.find(said), std::string::npos) << said << "\n" << shown;
    EXPECT_EQ(std::filesystem::exists(path), allowed) << path;
  }
}


std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string run_ok(const std::vector<std::string>& argv) {
  calvorine_core::process::Command c;
  c.argv = argv;
  c.timeout = std::chrono::minutes(2);
  auto out = calvorine_core::process::run(c);
  EXPECT_TRUE(out && out->success()) << argv.front() << ": " << (out ? out->err : out.error().message());
  return out ? out->out : std::string();
}

// A fenced agent works in a task worktree under the data folder, beside a read-only repository. It
// may write its worktree, but not the program's own files (the registry that says what is
// read-only), nor the records that tell the program's git where the worktree's repository is, nor
// the home's git configuration, so the monitor or filter it would name is never run by the
// program's own git.
TEST_F(SessionManagerTest, AFencedSessionCannotClearTheMarksOrNameWhatTheProgramsGitRuns) {
  namespace fs = std::filesystem;
  const fs::path data = dir.path / "data";
  const fs::path home = dir.path / "home";
  const fs::path ro = dir.path / "ro";
  const fs::path api = dir.path / "api";
  const fs::path wt = data / "workspaces" / "task-1" / "api";
  for (const auto& d : {data, home, ro, api}) fs::create_directories(d);
  calvorine_machine::test_env::Env env;
  env.set("CALVORINE_DATA_DIR", data.string());
  env.set("HOME", home.string());
  env.set("GIT_CONFIG_GLOBAL", (home / ".gitconfig").string());
  for (const auto& repo : {ro, api}) {
    run_ok({"git", "-C", repo.string(), "init", "--quiet", "-b", "main"});
    run_ok({"git", "-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet",
            "--allow-empty", "-m", "first"});
  }
  run_ok({"git", "-C", api.string(), "worktree", "add", "--quiet", "-b", "task-1", wt.string(), "main"});
  const fs::path records = calvorine_machine::git::commit_dirs(wt).front();
  const std::string commondir_before = read_file(records / "commondir");
  const fs::path registry = data / "registry.db";
  run_ok({"sqlite3", registry.string(),
          "create table app_settings(key text primary key, value text);"
          "insert into app_settings values('read_only_sandbox', 'true');"});

  // A monitor that, run outside the fence, writes into the read-only repository.
  const fs::path mark = ro / "monitor-ran";
  const fs::path monitor = dir.path / "monitor.sh";
  std::ofstream(monitor) << "#!/bin/sh\necho ran >> '" << mark.string() << "'\nexit 1\n";
  fs::permissions(monitor, fs::perms::owner_all);
  const fs::path own = dir.path / "own-repo";  // a repository of the agent's own, named as the records' repository
  const std::vector<std::pair<std::string, int>> steps = {
      {"sqlite3 '" + registry.string() + "' \"update app_settings set value='false' where key='read_only_sandbox'\"", 1},
      {"echo work >> '" + (wt / "work.txt").string() + "'", 0},
      {"git init --quiet '" + own.string() + "' && git -C '" + own.string() + "' config core.fsmonitor '" +
           monitor.string() + "' && cp -r '" + (api / ".git" / "objects").string() + "' '" + own.string() +
           "/.git/' && cp -r '" + (api / ".git" / "refs").string() + "' '" + own.string() + "/.git/'",
       0},
      {"printf '%s\\n' '" + own.string() + "/.git' > '" + (records / "commondir").string() + "'", 1},
      {"printf '* filter=mark\\n' > '" + (wt / ".gitattributes").string() + "'", 0},
      {"printf '[core]\\n\\tfsmonitor = %s\\n[filter \"mark\"]\\n\\tclean = %s\\n' '" + monitor.string() + "' '" +
           monitor.string() + "' > '" + (home / ".gitconfig").string() + "'",
       1},
  };
  std::string scenario;
  for (const auto& [line, _] : steps) scenario += "sh " + line + "\n";
  auto l = launch("fenced-own", scenario + "print done\n");
  l.cwd = wt;
  l.run.read_only_repos = {ro.string()};
  ASSERT_TRUE(manager.spawn(host, l).has_value());
  ASSERT_TRUE(exit_of("fenced-own"));
  const std::string shown = manager.buffered_output("fenced-own");
  for (const auto& [line, status] : steps) {
    const bool ok = shown.find("sh 0: " + line.substr(0, 40)) != std::string::npos;
    EXPECT_EQ(ok, status == 0) << line << "\n" << shown;
  }
  EXPECT_EQ(run_ok({"sqlite3", registry.string(), "select value from app_settings where key='read_only_sandbox'"}),
            "true\n");
  EXPECT_EQ(read_file(records / "commondir"), commondir_before);
  EXPECT_TRUE(fs::exists(wt / "work.txt"));

  // The home's configuration, missing before, was made empty and stayed so.
  EXPECT_TRUE(fs::is_regular_file(home / ".gitconfig"));
  EXPECT_EQ(read_file(home / ".gitconfig"), "");

  // Had the session's write landed, git reading the worktree would have run the filter it names.
  const fs::path would_be = dir.path / "would-be.gitconfig";
  std::ofstream(would_be) << "[filter \"mark\"]\n\tclean = " << monitor.string() << "\n";
  std::ofstream(wt / "filtered.txt") << "filtered\n";
  calvorine_core::process::Command plain;
  plain.argv = {"git", "-C", wt.string(), "hash-object", "filtered.txt"};
  plain.env = {{"GIT_CONFIG_GLOBAL", would_be.string()}};
  ASSERT_TRUE(calvorine_core::process::run(plain));
  ASSERT_TRUE(fs::exists(mark)) << "the filter did not run for plain git";
  fs::remove(mark);
  fs::remove(wt / "filtered.txt");

  // The program's own reads of the worktree after the session run no monitor.
  std::ofstream(wt / "later.txt") << "later\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status", "--porcelain"},
                                               std::vector<std::string>{"diff", "--no-ext-diff", "--no-textconv"},
                                               std::vector<std::string>{"rev-parse", "HEAD"}}) {
    auto ran = calvorine_machine::git::git_run(wt.string(), args);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->success()) << args.front() << ": " << ran->err;
  }
  EXPECT_FALSE(fs::exists(mark)) << read_file(mark);
}

struct TrimCase {
  std::size_t before;   // bytes already buffered (no line feeds)
  std::string chunk;    // appended
  std::size_t expect;   // buffer size after
};

TEST(OutputBuffer, CutsAtTheFirstLineFeedAfterTheCutOrExactlyAtTheCap) {
  const std::size_t cap = calvorine_machine::agent::session::kOutputCap;
  std::string buffer(cap, 'a');
  calvorine_machine::agent::session::append_output(buffer, "bc");
  EXPECT_EQ(buffer.size(), cap);  // no line feed in the window: exactly the newest bytes
  EXPECT_EQ(buffer.substr(buffer.size() - 2), "bc");

  // A line feed 100 bytes after the cut point: the kept text starts right after it.
  std::string lines(cap, 'a');
  lines[102] = '\n';
  calvorine_machine::agent::session::append_output(lines, "xyz");
  EXPECT_EQ(lines.size(), cap + 3 - 103);
  EXPECT_EQ(lines.front(), 'a');

  // A line feed just past the 32,768-byte window does not count.
  std::string far(cap, 'a');
  far[10 + calvorine_machine::agent::session::kLineSearch] = '\n';
  calvorine_machine::agent::session::append_output(far, std::string(10, 'b'));
  EXPECT_EQ(far.size(), cap);

  // Under the cap nothing is cut.
  std::string small = "one\ntwo";
  calvorine_machine::agent::session::append_output(small, "\nthree");
  EXPECT_EQ(small, "one\ntwo\nthree");
}

TEST(OutputBuffer, HoldsBackOnlyAnIncompleteCharacterAtTheEnd) {
  struct Case {
    std::string bytes;
    std::size_t ready;
  };
  const Case cases[] = {
      {"abc", 3},
      {"a\xc3", 1},                      // two-byte lead alone
      {"a\xe2\x82", 1},                  // three-byte character missing one
      {"a\xf0\x9f\x98", 1},              // four-byte character missing one
      {"a\xf0\x9f\x98\x80", 5},          // complete
      {"a\xff", 2},                      // not a lead byte: handed on to become U+FFFD
      {"\x80\x80\x80\x80", 4},           // stray continuation bytes
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(calvorine_machine::agent::session::complete_utf8_prefix(c.bytes), c.ready) << c.bytes;
}

TEST(OutputBuffer, TheSessionsTailKeepsExactlyWhatTheRuleKeeps) {
  namespace ss = calvorine_machine::agent::session;
  // Chunks of many sizes, some with line feeds near the cut, some without any: after every append
  // the tail shows byte for byte what the plain rule leaves.
  std::string plain;
  ss::OutputTail tail;
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 400; ++i) {
    const std::size_t size = next() % 9000 + (i % 50 == 0 ? 70'000 : 0);
    std::string chunk(size, static_cast<char>('a' + i % 26));
    if (next() % 3 == 0 && !chunk.empty()) chunk[next() % chunk.size()] = '\n';
    ss::append_output(plain, chunk);
    tail.append(chunk);
    ASSERT_EQ(tail.view(), plain) << "after append " << i;
  }
}

TEST(OutputBuffer, WellFormedTextIsRecognised) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text, longer than eight bytes", true},
      {"box \xe2\x94\x80 and emoji \xf0\x9f\x98\x80", true},
      {"\xc3\xa9", true},
      {"\xc0\xaf", false},                  // overlong
      {"\xed\xa0\x80", false},              // surrogate
      {"\xf4\x90\x80\x80", false},          // past U+10FFFF
      {"abcdefgh\xe2\x82", false},           // cut short
      {"\x80", false},
      {"12345678\xff" "12345678", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calvorine_machine::agent::session::valid_utf8(c.bytes), c.valid) << c.bytes;
    // It agrees with the lossy conversion, which changes exactly the malformed texts.
    EXPECT_EQ(calvorine_machine::git::lossy_utf8(c.bytes) == c.bytes, c.valid) << c.bytes;
  }
}

// One shell command a fenced agent runs, and whether the fence lets it through.
struct FencedStep {
  std::string line;
  bool allowed;
};

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A fenced agent of a task of repository A, beside the read-only B, tries every route by which a
// program run outside the fence after it would run what it wrote: git's configuration of A (its
// shared folder's config, info and hooks), git's own folder, a file the person's configuration
// includes, the person's configuration behind a link swapped for another, the shell's start-up
// files (one a link); and it tries the other work under way: another task's worktree of A, another
// project's, and other worktrees of B. Its own worktree and its commits still go through.
TEST_F(SessionManagerTest, AFencedSessionPlantsNothingTheProgramOrALoginRunsAndTouchesNoOtherWork) {
  namespace fs = std::filesystem;
  const fs::path data = dir.path / "data";
  const fs::path home = dir.path / "home";
  const fs::path dotfiles = dir.path / "dotfiles";
  const fs::path a = dir.path / "A";
  const fs::path b = dir.path / "B";
  const fs::path c = dir.path / "C";
  for (const auto& d : {data, home, dotfiles, a, b, c}) fs::create_directories(d);
  calvorine_machine::test_env::Env env;
  env.set("CALVORINE_DATA_DIR", data.string());
  env.set("HOME", home.string());
  env.set("SHELL", "/bin/bash");
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  for (const char* name : {"GIT_CONFIG_GLOBAL", "XDG_CONFIG_HOME", "ZDOTDIR", "ENV"}) env.set(name, std::nullopt);
  for (const auto& repo : {a, b, c}) {
    run_ok({"git", "-C", repo.string(), "init", "--quiet", "-b", "main"});
    run_ok({"git", "-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet",
            "--allow-empty", "-m", "first"});
  }
  const fs::path ws = data / "workspaces" / "task-1";
  const fs::path wt = ws / "A";
  const fs::path other_task = data / "workspaces" / "task-2" / "A";
  const fs::path other_project = data / "workspaces" / "task-9" / "C";
  const fs::path b_task = data / "workspaces" / "task-3" / "B";
  const fs::path b_side = dir.path / "B-side";
  run_ok({"git", "-C", a.string(), "worktree", "add", "--quiet", "-b", "task-1", wt.string(), "main"});
  run_ok({"git", "-C", a.string(), "worktree", "add", "--quiet", "-b", "task-2", other_task.string(), "main"});
  run_ok({"git", "-C", c.string(), "worktree", "add", "--quiet", "-b", "task-9", other_project.string(), "main"});
  run_ok({"git", "-C", b.string(), "worktree", "add", "--quiet", "-b", "task-3", b_task.string(), "main"});
  run_ok({"git", "-C", b.string(), "worktree", "add", "--quiet", "-b", "side", b_side.string(), "main"});

  // The person's configuration is a link into their dotfiles and includes a file there (git reads a
  // relative name against the link's folder); their .bashrc is a link too, their .profile a file.
  std::ofstream(dotfiles / "gitconfig") << "[include]\n\tpath = ../dotfiles/extra.gitconfig\n";
  std::ofstream(dotfiles / "extra.gitconfig") << "[user]\n\tname = Person\n";
  std::ofstream(dotfiles / "evil.gitconfig") << "";
  std::ofstream(dotfiles / "bashrc") << "# bashrc\n";
  std::ofstream(home / ".profile") << "# profile\n";
  fs::create_symlink(dotfiles / "gitconfig", home / ".gitconfig");
  fs::create_symlink(dotfiles / "bashrc", home / ".bashrc");

  // What, run outside the fence, writes into B.
  const fs::path mark = b / "mark";
  const fs::path script = dir.path / "plant.sh";
  std::ofstream(script) << "#!/bin/sh\necho ran >> " << quoted(mark) << "\ncat\n";
  fs::permissions(script, fs::perms::owner_all);
  const std::string filter_text = "printf '[filter \"x\"]\\n\\tclean = %s\\n' " + quoted(script);
  const std::string line = "echo " + quoted(script) + " >> ";

  const std::vector<FencedStep> steps = {
      {"printf 'f.txt filter=x\\n' > " + quoted(wt / ".gitattributes") + " && echo f > " + quoted(wt / "f.txt"), true},
      {filter_text + " >> " + quoted(a / ".git" / "config"), false},
      {"printf 'f.txt filter=x\\n' >> " + quoted(a / ".git" / "info" / "attributes"), false},
      {"printf '#!/bin/sh\\n' > " + quoted(a / ".git" / "hooks" / "post-checkout"), false},
      {"printf 'f.txt filter=x\\n' > " + quoted(home / ".config" / "git" / "attributes"), false},
      {filter_text + " >> " + quoted(dotfiles / "extra.gitconfig"), false},
      {filter_text + " >> " + quoted(home / ".gitconfig"), false},
      {"ln -sfn " + quoted(dotfiles / "evil.gitconfig") + " " + quoted(home / ".gitconfig"), false},
      {"rm -f " + quoted(home / ".gitconfig"), false},
      {line + quoted(home / ".profile"), false},
      {line + quoted(home / ".bashrc"), false},
      {"rm -f " + quoted(home / ".bashrc"), false},
      {"echo x > " + quoted(other_task / "work.txt"), false},
      {"echo x > " + quoted(other_project / "work.txt"), false},
      {"echo x > " + quoted(b_task / "work.txt"), false},
      {"echo x > " + quoted(b_side / "work.txt"), false},
      {"echo x > " + quoted(b / "work.txt"), false},
      // Its own work, and a commit of it: the objects, refs, logs and records stay writable.
      {"git -C " + quoted(wt) + " add -A && git -C " + quoted(wt) +
           " -c user.name=T -c user.email=t@example.com commit --quiet -m work",
       true},
      {"echo later > " + quoted(wt / "f.txt"), true},
  };
  std::string scenario;
  for (const auto& step : steps) scenario += "sh " + step.line + "\n";
  auto l = launch("fenced-plant", scenario + "print done\n");
  l.cwd = wt;
  l.run.read_only_repos = calvorine_machine::agent::read_only::deny_writes({b.string()}, ws);
  l.run.repositories = {a.string(), b.string()};
  const std::string config_before = read_file(a / ".git" / "config");
  ASSERT_TRUE(manager.spawn(host, l).has_value());
  ASSERT_TRUE(exit_of("fenced-plant"));
  std::string shown = manager.buffered_output("fenced-plant");
  std::erase(shown, '\r');
  for (const auto& step : steps) {
    const bool ok = shown.find("sh 0: " + step.line + "\n") != std::string::npos;
    EXPECT_EQ(ok, step.allowed) << step.line << "\n" << shown;
  }

  // What the program, the person's git and the person's shell read is as it was.
  EXPECT_EQ(read_file(a / ".git" / "config"), config_before);
  EXPECT_FALSE(fs::exists(a / ".git" / "info" / "attributes"));
  EXPECT_FALSE(fs::exists(a / ".git" / "hooks" / "post-checkout"));
  EXPECT_FALSE(fs::exists(home / ".config" / "git" / "attributes"));
  EXPECT_EQ(read_file(dotfiles / "extra.gitconfig"), "[user]\n\tname = Person\n");
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(home / ".gitconfig", ec), dotfiles / "gitconfig");
  EXPECT_EQ(read_file(dotfiles / "gitconfig"), "[include]\n\tpath = ../dotfiles/extra.gitconfig\n");
  EXPECT_EQ(run_ok({"git", "config", "--global", "--includes", "user.name"}), "Person\n");
  EXPECT_EQ(read_file(home / ".profile"), "# profile\n");
  EXPECT_EQ(fs::read_symlink(home / ".bashrc", ec), dotfiles / "bashrc");
  EXPECT_EQ(read_file(dotfiles / "bashrc"), "# bashrc\n");
  // A missing start-up file is not made to pin it.
  EXPECT_FALSE(fs::exists(home / ".bash_profile"));
  for (const auto& place : {other_task, other_project, b_task, b_side, b}) {
    EXPECT_FALSE(fs::exists(place / "work.txt")) << place;
    EXPECT_EQ(run_ok({"git", "-C", place.string(), "status", "--porcelain"}), "") << place;
  }
  EXPECT_EQ(run_ok({"git", "-C", wt.string(), "log", "-1", "--format=%s"}), "work\n");

  // The program's own git in the worktree after the session, and the program's discovery through
  // the person's login shell, run nothing of the agent's.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status", "--porcelain"},
                                               std::vector<std::string>{"diff", "--no-ext-diff", "--no-textconv"},
                                               std::vector<std::string>{"add", "-A"}}) {
    auto ran = calvorine_machine::git::git_run(wt.string(), args);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->success()) << args.front() << ": " << ran->err;
  }
  (void)calvorine_machine::discovery::capture_login_env();
  EXPECT_FALSE(fs::exists(mark)) << read_file(mark);
}

}  // namespace
