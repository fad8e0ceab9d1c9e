// The in-app terminals on real login shells (/bin/sh) through the command table: typed commands run
// and their output reaches the events and the scrollback, the size and the working directory follow,
// a shell that exits keeps its output for a late read while a closed one forgets it, the sixteen
// kept ends, the 256 KiB cut, a character split between reads, the listing order and the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery.h"
#include "initiative_commands/branch_commands.h"
#include "link_commands_fixture.h"
#include "terminal_feed/shells.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace terminals = calvorine_lib::terminals;

// Each shell opened through `open_repo` or `open_in` is noted in `opened_`, and `TearDown` closes
// them all. Output and ends are read back from the events that the base's `shell_` recorded, not
// from the terminals themselves.
class Shells : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // A plain shell with no profile of the person's: its output is only what the test types.
    if (const char* home = std::getenv("HOME")) home_ = home;
    if (const char* shell = std::getenv("SHELL")) shell_env_ = shell;
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    // Forgotten after the two variables change, so that an environment remembered from before does
    // not reach this test's shells.
    calvorine_machine::discovery::forget_login_env();
    repo_ = git_repo("alpha");
    // The project has this one repository. `open_repo` relies on it: it sends no `repoPath`, and
    // the tests expect its shells in `repo_`.
    project_ = text_of(ok("create_project", R"({"name":"Shells","key":"SHL","repoPaths":[)" + quote(repo_) + "]}"), "id");
  }
  void TearDown() override {
    // Every shell ends before the recording shell its reader tells goes away.
    for (const auto& id : opened_) terminals::close(id);
    // All shells are closed before the first wait, so they end side by side. One that ended during
    // the test passes at once, since its exit event is still recorded.
    for (const auto& id : opened_) EXPECT_TRUE(wait_for([&] { return exit_reason(id).has_value(); })) << id;
    // The reader is still returning from its last send when the event is recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Forgotten again, so that nothing learnt from the temporary home is carried into a later
    // test.
    calvorine_machine::discovery::forget_login_env();
    restore("HOME", home_);
    restore("SHELL", shell_env_);
    // The base goes last because the waits above still read its recorded events.
    LinkFixture::TearDown();
  }
  // An empty value means the variable was not set before the test, so it is removed rather than
  // set to an empty string.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

  // The condition is tried before the clock is looked at, so one that already holds returns
  // without a sleep, and even a zero limit gives it one try. The steady clock keeps the limit free
  // of changes to the system time.
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // A shell opened in the project's repository through the command table; its id.
  std::string open_repo(const std::string& label, int rows = 24, int cols = 80) {
    // Strings go through `quote`, so labels and ids are escaped as JSON; the two sizes are written
    // as bare numbers.
    const auto handle = ok("open_repo_shell", R"({"projectId":)" + quote(project_) + R"(,"label":)" + quote(label) +
                                                  R"(,"rows":)" + std::to_string(rows) + R"(,"cols":)" +
                                                  std::to_string(cols) + "}");
    const std::string id = text_of(handle, "id");
    EXPECT_EQ(id.size(), 36u) << id;
    // Noted even when the length check above fails, since that check does not stop the function
    // and the shell may still be running.
    opened_.push_back(id);
    return id;
  }
  // A shell opened in `dir` straight through the terminals; its id.
  std::string open_in(const fs::path& dir, const std::string& label = "t") {
    auto handle = terminals::open(*app_, dir, label, 24, 80);
    // The message is built only when the check fails, so `error()` is not read from a handle that
    // holds a shell.
    EXPECT_TRUE(handle) << handle.error().display();
    // The check above records a failure but goes on, so this return keeps `handle->id` from being
    // read without a value. Callers see an empty id.
    if (!handle) return {};
    opened_.push_back(handle->id);
    return handle->id;
  }
  // The text is sent as keystrokes: a command runs only when its line ends in a newline, which
  // `quote` turns into an escape for the JSON.
  void type(const std::string& id, const std::string& text) {
    EXPECT_EQ(call("shell_input", R"({"shellId":)" + quote(id) + R"(,"data":)" + quote(text) + "}").json, "null");
  }

  // The texts of the output events of one terminal, in order.
  std::vector<std::string> outputs(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : shell_.emitted()) {
      // The recording holds the events of all shells together, so both the event's name and its
      // `shellId` must match.
      if (e.event != "shell://output" || text_of(e.payload, "shellId") != id) continue;
      out.push_back(text_of(e.payload, "data"));
    }
    return out;
  }
  // Reads may cut the output anywhere, so a text can begin in one piece and end in the next;
  // searches use the joined pieces.
  std::string output(const std::string& id) {
    std::string all;
    for (const auto& piece : outputs(id)) all += piece;
    return all;
  }
  // No value means that no exit event was recorded for this id, which the waits take as not ended
  // yet.
  std::optional<std::string> exit_reason(const std::string& id) {
    for (const auto& e : shell_.emitted()) {
      if (e.event == "shell://exit" && text_of(e.payload, "shellId") == id) return text_of(e.payload, "reason");
    }
    return std::nullopt;
  }
  bool shows(const std::string& id, const std::string& text) {
    return wait_for([&] { return output(id).find(text) != std::string::npos; });
  }
  std::string scrollback(const std::string& id) {
    auto v = json::from_text<std::string>(call("shell_scrollback", R"({"shellId":)" + quote(id) + "}").json);
    EXPECT_TRUE(v);
    return v.value_or("<not a string>");
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    // Kept in a named value for the whole loop; a range taken from a temporary's member could
    // refer to something already destroyed.
    const json::Value listed = ok("list_shells");
    for (const auto& h : listed.as_array()) ids.push_back(text_of(h, "id"));
    return ids;
  }

  std::optional<std::string> home_;
  std::optional<std::string> shell_env_;
  std::string repo_;
  std::string project_;
  std::vector<std::string> opened_;
};

