// The chat's command runner: where a command runs, the approved text being exactly what runs, the
// streamed and kept output, stopping, time-outs, and a chat history that cannot keep the run.
#include "chat_runs/chat_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace calvorine_test {
namespace {

namespace cc = calvorine_lib::chat_command;
namespace json = calvorine_core::json;
using calvorine_core::store::StoreError;

// Runs real shell commands in a throwaway directory tree and watches them through the two
// callbacks a run is given: one receives the events as they happen, the other the finished run to
// keep. The fixture gathers both in vectors, so a test can compare what was streamed with what was
// recorded. Its project has two repositories whose directory has the same name and one with a name
// of its own, which the tests of target lookup depend on. The callbacks hold a pointer to the
// fixture, so a run has to end before the test does.
class ChatCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/calvorine-chatcmd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "src" / "web");
    std::filesystem::create_directories(dir_ / "other" / "web");
    std::filesystem::create_directories(dir_ / "src" / "api");
    project.key = "VOQ";
    project.repo_paths = {(dir_ / "src" / "web").string(), (dir_ / "other" / "web").string(),
                          (dir_ / "src" / "api").string()};
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a leftover that cannot be removed does
    // not fail the test.
    std::filesystem::remove_all(dir_, ec);
  }
  cc::Target checkout() { return cc::Target{dir_ / "src" / "api", "api (your checkout)", true}; }
  cc::Emit collect() {
    return [this](const json::Value& v) { emitted.push_back(v); };
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& v : emitted) out.push_back(v.find("phase")->as_string());
    return out;
  }
  cc::Record keep() {
    return [this](const std::string&, const std::string&, const cc::CommandRun& run) -> std::expected<void, StoreError> {
      kept.push_back(run);
      return {};
    };
  }

  std::filesystem::path dir_;
  calvorine_machine::project::Project project;
  std::vector<json::Value> emitted;
  std::vector<cc::CommandRun> kept;
};

TEST_F(ChatCommandTest, TargetsByRepositoryAndTask) {
  const std::string web = (dir_ / "src" / "web").string();
  // The spaces around the path must be trimmed before it is compared. A full path picks one
  // repository even though two directories are called web.
  auto exact = cc::resolve_target(project, std::nullopt, " " + web + " ");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->dir, web);
  EXPECT_EQ(exact->label, "web (your checkout)");
  EXPECT_TRUE(exact->checkout);
  // With neither a task nor a repository named, the project's first repository is taken.
  EXPECT_EQ(cc::resolve_target(project, std::nullopt, std::nullopt)->dir, web);
  EXPECT_EQ(cc::resolve_target(project, std::nullopt, "api")->label, "api (your checkout)");
  // The bare name fits two repositories, so it is refused instead of settling on the first, and
  // the full paths are listed to choose from.
  EXPECT_EQ(cc::resolve_target(project, std::nullopt, "web").error().display(),
            "no repository here is called \"web\". This project's repositories are: " + project.repo_paths[0] + ", " +
                project.repo_paths[1] + ", " + project.repo_paths[2]);
  // A task never started has no worktree.
  const cc::TaskPlace never{7, dir_ / "workspaces" / "t1"};
  EXPECT_EQ(cc::resolve_target(project, never, "api").error().display(),
            "VOQ-7 has no workspace for api — nothing has been started on it yet, so there is no worktree to run a "
            "command in. Run it in the project's own checkout (omit task_id) or tell the user the task has to be "
            "started first.");
  std::filesystem::create_directories(never.workspace / "api");
  // In a git worktree ".git" is a file pointing to the real repository, not a directory. The path
  // in it leads nowhere here, so the lookup is satisfied without following it.
  std::ofstream(never.workspace / "api" / ".git") << "gitdir: elsewhere\n";
  auto in_task = cc::resolve_target(project, never, "api");
  ASSERT_TRUE(in_task);
  EXPECT_EQ(in_task->label, "VOQ-7 · api");
  EXPECT_FALSE(in_task->checkout);
  calvorine_machine::project::Project empty;
  EXPECT_EQ(cc::resolve_target(empty, std::nullopt, std::nullopt).error().display(),
            "this project has no repositories, so there is nowhere to run a command");
}

