// The editor's watch commands and the exit hold through the command table: a watched repository's
// writes reach every window as "editor://changed" under the watch's id, one watch per id, none
// after unwatching; an unavailable location watches nothing; a window's unsaved files hold an
// exit (focused, every window told) until it reports 0, closes, or the person quits anyway, and a
// restart is never held.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editor_commands/watch_commands.h"
#include "json/write.h"
#include "link_commands_fixture.h"
#include "startup/run_events.h"
#include "windows/windows.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using calvorine_lib::shell::RecordingShell;

// The watches and the unsaved counts are reached through free functions and outlive a test, so the
// fixture clears them around each one.
class EditorWatchCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // A count left by an earlier test would hold an exit that this test expects to go through.
    calvorine_lib::editor::forget_unsaved();
    repo_ = git_repo("site");
    auto v = ok("create_project", R"({"name":"Watcha","key":"WAT","repoPaths":[)" + quote(repo_) + "]}");
    pid_ = text_of(v, "id");
  }
  void TearDown() override {
    // Unwatching an id that has no watch is accepted, so this also suits the tests that never
    // start one. It comes before the base is taken down, so no watch is left reporting to an
    // application that is gone.
    calvorine_lib::editor::editor_unwatch("w1");
    calvorine_lib::editor::forget_unsaved();
    LinkFixture::TearDown();
  }
  using Kind = calvorine_lib::editor::ExitHold::Kind;
  // Asking has effects: when files hold the exit, the window is focused and the windows are told.
  // The number of calls therefore matters to tests that count events, though a Wait tells nobody.
  Kind hold() { return calvorine_lib::editor::hold_exit_for_unsaved(*app_).kind; }
  // Tries every 20 ms for up to 20 seconds, then once more, so a condition that came true during
  // the last sleep still counts. The predicate may do work itself, as the one below does.
  static bool eventually(const std::function<bool()>& pred) {
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return pred();
  }
  // The exit asked for again on the main loop, after the wait the hold asked for.
  bool asked_again() {
    return eventually([&] {
      // The test has no running main loop, so the work queued on it is run by hand on each try.
      shell_.loop.run_pending();
      return !shell_.exit_requests.empty();
    });
  }
  std::string primary() const {
    return R"({"kind":"primary","projectId":)" + quote(pid_) + R"(,"repoPath":)" + quote(repo_) + "}";
  }
  // One call made from the window `label`.
  calvorine_lib::shell::Answer call_from(const std::string& label, const std::string& name, const std::string& args) {
    auto slot = std::make_shared<calvorine_lib::shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs a;
    // The parsed value is taken without a check, so `args` must be valid JSON.
    a.value = *json::parse(args);
    calvorine_lib::shell::Invocation inv(name, std::move(a), label, slot);
    slot->dispatched(calvorine_lib::dispatch::dispatch(*app_, calvorine_lib::command_table(), std::move(inv)));
    return slot->wait().answer.value_or(calvorine_lib::shell::Answer{false, "<none>"});
  }
  std::vector<RecordingShell::Emitted> named(const std::string& event) const {
    std::vector<RecordingShell::Emitted> out;
    for (auto& e : shell_.emitted()) {
      if (e.event == event) out.push_back(e);
    }
    return out;
  }
  // The "editor://changed" payloads once `count` of them came, or what came within the bound.
  std::vector<std::string> changed(std::size_t count) const {
    std::vector<std::string> out;
    for (int i = 0; i < 250; ++i) {
      out.clear();
      for (const auto& e : named("editor://changed")) out.push_back(json::to_text(e.payload));
      if (out.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }
  // The stream closes at the end of the statement, so the text is on disk when this returns.
  void write(const std::string& rel, const std::string& text) const { std::ofstream(fs::path(repo_) / rel) << text; }

  std::string repo_;
  std::string pid_;
};

TEST_F(EditorWatchCommands, AWatchSendsTheRootsChangesUnderItsIdOnceAndNotAfterUnwatch) {
  const auto first = call("editor_watch", R"({"location":)" + primary() + R"(,"watchId":"w1"})");
  ASSERT_TRUE(first.ok) << first.json;
  // Watching answers just as opening does, so a window learns the roots from the same call.
  EXPECT_EQ(first.json, call("editor_open_location", R"({"location":)" + primary() + "}").json);
  // The same id again: the first watch ends, so one write is told once, not twice.
  ASSERT_TRUE(call("editor_watch", R"({"location":)" + primary() + R"(,"watchId":"w1"})").ok);
  write("notes.md", "one\n");
  auto seen = changed(1);
  // The first payload is indexed next, so an empty list must end the test here.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"({"watchId":"w1","root":"site","paths":["notes.md"],"git":false,"rescan":false})");
  std::this_thread::sleep_for(400ms);  // past a batch's quiet time: a second watch would have spoken
  EXPECT_EQ(changed(1).size(), 1u);
  // The label "*" records that the event went to every window and not just to the one that asked.
  EXPECT_EQ(named("editor://changed")[0].label, "*");

  EXPECT_EQ(call("editor_unwatch", R"({"watchId":"w1"})").json, "null");
  EXPECT_EQ(call("editor_unwatch", R"({"watchId":"never watched"})").json, "null");
  write("later.md", "two\n");
  std::this_thread::sleep_for(400ms);
  // Still the one event from the first write: the second file came after the watch had ended.
  EXPECT_EQ(changed(1).size(), 1u);
}

TEST_F(EditorWatchCommands, AnUnavailableLocationIsAnsweredAndBadArgumentsAreRefused) {
  const std::string tid = task(pid_, "No worktree yet");
  const std::string workspace = R"({"kind":"workspace","projectId":)" + quote(pid_) + R"(,"taskId":)" + quote(tid) + "}";
  const auto answer = call("editor_watch", R"({"location":)" + workspace + R"(,"watchId":"w1"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Nothing to watch is a normal answer with its reason, while an unknown project is refused.
  EXPECT_EQ(answer.json, R"({"status":"unavailable","reason":{"kind":"notStarted"}})");
  EXPECT_EQ(refusal("editor_watch", R"({"location":{"kind":"primary","projectId":"nope","repoPath":"/x"},"watchId":"w1"})"),
            "project not found: nope");
  // These check that the message names the missing argument, not its exact words.
  EXPECT_NE(refusal("editor_watch", R"({"location":)" + primary() + "}").find("watchId"), std::string::npos);
  EXPECT_NE(refusal("editor_unwatch", "{}").find("watchId"), std::string::npos);
}

TEST_F(EditorWatchCommands, UnsavedCountsAreKeptPerWindowAndOnlyWholeCountsAreTaken) {
  shell_.add_window("main");
  shell_.add_window("side");
  // A window that reports 0 does not enter the table.
  EXPECT_EQ(call_from("side", "editor_set_unsaved", R"({"count":0})").json, "null");
  EXPECT_TRUE(calvorine_lib::editor::unsaved_windows().empty());
  // A negative number, a fraction, a number written as text and no count at all.
  for (const char* bad : {R"({"count":-1})", R"({"count":1.5})", R"({"count":"2"})", "{}"}) {
    SCOPED_TRACE(bad);
    const auto a = call_from("side", "editor_set_unsaved", bad);
    EXPECT_FALSE(a.ok) << a.json;
    EXPECT_NE(a.json.find("count"), std::string::npos) << a.json;
  }
  // The refused reports left nothing behind.
  EXPECT_TRUE(calvorine_lib::editor::unsaved_windows().empty());
  ASSERT_EQ(call_from("side", "editor_set_unsaved", R"({"count":2})").json, "null");
  ASSERT_EQ(call_from("main", "editor_set_unsaved", R"({"count":1})").json, "null");
  // The order is not that of the reports: "side" reported first and still comes second.
  EXPECT_EQ(calvorine_lib::editor::unsaved_windows(), (std::vector<std::string>{"main", "side"}));
  ASSERT_EQ(call_from("main", "editor_set_unsaved", R"({"count":0})").json, "null");
  EXPECT_EQ(calvorine_lib::editor::unsaved_windows(), std::vector<std::string>{"side"});
}

TEST_F(EditorWatchCommands, UnsavedFilesHoldAnExitUntilReportedSavedAndTheWindowIsTold) {
  shell_.add_window("main");
  shell_.add_window("side");
  // "main" has the focus, so a later focus on "side" can come only from the held exit.
  shell_.set_focus("main");
  EXPECT_EQ(hold(), Kind::Go);
  EXPECT_TRUE(named("editor://quit-requested").empty());

  ASSERT_EQ(call_from("side", "editor_set_unsaved", R"({"count":2})").json, "null");
  // No exit code marks an ordinary exit, in contrast to a restart, which brings its own. The
  // handler answers by setting `cancelled` on this event.
  calvorine_lib::shell::RunEvent request{calvorine_lib::shell::RunEvent::Kind::ExitRequested, std::nullopt};
  calvorine_lib::handle_run_event(*app_, request);
  EXPECT_TRUE(request.cancelled);
  // The exit waits a moment, in case a window closed just before, then is asked for again.
  EXPECT_TRUE(named("editor://quit-requested").empty());
  ASSERT_TRUE(asked_again());
  calvorine_lib::shell::RunEvent again{calvorine_lib::shell::RunEvent::Kind::ExitRequested, std::nullopt};
  // The second request finds the wait over and "side" still open, so it is held for its files, and
  // now the windows are told.
  calvorine_lib::handle_run_event(*app_, again);
  EXPECT_TRUE(again.cancelled);
  EXPECT_EQ(shell_.focus_calls, std::vector<std::string>{"side"});
  const auto told = named("editor://quit-requested");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].label, "*");
  EXPECT_EQ(json::to_text(told[0].payload), R"({"windows":["side"]})");

  ASSERT_EQ(call_from("side", "editor_set_unsaved", R"({"count":0})").json, "null");
  EXPECT_EQ(hold(), Kind::Go);
  // An exit that may go sends nothing, so the count stays at one.
  EXPECT_EQ(named("editor://quit-requested").size(), 1u);
}

