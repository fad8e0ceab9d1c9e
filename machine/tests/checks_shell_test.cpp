/*
 * Runs real shell commands through the job form and the terminal form of the runner and checks the
 * outcome each leaves: exit code, timed-out and stopped flags, duration and the kept tail of
 * output. Tests on the fixture work in a directory of their own, which is both the command's
 * working directory and the place for its log and pid files. Live output arrives through a
 * callback while the run goes on, and a shared flag can end the run early. Time limits are checked
 * as ranges wide enough for a slow machine. Two plain tests cover the UTF-8 splitter and the JSON
 * form of an outcome without starting a shell.
 */
#include "checks/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "discovery/discovery.h"
#include "env_vars.h"

namespace {

namespace checks = calvorine_machine::checks;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in front of a tail that lost its beginning. The size checks add its length to kTailLimit,
// because the limit counts only the kept output.
constexpr std::string_view kMarker = "\u2026 (earlier output truncated)\n";

class ShellRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep test processes that run side by side out of
    // each other's directories.
    dir_ = fs::temp_directory_path() / ("calvorine-shell-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same id would otherwise bring old files into
    // this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code the removal reports failure instead of throwing, so a file that can't be
    // removed doesn't fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Here the log comes last because few tests need it, while the runner takes it before the
  // callback and the stop flag. Keep the two orders in mind when adding a parameter.
  checks::CommandOutcome job(const std::string& command, std::chrono::nanoseconds deadline = 30s,
                             checks::EnvPairs env = {}, checks::OutputCallback live = {}, checks::StopFlag stop = {},
                             std::optional<int> log = std::nullopt) {
    return checks::run_shell_command_job(dir_, command, deadline, env, log, std::move(live), std::move(stop));
  }
  fs::path dir_;
};

// Whether a process runs: it exists and is not a zombie.
bool process_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat file, or one that can't be read, counts as a process that is gone.
  if (!std::getline(stat, line)) return false;
  // The line reads "pid (name) state ...", and the name may itself hold a closing bracket, so the
  // last one is looked for. In "42 (sleep) Z 1" it is at index 9 and the state at index 11.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// On Linux this is the peak of resident memory in kilobytes. It never falls, so the difference of
// two readings shows only how far a run pushed the peak up.
long max_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(ShellRunner, HundredMegabytesKeepABoundedTailAFullLogAndFewLiveChunks) {
  const fs::path log_path = dir_ / "run.log";
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(log, 0);
  std::size_t chunks = 0;
  std::size_t biggest = 0;
  const long rss_before = max_rss_kb();
  // 100 MiB of numbered lines.
  const auto outcome = job("yes 'the quick brown fox jumps over the lazy dog' | head -c 104857600", 120s, {},
                           [&](std::string_view chunk) {
                             ++chunks;
                             biggest = std::max(biggest, chunk.size());
                           },
                           {}, log);
  const long rss_growth_kb = max_rss_kb() - rss_before;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output_tail;
  // 104857600 is 100 * 1024 * 1024: the log holds every byte, though the tail keeps only the end.
  EXPECT_EQ(fs::file_size(log_path), 104857600u);
  ASSERT_TRUE(outcome.output_tail.starts_with(kMarker));
  EXPECT_LE(outcome.output_tail.size(), checks::kTailLimit + kMarker.size());
  // The marker is followed by whole lines only.
  EXPECT_TRUE(outcome.output_tail.substr(kMarker.size()).starts_with("the quick brown fox"));
  // One chunk per poll at most (plus the last flush), never one per read, each cut to the tail size.
  EXPECT_GE(chunks, 1u);
  // A run of 1000 ms may deliver at most 1000 / 100 + 2 = 12 chunks.
  EXPECT_LE(chunks, outcome.duration_ms / 100 + 2);
  EXPECT_LE(biggest, checks::kTailLimit);
  // Nothing of the 100 MiB is held at once.
  EXPECT_LT(rss_growth_kb, 48 * 1024);
}

// An ignored signal stays ignored in child processes, so the background sleep ignores terminate
// just as the shell does, and only a kill sent to the group ends both.
TEST_F(ShellRunner, DeadlineKillsTheWholeGroupEvenWhatIgnoresTerminate) {
  const fs::path pid_file = dir_ / "child.pid";
  // The shell must have written the background pid before its deadline: when a busy machine's
  // shell had not, the run shows nothing of the group, and it is run again with a longer deadline.
  std::optional<checks::CommandOutcome> outcome;
  std::chrono::seconds deadline = 3s;
  pid_t background = 0;
  // Tries 3, 9 and 27 seconds. The break leaves the deadline at the value of the run that worked,
  // which the checks on the note and the duration below rely on.
  for (; deadline <= 27s; deadline *= 3) {
    // A pid left from the try before would be taken for this one's.
    fs::remove(pid_file);
    outcome = job("trap '' TERM; sleep 60 & echo $! > " + pid_file.string() + "; wait", deadline);
    std::ifstream in(pid_file);
    if (in >> background) break;
  }
  // Stops here if no try gave a pid, since a pid of 0 would make the last check meaningless.
  ASSERT_GT(background, 0) << "the shell never wrote the background pid before its deadline";
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_FALSE(outcome->stopped);
  EXPECT_FALSE(outcome->exit_code.has_value());
  EXPECT_FALSE(outcome->succeeded());
  const std::string killed = "(killed after " + std::to_string(deadline.count()) + "s: the command outlived its deadline)";
  EXPECT_TRUE(outcome->output_tail.ends_with(killed)) << outcome->output_tail;
  // The deadline and two seconds for the group's grace, far from the minute the command wanted.
  EXPECT_LT(outcome->duration_ms, static_cast<std::uint64_t>(std::chrono::milliseconds(deadline + 12s).count()));
  // The background sleep was in the command's group and is gone with it (at most a zombie left
  // for whoever reaps orphans here).
  EXPECT_FALSE(process_runs(background));
}

TEST_F(ShellRunner, ADeadlineOfZeroEndsTheCommandAtTheFirstPoll) {
  const auto outcome = job("sleep 30", 0s);
  EXPECT_TRUE(outcome.timed_out);
  // The command prints nothing, so the note is the whole tail, with no line break before it.
  EXPECT_EQ(outcome.output_tail, "(killed after 0s: the command outlived its deadline)");
}

TEST_F(ShellRunner, RaisingTheStopFlagEndsTheRunAsStopped) {
  // The test, the callback and the runner share this flag. It is atomic because it may be raised
  // and read on different threads.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Raised once the command is seen running; the callback runs on the runner's thread.
  const auto outcome = job("echo before; sleep 60", 120s, {}, [stop](std::string_view) { stop->store(true); }, stop);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_FALSE(outcome.exit_code.has_value());
  EXPECT_EQ(outcome.output_tail, "before\n(stopped)");
  // The group's grace and a poll, far from the minute the command wanted.
  EXPECT_GE(outcome.duration_ms, 2000u);
  EXPECT_LT(outcome.duration_ms, 15000u);
}

TEST_F(ShellRunner, SomethingLeftHoldingTheOutputEndsTheRunAfterTwoSeconds) {
  // The background sleep inherits the shell's output, so the output stays open after the shell
  // itself has exited.
  const auto outcome = job("sleep 8 & echo done");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.output_tail,
            "done\n(the command left something running that still holds its output; the run is recorded as ended, "
            "because it has)");
  EXPECT_GE(outcome.duration_ms, 2000u);
  // Less than the 8 seconds of the sleep, which shows that the run did not wait for it to let go.
  EXPECT_LT(outcome.duration_ms, 7500u);
}