TEST_F(ChatCommandTest, TheTailKeepsTheLastBytesOnACharacterBoundary) {
  cc::OutputTail tail;
  tail.append(std::string(200'000, 'a'));
  EXPECT_EQ(tail.text.size(), cc::kKeptOutput);
  EXPECT_TRUE(tail.truncated);
  cc::OutputTail utf8;
  // The last three bytes are A9 C3 A9. The first is the second half of a character that was cut,
  // so it is dropped too and two bytes stay, one fewer than there is room for.
  utf8.append("\xC3\xA9\xC3\xA9\xC3\xA9", 3);  // three two-byte characters, room for three bytes
  EXPECT_EQ(utf8.text, "\xC3\xA9");
}

TEST_F(ChatCommandTest, RunsStreamsRecordsAndDescribes) {
  // Writes to both output streams and ends with a code other than zero, so one run shows that both
  // are captured and that the exit code is passed on.
  auto result = cc::run_with(collect(), keep(), "p", "chat-1", "run-1", "printf 'out\\n'; printf 'err\\n' >&2; exit 3",
                             checkout(), std::chrono::seconds(30));
  EXPECT_EQ(result.outcome.exit_code, 3);
  EXPECT_FALSE(result.record_error);
  // One event at the start, at least one with output, one at the end. How many pieces the output
  // arrives in depends on timing, so there is no exact count.
  ASSERT_GE(emitted.size(), 3U);
  EXPECT_EQ(phases().front(), "started");
  EXPECT_EQ(phases().back(), "finished");
  std::string streamed;
  for (const auto& v : emitted) {
    if (v.find("phase")->as_string() == "output") streamed += v.find("chunk")->as_string();
  }
  // The two lines are looked for separately because their order across the two streams is not part
  // of the check.
  EXPECT_NE(streamed.find("out\n"), std::string::npos);
  EXPECT_NE(streamed.find("err\n"), std::string::npos);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].output, streamed);
  EXPECT_EQ(*emitted.back().find("run")->find("exitCode"), json::Value(3));
  // The run must be off the list of running commands by the time the call returns.
  EXPECT_EQ(cc::running_count(), 0U);

  cc::CommandOutcome quiet;
  quiet.exit_code = 0;
  // Shown with one decimal: 1340 ms becomes 1.3s.
  quiet.duration_ms = 1340;
  const cc::Target web{"/src/web", "web (your checkout)", true};
  EXPECT_EQ(cc::describe(quiet, web),
            "Exit 0 in 1.3s, in web (your checkout).\n\nIt printed nothing.\n\nThe user watched this run in the chat "
            "as it happened and can scroll its output there, so say what it *means* rather than repeating it back.");
  // No exit code, and neither stopped nor timed out: the description needs a wording of its own
  // for this.
  cc::CommandOutcome never;
  never.duration_ms = 2500;
  never.output_tail = "x";
  EXPECT_EQ(cc::describe(never, web).rfind("The command never exited on its own (2.5s).\n\n--- output (tail) ---\nx", 0),
            0U);
}