TEST_F(EditorWatchCommands, AGoneWindowsUnsavedFilesHoldOnlyWhileItsGraceRunsAndABackWindowKeepsThem) {
  shell_.add_window("main");
  shell_.add_window("side");
  ASSERT_EQ(call_from("side", "editor_set_unsaved", R"({"count":2})").json, "null");
  // Gone and back within the grace: its files still hold the exit once the wait is over.
  shell_.drop_window("side");
  // Taking the window from the shell and reporting it gone are separate steps; the report is what
  // starts the grace.
  calvorine_lib::editor::unsaved_window_gone("side");
  const auto first = calvorine_lib::editor::hold_exit_for_unsaved(*app_);
  EXPECT_EQ(first.kind, Kind::Wait);
  // The wait is what remains of the grace, so it can be shorter than the whole but not longer.
  EXPECT_LE(first.wait, calvorine_lib::editor::kUnsavedGrace);
  shell_.add_window("side");
  // The tries that answer Wait send no event. The first other answer ends the loop, so just one
  // event is counted below.
  ASSERT_TRUE(eventually([&] { return hold() != Kind::Wait; }));
  EXPECT_EQ(named("editor://quit-requested").size(), 1u);
  EXPECT_EQ(calvorine_lib::editor::unsaved_windows(), std::vector<std::string>{"side"});
  // Gone for good: once the grace has passed it holds nothing, and leaves the table.
  shell_.drop_window("side");
  calvorine_lib::editor::unsaved_window_gone("side");
  EXPECT_EQ(hold(), Kind::Wait);
  ASSERT_TRUE(eventually([&] { return hold() != Kind::Wait; }));
  // This tells Go from a hold, since the loop above would end on either.
  EXPECT_EQ(hold(), Kind::Go);
  EXPECT_TRUE(calvorine_lib::editor::unsaved_windows().empty());
  EXPECT_EQ(named("editor://quit-requested").size(), 1u);
  // A window dropped that reports again holds again.
  shell_.add_window("side");
  ASSERT_EQ(call_from("side", "editor_set_unsaved", R"({"count":1})").json, "null");
  // The report puts the window back into the table, and this hold sends the second event.
  ASSERT_TRUE(eventually([&] { return hold() != Kind::Wait; }));
  EXPECT_EQ(named("editor://quit-requested").size(), 2u);
}