TEST_F(Shells, ATypedCommandRunsAndItsOutputReachesTheEventsAndTheScrollback) {
  const std::string id = open_repo("alpha");
  ASSERT_FALSE(id.empty());
  const auto listed = ok("list_shells").as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(text_of(listed[0], "cwd"), repo_);
  EXPECT_EQ(text_of(listed[0], "label"), "alpha");

  // The sum shows only when the shell ran the line, not in the terminal's echo of it.
  type(id, "echo hi-$((6*7))\n");
  ASSERT_TRUE(shows(id, "hi-42")) << output(id);
  EXPECT_NE(scrollback(id).find("hi-42"), std::string::npos);

  // A character whose bytes come in two reads reaches the page whole, never as a replacement.
  type(id, "printf '\\342\\202'; sleep 0.3; printf '\\254<-euro\\n'\n");
  // The octal bytes 342 202 254 are E2 82 AC, the euro sign in UTF-8; the sleep parts the first
  // two from the third. The echoed command shows only the escapes, so this match must come from
  // the output.
  ASSERT_TRUE(shows(id, "\u20ac<-euro")) << output(id);
  for (const auto& piece : outputs(id)) EXPECT_EQ(piece.find("\uFFFD"), std::string::npos) << piece;
  // Each piece goes out as written, the shell's id first.
  for (const auto& e : shell_.emitted()) {
    if (e.event != "shell://output") continue;
    // The raw text is compared, not the parsed value, so key order and spacing count. Only one
    // shell is open here, so each output event carries this id.
    EXPECT_EQ(e.text, R"({"shellId":)" + quote(id) + R"(,"data":)" + quote(text_of(e.payload, "data")) + "}");
  }
}

TEST_F(Shells, TheSizeAndTheWorkingDirectoryFollowTheShell) {
  const std::string id = open_repo("alpha", 30, 100);
  type(id, "stty size\n");
  // `stty size` prints rows before columns, so 30 rows by 100 columns reads `30 100`. The echoed
  // command holds no numbers and cannot match.
  ASSERT_TRUE(shows(id, "30 100")) << output(id);
  // Zero rows is one row.
  EXPECT_EQ(call("shell_resize", R"({"shellId":)" + quote(id) + R"(,"rows":0,"cols":50})").json, "null");
  type(id, "stty size\n");
  ASSERT_TRUE(shows(id, "1 50")) << output(id);

  EXPECT_EQ(terminals::current_dir(id), repo_);
  fs::create_directories(fs::path(repo_) / "sub");
  type(id, "cd sub\n");
  // Sending the input does not wait for the shell to run it, so the directory is polled until `cd`
  // has taken effect.
  EXPECT_TRUE(wait_for([&] { return terminals::current_dir(id) == (fs::path(repo_) / "sub").string(); }))
      << terminals::current_dir(id).value_or("<none>");
  EXPECT_EQ(text_of(ok("list_shells").as_array().at(0), "cwd"), repo_) << "the handle keeps where it opened";
}