TEST_F(ChatCommandTest, StopAndTimeOutEndTheRun) {
  // Filled in by the other thread and read after the join, so it needs no lock.
  std::optional<cc::RunResult> stopped;
  std::thread runner([&] {
    stopped = cc::run_with([](const json::Value&) {}, keep(), "p", "chat-stop", "run-stop", "sleep 30", checkout(),
                           std::chrono::seconds(60));
  });
  // A stop sent before the run is counted would find nothing to end, and the sleep would go on for
  // its full 30 seconds. The deadline keeps a run that never appears from hanging this loop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cc::running_count() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  cc::stop("some-other-run");
  cc::stop_session("chat-stop");
  runner.join();
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->outcome.stopped);
  EXPECT_LT(stopped->outcome.duration_ms, 20'000);  // ended by the stop, not by the command
  EXPECT_EQ(cc::describe(stopped->outcome, checkout()).rfind("The user stopped the command before it finished.", 0), 0U);

  // A stop sent the moment the windows hear "started" finds the run: the page offers Stop from then.
  const auto stop_on_start = [](const json::Value& v) {
    // The stop comes from inside the event callback, so the run must already be registered when
    // "started" is sent, and no lock that stopping needs may be held around the callback.
    if (const json::Value* phase = v.find("phase"); phase && phase->as_string() == "started") cc::stop_session("chat-early");
  };
  const auto early = cc::run_with(stop_on_start, keep(), "p", "chat-early", "run-early", "sleep 30", checkout(),
                                  std::chrono::seconds(60));
  EXPECT_TRUE(early.outcome.stopped);
  EXPECT_LT(early.outcome.duration_ms, 20'000);

  // The time-out ends the whole group, so a process the command started in the background goes too.
  // The shell must have written the background pid before its time-out: when a busy machine's shell
  // had not, the run says nothing of the group, and it is made again with a longer time-out.
  const auto pid_file = dir_ / "src" / "api" / "background.pid";
  std::optional<cc::RunResult> timed;
  std::chrono::seconds timeout{1};
  pid_t background = 0;
  // Tries 1, 3, 9 and 27 seconds. The break skips the multiplication, so afterwards the variable
  // still holds the time-out of the try that worked, which the duration checks below rely on.
  for (; timeout <= std::chrono::seconds(27); timeout *= 3) {
    // Without this, a pid left by an earlier try could be taken for the one of this run.
    std::filesystem::remove(pid_file);
    // The shell's wait lasts as long as the background sleep, so the time-out comes first in each
    // try. The relative file name lands in the checkout's directory, where the test reads it.
    timed = cc::run_with([](const json::Value&) {}, keep(), "p", "chat-t", "run-t",
                         "sleep 30 & echo $! > background.pid; wait", checkout(), timeout);
    std::ifstream in(pid_file);
    if (in >> background) break;
  }
  ASSERT_GT(background, 0) << "the shell never wrote the background pid before its time-out";
  EXPECT_TRUE(timed->outcome.timed_out);
  // A killed command has no exit code of its own, so the field stays empty instead of holding a
  // made-up number.
  EXPECT_FALSE(timed->outcome.exit_code);
  // The seconds are the run's own: the time-out and the group's short grace to end.
  const std::string text = cc::describe(timed->outcome, checkout());
  EXPECT_TRUE(text.starts_with("The command was still running after ")) << text;
  EXPECT_NE(text.find("s and was killed on its timeout."), std::string::npos) << text;
  EXPECT_GE(timed->outcome.duration_ms, std::chrono::milliseconds(timeout).count());
  EXPECT_LT(timed->outcome.duration_ms, std::chrono::milliseconds(timeout).count() + 20'000);
  // Killed at once; out of the process table once whoever inherited it has reaped it.
  bool gone = false;
  const auto reaped_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gone && std::chrono::steady_clock::now() < reaped_by) {
    // Signal 0 delivers nothing and just asks whether the process exists. A killed process that
    // has not been reaped still counts as existing, hence the polling; a failure other than ESRCH
    // does not count as gone.
    gone = ::kill(background, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the background sleep " << background << " outlived the run";
}

TEST_F(ChatCommandTest, TheToolRunsExactlyWhatWasApproved) {
  const calvorine_machine::mcp::TaskScope scope{"p", "chat-9", std::nullopt, calvorine_machine::mcp::SessionKind::Chat};
  // Stands in for the target lookup and ignores its arguments, so this test depends on the
  // approval alone.
  auto resolve = [&](const std::optional<std::string>&, const std::optional<std::string>&) -> calvorine_lib::commands::CmdResult<cc::Target> {
    return checkout();
  };
  std::vector<std::string> asked;
  auto deny = [&](const std::string& command, const cc::Target&) {
    asked.push_back(command);
    return false;
  };
  // The spaces around the command are there to show that it is trimmed before the user is asked:
  // the question and the run both see "echo approved".
  const json::Value args = *json::parse(R"({"command":"  echo approved  "})");
  auto refused = cc::run_command(scope, args, resolve, deny, collect(), keep());
  EXPECT_EQ(refused.error().display(),
            "the user was asked whether to run `echo approved` in api (your checkout) and did not approve it, so it did "
            "not run. Do not run it again in another shape — say what you wanted it for, and let them decide what to "
            "do next.");
  // After a refusal there is not even a "started" event, so the question has to come before
  // anything is announced.
  EXPECT_TRUE(emitted.empty());

  auto allow = [&](const std::string& command, const cc::Target&) {
    asked.push_back(command);
    return true;
  };
  // The chat history cannot keep it: a warning line, and the agent is told.
  auto failing = [](const std::string&, const std::string&, const cc::CommandRun&) -> std::expected<void, StoreError> {
    return std::unexpected(StoreError::other("disk full"));
  };
  // A failure to keep the run does not turn the call into an error: the command has already run,
  // so the agent gets its output with the warning added.
  auto ran = cc::run_command(scope, args, resolve, allow, collect(), failing);
  ASSERT_TRUE(ran) << ran.error().display();
  // The first entry comes from the refused call and the second from this one; both approvers write
  // to the same list.
  EXPECT_EQ(asked, (std::vector<std::string>{"echo approved", "echo approved"}));
  EXPECT_EQ(*emitted.front().find("command"), json::Value("echo approved"));
  EXPECT_NE(ran->find("--- output (tail) ---\napproved\n"), std::string::npos) << *ran;
  EXPECT_NE(ran->find("This run could not be kept in the chat's history (disk full)"), std::string::npos) << *ran;

  // Only spaces, so nothing is left after trimming and the call is refused with an error even
  // though this approver would agree.
  EXPECT_EQ(cc::run_command(scope, *json::parse(R"({"command":"   "})"), resolve, allow, collect(), keep())
                .error()
                .display(),
            "`command` is empty — there is nothing to run");
}

}  // namespace
}  // namespace calvorine_test