TEST_F(EditorWatchCommands, AClosedWindowHoldsNothingAndARestartIsNeverHeld) {
  shell_.add_window("main");
  shell_.add_window("gone");
  ASSERT_EQ(call_from("gone", "editor_set_unsaved", R"({"count":3})").json, "null");
  // The window is dropped without being reported gone, so no grace runs and the exit may go at
  // once.
  shell_.drop_window("gone");
  EXPECT_EQ(hold(), Kind::Go);
  EXPECT_TRUE(calvorine_lib::editor::unsaved_windows().empty());

  // Unsaved files are there on purpose: an ordinary exit would be held now, so what lets this one
  // through is its code.
  ASSERT_EQ(call_from("main", "editor_set_unsaved", R"({"count":1})").json, "null");
  calvorine_lib::windows::reset_for_tests();
  calvorine_lib::shell::RunEvent restart{calvorine_lib::shell::RunEvent::Kind::ExitRequested,
                                         calvorine_lib::shell::kRestartExitCode};
  calvorine_lib::handle_run_event(*app_, restart);
  EXPECT_FALSE(restart.cancelled);
  EXPECT_TRUE(named("editor://quit-requested").empty());
  // Reset on both sides of the restart, so that this test neither meets nor leaves behind state
  // kept about the windows.
  calvorine_lib::windows::reset_for_tests();
}

TEST_F(EditorWatchCommands, QuitAnywayForgetsEveryWindowsUnsavedFilesAndExits) {
  shell_.add_window("main");
  shell_.add_window("side");
  ASSERT_EQ(call_from("main", "editor_set_unsaved", R"({"count":1})").json, "null");
  ASSERT_EQ(call_from("side", "editor_set_unsaved", R"({"count":4})").json, "null");
  // One window's call clears the counts of both, since the person is quitting the whole
  // application.
  EXPECT_EQ(call_from("main", "editor_quit_anyway", "{}").json, "null");
  // One request with code 0, there as soon as the call returns, without the loop being run.
  EXPECT_EQ(shell_.exit_requests, (std::vector<std::optional<std::int32_t>>{0}));
  EXPECT_TRUE(calvorine_lib::editor::unsaved_windows().empty());
  EXPECT_EQ(hold(), Kind::Go);
}

}  // namespace
}  // namespace calvorine_test
