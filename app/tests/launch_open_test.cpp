// Opening a task's worktree, a repository or a file in the person's own terminal and editor,
// through the command table, with stand-in programs on PATH that record how they were started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "launch/open_commands.h"
#include "launch/opener.h"
#include "link_commands_fixture.h"
#include "process/spawn.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace launch = calvorine_lib::launch;

// Runs the open commands against a folder of small shell scripts and reads back what those scripts
// wrote. SetUp places the scripts in bin_, and the recording ones append to one shared file that
// starts() returns as a running total for the whole test. A test makes its git repositories first
// and calls only_fakes() afterwards, because from then on a program looked up by name is found
// only in bin_. The last test also calls the link and program-name functions directly, without the
// command table.
class LaunchOpen : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    record_ = root_ / "record.txt";
    // Each stand-in writes its working directory and arguments, one line per start.
    const std::string recorder = "#!/bin/sh\necho \"$(pwd)|$*\" >> '" + record_.string() + "'\n";
    // A start in /w with the argument /w is recorded as "/w|/w", and a start with no arguments as
    // "/w|".
    fake("code", recorder);
    fake("x-terminal-emulator", recorder);
    fake("xdg-open", recorder);
    // This one exits with 3 and records nothing, so trying it never adds to starts().
    fake("cursor", "#!/bin/sh\nexit 3\n");
    // A terminal that stays open: the command must not wait for it, nor end it.
    fake("staying-term", "#!/bin/sh\necho $$ > '" + (root_ / "staying.pid").string() + "'\nexec /bin/sleep 30\n");
    // The value is copied at once, because the pointer from getenv may not survive the later
    // setenv.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  // PATH belongs to the whole process, so it is put back for the tests that follow. GoogleTest
  // runs this even after a failed ASSERT.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::ifstream pid_in(root_ / "staying.pid");
    // The script writes $$ and then execs sleep, so this pid is the sleeping process itself. Where
    // no terminal was started the file is missing, the read fails and nothing is signalled. The
    // pid > 1 test matters because kill with 0 or a negative number reaches whole process groups.
    if (pid_t pid = 0; pid_in >> pid && pid > 1) ::kill(pid, SIGKILL);
    LinkFixture::TearDown();
  }
  void fake(const std::string& name, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(bin_ / name) << body;
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  // Only the stand-ins are found, so no program of this machine is ever started.
  void only_fakes() { ::setenv("PATH", bin_.c_str(), 1); }
  // Reads the file once without waiting, and a missing file gives an empty list, meaning nothing
  // has been recorded.
  std::vector<std::string> starts() {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The text in more is placed unchanged before the closing brace, so it must start with a comma,
  // as in ,"repoPath":"/r".
  std::string ids(const std::string& pid, const std::string& tid, const std::string& more = "") {
    return R"({"projectId":)" + quote(pid) + R"(,"taskId":)" + quote(tid) + more + "}";
  }
  // Only builds the path. Tests create the folder themselves when a task should look started.
  fs::path workspace(const std::string& task_id) { return root_ / "data" / "workspaces" / task_id; }

  fs::path bin_;
  fs::path record_;
  std::string saved_path_;
};

TEST_F(LaunchOpen, TheEditorOpensTheWholeWorkspaceOrOneWorktreeAndRefusesInTheSystemsWords) {
  const std::string repo = git_repo("api");
  const std::string other = git_repo("web");
  auto v = ok("create_project", R"({"name":"Voqa","key":"VOQ","repoPaths":[)" + quote(repo) + "," + quote(other) + "]}");
  const std::string pid = text_of(v, "id");
  const std::string tid = task(pid, "Open me");
  only_fakes();

  EXPECT_EQ(refusal("open_task_in_editor", ids(pid, tid)),
            "this task has no workspace yet — Start it first to create its worktree");
  // A plain empty folder is enough to count as the worktree for api. None is made for web, which
  // the second case below needs.
  fs::create_directories(workspace(tid) / "api");
  // No preferred editor: the first fall-back editor installed opens the whole workspace.
  EXPECT_EQ(call("open_task_in_editor", ids(pid, tid)).json, quote(workspace(tid).string()));
  EXPECT_EQ(starts(), (std::vector<std::string>{workspace(tid).string() + "|" + workspace(tid).string()}));

  struct Case {
    std::string more;
    std::string refusal;
  };
  // The first path differs from the stored one only by its final slash, so paths are matched as
  // written. The second is a repository of the project, but its folder is absent from the
  // workspace.
  const Case cases[] = {
      {R"(,"repoPath":)" + quote(repo + "/"), "'" + repo + "/' is not one of this project's repos"},
      {R"(,"repoPath":)" + quote(other), "this task has no worktree for 'web'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more);
    EXPECT_EQ(refusal("open_task_in_editor", ids(pid, tid, c.more)), c.refusal);
  }
  EXPECT_EQ(call("open_task_in_editor", ids(pid, tid, R"(,"repoPath":)" + quote(repo))).json,
            quote((workspace(tid) / "api").string()));

  // A preferred editor is the only one tried.
  ASSERT_TRUE(call("set_editor_app", R"({"app":"  Cursor  "})").ok);
  EXPECT_EQ(refusal("open_task_in_editor", ids(pid, tid)),
            "could not open editor 'Cursor' — check the Preferred editor setting");
  ASSERT_TRUE(call("set_editor_app", R"({"app":""})").ok);
  fs::remove(bin_ / "code");
  // xdg-open is still on PATH, yet a workspace is not handed to it, unlike the single file in the
  // last test.
  EXPECT_EQ(refusal("open_task_in_editor", ids(pid, tid)), "no editor found — set your Preferred editor in Settings");
  EXPECT_EQ(starts().size(), 2U);  // nothing else was started
  // The id is refused as an unknown task and is not joined to the workspaces folder, where it
  // would lead to data/escape.
  EXPECT_EQ(refusal("open_task_in_editor", ids(pid, "../escape")), "task not found: ../escape");
}

TEST_F(LaunchOpen, TerminalsOpenInTheRightFolderWithoutWaitingForTheWindowToClose) {
  const std::string repo = git_repo("api");
  auto v = ok("create_project", R"({"name":"Voqa","key":"VOQ","repoPaths":[)" + quote(repo) + "]}");
  const std::string pid = text_of(v, "id");
  const std::string bare = project("Bare", "BAR");
  const std::string tid = task(pid, "Work");
  // The api folder is left out for now, so that the fall-back to the workspace itself can be seen
  // first.
  fs::create_directories(workspace(tid));
  only_fakes();

  auto repo_args = [&](const std::string& project_id, const std::string& more = "") {
    return R"({"projectId":)" + quote(project_id) + more + "}";
  };
  struct Case {
    std::string args;
    std::string refusal;
  };
  // The wording for an unknown repository differs from the editor command's, so the two messages
  // cannot be swapped.
  const Case cases[] = {
      {repo_args(bare), "this project has no repository"},
      {repo_args(pid, R"(,"repoPath":)" + quote(repo + "/")), "that repo is not part of this project"},
      {repo_args("no-such-project"), "project not found: no-such-project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(refusal("open_repo_in_terminal", c.args), c.refusal);
  }
  ASSERT_TRUE(call("open_repo_in_terminal", repo_args(pid)).ok);
  // A task whose workspace has no folder for the first repository opens the workspace itself.
  ASSERT_TRUE(call("open_in_terminal", ids(pid, tid)).ok);
  fs::create_directories(workspace(tid) / "api");
  ASSERT_TRUE(call("open_in_terminal", ids(pid, tid)).ok);
  // Nothing follows the bar: a terminal gets its folder as the working directory only, while the
  // editor also gets it as an argument.
  EXPECT_EQ(starts(), (std::vector<std::string>{repo + "|", workspace(tid).string() + "|",
                                                (workspace(tid) / "api").string() + "|"}));

  // The terminal setting is sent with a project id, whereas the editor setting is sent without
  // one.
  ASSERT_TRUE(call("set_terminal_app", R"({"projectId":)" + quote(pid) + R"(,"app":"Nope Term"})").ok);
  EXPECT_EQ(refusal("open_in_terminal", ids(pid, tid)),
            "could not open terminal 'Nope Term' — check the Preferred terminal setting");

  ASSERT_TRUE(call("set_terminal_app", R"({"projectId":)" + quote(pid) + R"(,"app":"staying-term"})").ok);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("open_in_terminal", ids(pid, tid)).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  std::ifstream pid_in(root_ / "staying.pid");
  pid_t staying = 0;
  // The pid has to be read before it is used, since kill(0, 0) asks about the test's own process
  // group and would succeed with no terminal at all.
  ASSERT_TRUE(pid_in >> staying);
  // Signal 0 sends nothing and only tells whether the process exists.
  EXPECT_EQ(::kill(staying, 0), 0) << "the terminal was ended when the command answered";
  // The person's terminal is not one of the programs the exit ends.
  (void)calvorine_core::process::end_all_children(std::chrono::milliseconds(200));
  EXPECT_EQ(::kill(staying, 0), 0) << "the terminal was ended with the program";
}

TEST_F(LaunchOpen, AFileOpensAtItsLineOnlyForAKnownEditorAndAPlainPath) {
  struct Case {
    std::string app;
    std::string file;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"Visual Studio Code.app", "/Users/ann/src/main.rs", "vscode://file/Users/ann/src/main.rs:42"},
      {" Zed Preview ", "/src/a.ts", "zed://file/src/a.ts:42"},
      {"cursor", "/src/a.ts", "cursor://file/src/a.ts:42"},
      {"Visual Studio Code - Insiders", "/a", "vscode-insiders://file/a:42"},
      {"Sublime Text", "/src/a.ts", std::nullopt},
      {"Visual Studio Code", "/src/my file.ts", std::nullopt},
      {"Visual Studio Code", "/src/a#b.ts", std::nullopt},
      {"Visual Studio Code", "/src/100%.ts", std::nullopt},
      {"Visual Studio Code", "/src/why?.ts", std::nullopt},
      {"Visual Studio Code", "/src/caf\xC3\xA9.ts", std::nullopt},
      {"Visual Studio Code", "src/a.ts", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app + " " + c.file);
    EXPECT_EQ(launch::editor_link(c.app, c.file, 42), c.link);
  }
  // Names that could read as an option or a path name no program.
  EXPECT_TRUE(launch::programs_for("-e").empty());
  EXPECT_TRUE(launch::programs_for("../bin/code").empty());
  // The order counts: the name as given comes first, then its lower-case form with a hyphen for
  // the space.
  EXPECT_EQ(launch::programs_for("My Editor"), (std::vector<std::string>{"My Editor", "my-editor"}));

  only_fakes();
  // root_ must itself be a plain path, because the link expected below is not made for a path
  // with, say, a space in it.
  const fs::path file = root_ / "src.rs";
  std::ofstream(file) << "fn main() {}\n";
  // A known editor with a line: the link goes to the desktop's opener.
  ASSERT_TRUE(launch::open_file_in_editor(file, 7, std::string("Visual Studio Code")));
  // No editor set and none of the fall-backs installed: the file's default application.
  fs::remove(bin_ / "code");
  ASSERT_TRUE(launch::open_file_in_editor(file, std::nullopt, std::nullopt));
  const auto lines = starts();
  ASSERT_EQ(lines.size(), 2U);
  // Only the end is compared, since the working directory before the bar is not what this test
  // fixes.
  EXPECT_TRUE(lines[0].ends_with("|vscode://file" + file.string() + ":7")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("|" + file.string())) << lines[1];
  fs::remove(bin_ / "xdg-open");
  // With xdg-open gone too, nothing is left to try, and the message is the one the workspace
  // command gives.
  EXPECT_EQ(launch::open_file_in_editor(file, 3, std::nullopt).error().display(),
            "no editor found — set your Preferred editor in Settings");
}

}  // namespace
}  // namespace calvorine_test