TEST_F(Shells, AShellThatExitsKeepsItsOutputWhileAClosedOneForgetsIt) {
  const std::string ended = open_repo("ends");
  const std::string closed = open_repo("closed");
  type(closed, "echo before-close\n");
  ASSERT_TRUE(shows(closed, "before-close"));

  type(ended, "echo bye-$((1+1)); exit\n");
  ASSERT_TRUE(wait_for([&] { return exit_reason(ended).has_value(); }));
  EXPECT_EQ(exit_reason(ended), "exited");
  for (const auto& e : shell_.emitted()) {
    if (e.event == "shell://exit" && text_of(e.payload, "shellId") == ended) {
      EXPECT_EQ(e.text, R"({"shellId":)" + quote(ended) + R"(,"reason":"exited"})");
    }
  }
  // Only the shell still open is listed, although the ended one's output can still be read below.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{closed});
  EXPECT_EQ(refusal("shell_input", R"({"shellId":)" + quote(ended) + R"(,"data":"ls\n"})"), "that shell has closed");
  EXPECT_NE(scrollback(ended).find("bye-2"), std::string::npos) << scrollback(ended);
  EXPECT_EQ(terminals::current_dir(ended), std::nullopt);

  EXPECT_EQ(call("close_shell", R"({"shellId":)" + quote(closed) + "}").json, "null");
  // Looked at before the exit event is waited for and once more after it, because the end of the
  // shell comes later and could otherwise put the output back.
  EXPECT_EQ(scrollback(closed), "") << "forgotten at once";
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_EQ(refusal("shell_input", R"({"shellId":)" + quote(closed) + R"(,"data":"x"})"), "that shell has closed");
  ASSERT_TRUE(wait_for([&] { return exit_reason(closed).has_value(); })) << "the end still reaches the page";
  EXPECT_EQ(scrollback(closed), "") << "a closed shell's end files nothing";
  EXPECT_EQ(call("close_shell", R"({"shellId":)" + quote(closed) + "}").json, "null") << "closing twice is no error";

  // Closing an ended shell forgets what it kept.
  EXPECT_EQ(call("close_shell", R"({"shellId":)" + quote(ended) + "}").json, "null");
  EXPECT_EQ(scrollback(ended), "");
}

// Seventeen shells are one more than the sixteen kept, so the end of the last pushes out the
// first.
TEST_F(Shells, SixteenEndedShellsKeepTheirOutputAndTheOldestGoesFirst) {
  std::vector<std::string> ids;
  for (int n = 0; n < 17; ++n) {
    const std::string id = open_in(repo_);
    ASSERT_FALSE(id.empty());
    type(id, "echo mark-$((" + std::to_string(n) + "+100)); exit\n");
    // Waiting for each end before opening the next fixes the order of the ends, and with it which
    // shell is the oldest.
    ASSERT_TRUE(wait_for([&] { return exit_reason(id).has_value(); })) << n;
    ids.push_back(id);
  }
  EXPECT_EQ(scrollback(ids[0]), "") << "the first to end is gone";
  for (int n = 1; n < 17; ++n) {
    // Shell 1 was asked for `1+100`, so it must hold `mark-101`. The echo shows only the sum as
    // typed, so a match proves that the output itself was kept.
    EXPECT_NE(scrollback(ids[n]).find("mark-" + std::to_string(n + 100)), std::string::npos) << n;
  }
}

TEST_F(Shells, TheOutputKeptIsItsLast256KiB) {
  const std::string id = open_in(repo_);
  // 300000 bytes exceed 256 KiB, which is 262144, by 37856. The letter x takes one byte, so the
  // cut cannot fall inside a character and the kept size can equal the limit exactly.
  type(id, "head -c 300000 /dev/zero | tr '\\0' x; exit\n");
  ASSERT_TRUE(wait_for([&] { return exit_reason(id).has_value(); }));
  EXPECT_GE(output(id).size(), 300000u) << "the events are not cut";
  const std::string kept = scrollback(id);
  EXPECT_EQ(kept.size(), terminals::kOutputLimit);
  // The echoed command came before all the x's, so it lies in the part that was cut.
  EXPECT_EQ(kept.find("head -c"), std::string::npos) << "the oldest output went first";
  EXPECT_NE(kept.find(std::string(4096, 'x')), std::string::npos);
}