TEST_F(ShellRunner, EndingsWithoutAnExitCode) {
  struct Case {
    const char* what;
    std::string cwd;
    std::string command;
    // Only the beginning is compared.
    std::string tail_starts;
  };
  const std::vector<Case> cases = {
      {"killed by a signal from outside", "", "echo going; kill -9 $$", "going"},
      {"a working directory that is not there", "missing", "true", "could not start the command: "},
  };
  for (const Case& c : cases) {
    const fs::path cwd = c.cwd.empty() ? dir_ : dir_ / c.cwd;
    // Calls the runner directly because job() always uses the fixture's directory, and one case
    // needs a directory that doesn't exist.
    const auto outcome = checks::run_shell_command_job(cwd, c.command, 10s, {}, std::nullopt, {}, {});
    EXPECT_FALSE(outcome.exit_code.has_value()) << c.what;
    EXPECT_FALSE(outcome.timed_out) << c.what;
    EXPECT_FALSE(outcome.stopped) << c.what;
    EXPECT_FALSE(outcome.succeeded()) << c.what;
    EXPECT_TRUE(outcome.output_tail.starts_with(c.tail_starts)) << c.what << ": " << outcome.output_tail;
  }
}

TEST_F(ShellRunner, TailsAreRenderedFromTheLastBytes) {
  struct Case {
    const char* what;
    std::string command;
    bool truncated;
    std::string text;  // right after the marker when truncated, else the whole tail
  };
  // The 9000 bytes of the second case hold no line break, so there is no whole line to begin with
  // and the tail starts in the middle of the line.
  const std::vector<Case> cases = {
      {"twenty thousand lines", "i=0; while [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done", true, "line "},
      {"a single line longer than the tail", "head -c 9000 /dev/zero | tr '\\0' x", true, "xxxx"},
      {"nothing printed", "true", false, ""},
      {"trailing blank lines and spaces", "echo out; printf '\\n\\n  '", false, "out"},
  };
  for (const Case& c : cases) {
    const auto outcome = job(c.command);
    EXPECT_EQ(outcome.exit_code, 0) << c.what;
    if (!c.truncated) {
      EXPECT_EQ(outcome.output_tail, c.text) << c.what;
      continue;
    }
    ASSERT_TRUE(outcome.output_tail.starts_with(kMarker)) << c.what;
    EXPECT_TRUE(outcome.output_tail.substr(kMarker.size()).starts_with(c.text)) << c.what;
    EXPECT_LE(outcome.output_tail.size(), kMarker.size() + checks::kTailLimit) << c.what;
    EXPECT_FALSE(outcome.output_tail.ends_with("\n")) << c.what;
  }
  // The last of the twenty thousand lines is there whole, and standard error is kept too.
  EXPECT_TRUE(job(cases[0].command).output_tail.ends_with("line 19999"));
  // Standard error lands in the same tail as standard output.
  EXPECT_EQ(job("echo err >&2").output_tail, "err");
}