TEST_F(Shells, TheListIsByLabelThenId) {
  // The shell labelled `b` is opened first, so a list in opening order would fail.
  const std::string b = open_in(repo_, "b");
  const std::string a1 = open_in(repo_, "a");
  const std::string a2 = open_in(repo_, "a");
  // The ids are not known beforehand, so the two shells sharing a label are put in order here by
  // comparing their ids as strings.
  const auto first_a = std::min(a1, a2);
  const auto second_a = std::max(a1, a2);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{first_a, second_a, b}));
}

TEST_F(Shells, RefusalsAreInTheProgramsWords) {
  struct Case {
    const char* command;
    std::string args;
    std::string refusal;  // empty: the answer is `answer`
    std::string answer;
  };
  const std::string p = quote(project_);
  // A task that exists but was not started has no worktree, which is what the `open_task_shell`
  // row needs to be refused.
  const std::string never_started = quote(task(project_, "Never started"));
  const Case cases[] = {
      {"shell_input", R"({"shellId":"nope","data":"ls\n"})", "that shell has closed", ""},
      {"shell_input", R"({"shellId":"nope"})",
       "invalid args `data` for command `shell_input`: command shell_input missing required key data", ""},
      {"shell_scrollback", R"({"shellId":"nope"})", "", "\"\""},
      {"shell_resize", R"({"shellId":"nope","rows":10,"cols":10})", "", "null"},
      {"close_shell", R"({"shellId":"nope"})", "", "null"},
      {"popout_shell", R"({"projectId":)" + p + R"(,"shellId":"nope"})", "that shell has closed", ""},
      {"open_repo_shell", R"({"projectId":)" + p + R"(,"repoPath":"/elsewhere","label":"x","rows":1,"cols":1})",
       "that repo is not part of this project", ""},
      {"open_task_shell", R"({"projectId":)" + p + R"(,"taskId":)" + never_started + R"(,"label":"x","rows":1,"cols":1})",
       "this task has no workspace yet \u2014 Start it first to create its worktree", ""},
      {"open_initiative_shell", R"({"projectId":)" + p + R"(,"initiativeId":"nope","label":"x","rows":1,"cols":1})",
       "no initiative has the id nope", ""},
  };
  for (const Case& c : cases) {
    const auto answer = call(c.command, c.args);
    // These rows must succeed: for an unknown id, scrollback answers an empty string, while resize
    // and close answer null. Only input and popout refuse such an id.
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer.ok) << c.command << ": " << answer.json;
      EXPECT_EQ(answer.json, c.answer) << c.command;
    } else {
      EXPECT_EQ(refusal(c.command, c.args), c.refusal) << c.command;
    }
  }
  // Sizes that are no 16-bit count are the argument's refusal.
  for (const char* rows : {"70000", "-1"}) {
    // An unsigned 16-bit count runs from 0 to 65535, so 70000 lies above it and -1 below. Zero is
    // within it and is accepted, as the resize test shows.
    const auto text = refusal("shell_resize", std::string(R"({"shellId":"nope","rows":)") + rows + R"(,"cols":1})");
    // Only the start is compared, so the wording after the argument's name is left open.
    EXPECT_EQ(text.rfind("invalid args `rows` for command `shell_resize`: ", 0), 0u) << text;
  }

  // The initiative's refusal is the workspace's own.
  const auto direct = calvorine_lib::initiative::initiative_terminal_dir(*state_, project_, "nope");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().display(), "no initiative has the id nope");

  const fs::path gone = root_ / "gone";
  // The directory was never created under `root_`. Opening it directly passes by the command
  // table, so the refusal is that of `terminals::open` itself.
  auto missing = terminals::open(*app_, gone, "x", 24, 80);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), gone.string() + " is not on this machine");
  // Checked at the end, so it covers all the refused open commands above as well as this last one.
  EXPECT_TRUE(listed_ids().empty()) << "nothing opened";
}

}  // namespace
}  // namespace calvorine_test