TEST_F(ShellRunner, LiveOutputComesInBatchesAndKeepsSplitCharactersWhole) {
  std::string seen;
  std::size_t chunks = 0;
  // Fifty writes spread over about a second, one of them splitting a character across two reads.
  const auto outcome = job(
      "printf '\\342\\202'; sleep 0.3; printf '\\254\\n'; i=0; while [ $i -lt 50 ]; do echo \"tick $i\"; sleep 0.02; "
      "i=$((i+1)); done",
      30s, {}, [&](std::string_view chunk) {
        ++chunks;
        seen += chunk;
      });
  EXPECT_EQ(outcome.exit_code, 0);
  // The octal bytes 342 202 and 254 are E2 82 AC, the euro sign. The pause of 0.3 seconds between
  // them outlasts a poll, so the first two bytes must be held back until the third arrives.
  EXPECT_TRUE(seen.starts_with("\u20ac\ntick 0\n")) << seen.substr(0, 20);
  EXPECT_EQ(seen.find("\uFFFD"), std::string::npos);
  // Live output keeps its last line break, unlike the tail.
  EXPECT_TRUE(seen.ends_with("tick 49\n"));
  EXPECT_LT(chunks, 50u);
  EXPECT_LE(chunks, outcome.duration_ms / 100 + 2);
}

TEST(TakeUtf8, TakesWhatDecodesAndKeepsACutCharacter) {
  struct Case {
    std::string in;
    std::string taken;
    std::string left;
  };
  // An unfinished character at the end stays in the buffer, while a byte that can't begin or
  // continue one becomes U+FFFD. In E2 28 the 28 is a plain bracket, so only E2 is replaced. The
  // literals are split because a hex escape would take a following "b" as another digit.
  const std::vector<Case> cases = {
      {"plain", "plain", ""},
      {"a\xE2\x82", "a", "\xE2\x82"},
      {"\xE2\x82\xAC", "\u20ac", ""},
      {"a\xFF" "b", "a\uFFFD" "b", ""},
      {"\xE2\x28" "x", "\uFFFD(x", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // take_utf8 removes what it takes from its argument, so it works on a copy.
    std::string buffer = c.in;
    EXPECT_EQ(checks::take_utf8(buffer), c.taken);
    EXPECT_EQ(buffer, c.left);
  }
}

TEST_F(ShellRunner, TheLoginShellsEnvironmentComesFirstAndTheAdditionsWin) {
  calvorine_machine::test_env::Env env;
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  // The temporary stream closes at the end of this statement, so the profile is complete on disk
  // before a shell reads it.
  std::ofstream(home / ".profile") << "export CALVORINE_LOGIN_PROBE=from-login\nexport CALVORINE_LOGIN_OTHER=kept\n";
  env.set("HOME", home.string());
  env.set("SHELL", "/bin/sh");
  env.set("ENV", std::nullopt);
  env.set("CALVORINE_LOGIN_PROBE", std::nullopt);
  // Must follow the changes above and precede the first run, so that the login environment comes
  // from the new home and shell.
  calvorine_machine::discovery::forget_login_env();
  struct Case {
    checks::EnvPairs additions;
    std::string expected;
  };
  // A name given twice takes its last value, and variables the additions don't name keep what the
  // profile set.
  const std::vector<Case> cases = {
      {{}, "from-login kept"},
      {{{"CALVORINE_LOGIN_PROBE", "added"}}, "added kept"},
      {{{"CALVORINE_LOGIN_PROBE", "first"}, {"CALVORINE_LOGIN_PROBE", "last"}}, "last kept"},
  };
  for (const Case& c : cases) {
    const auto outcome = job("echo \"$CALVORINE_LOGIN_PROBE $CALVORINE_LOGIN_OTHER\"", 30s, c.additions);
    EXPECT_EQ(outcome.output_tail, c.expected);
  }
  // Keeps the values of this temporary profile from reaching later tests in the same process.
  calvorine_machine::discovery::forget_login_env();
}

TEST_F(ShellRunner, TheTerminalFormRunsInATerminalAndTakesInput) {
  std::string chunks;
  const auto outcome = checks::run_shell_command_pty(
      dir_, "test -t 1 && echo on-a-terminal; echo \"$TERM $COLORTERM\"; read answer; echo \"got $answer\"", 30s, {},
      std::nullopt,
      [](int input) {
        // The answer may be written before the shell reaches its read; the terminal holds it until
        // then. The callback closes the descriptor itself.
        constexpr std::string_view kLine = "yes\n";
        EXPECT_EQ(::write(input, kLine.data(), kLine.size()), static_cast<ssize_t>(kLine.size()));
        ::close(input);
      },
      [&](std::string_view chunk) { chunks += chunk; }, {});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output_tail;
  // Searched for rather than compared whole, because a terminal can echo the typed answer and
  // change line endings.
  EXPECT_NE(outcome.output_tail.find("on-a-terminal"), std::string::npos) << outcome.output_tail;
  EXPECT_NE(outcome.output_tail.find("xterm-256color truecolor"), std::string::npos);
  EXPECT_NE(outcome.output_tail.find("got yes"), std::string::npos);
  EXPECT_NE(chunks.find("got yes"), std::string::npos);
}

TEST_F(ShellRunner, TheTerminalFormKillsAnAnswerNobodyGaveAtItsDeadline) {
  // The command ignores hang-up as well as terminate, and no input callback is given, so the read
  // can end only by the kill.
  const auto outcome = checks::run_shell_command_pty(dir_, "trap '' TERM HUP; read answer", 1s, {}, std::nullopt, {},
                                                     {}, {});
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_FALSE(outcome.exit_code.has_value());
  EXPECT_TRUE(outcome.output_tail.ends_with(
      "(killed after 1s: the command outlived its deadline \u2014 an interactive command waiting for an answer nobody "
      "gave ends this way)"))
      << outcome.output_tail;
}

TEST(CommandOutcomeJson, WritesAllFiveKeysInOrder) {
  // The exit code and the stopped flag are left at their defaults, which must appear as null and
  // false rather than be left out.
  checks::CommandOutcome o;
  o.timed_out = true;
  o.duration_ms = 12;
  o.output_tail = "t";
  EXPECT_EQ(calvorine_core::json::to_text(o),
            R"({"exitCode":null,"timedOut":true,"stopped":false,"durationMs":12,"outputTail":"t"})");
}

}  // namespace
