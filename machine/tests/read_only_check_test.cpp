// The read-only check of agents' tool calls over a real repository, its task worktree and another
// worktree of it: which shell commands and edits are refused, and the texts sessions are given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/read_only.h"
#include "agent/read_only_check.h"
#include "git_fixture.h"

namespace calvorine_machine::agent::read_only {
namespace {

namespace fs = std::filesystem;
using calvorine_core::json::Value;

// Builds one repository with two linked worktrees and passes command text or tool input, together
// with a working directory, to the check. No command under test is run, so a case is decided by
// the text, the directory and the layout on disk. SetUp must finish first, because every fixture
// test shares the one check made at its end. The later suites need no repository: they cover an
// empty check, the exact wording of the texts and the choice between restarting a session and
// leaving it running.
class ReadOnlyCheck : public calvorine_test::GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    ro_ = plain_repo("ro");
    w_ = root_ / "ws" / "ro";
    must(ro_, {"worktree", "add", "--quiet", "-b", "task", w_.string(), "main"});
    other_ = root_ / "elsewhere";
    // This worktree is not passed to make below, yet the table expects a commit in it to be
    // refused and a status to pass. Belonging to the repository therefore counts, not just lying
    // under a listed path.
    must(ro_, {"worktree", "add", "--quiet", "-b", "other", other_.string(), "main"});
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    check_ = ReadOnly::make({ro_.string()}, {w_.string()});
  }
  // A returned value means refusal and holds the text to show; an empty optional lets the command
  // through.
  bool refused(const std::string& command, const fs::path& cwd) {
    return bash_refusal(command, cwd, check_).has_value();
  }
  fs::path ro_, w_, other_, tmp_;
  ReadOnly check_;
};

TEST_F(ReadOnlyCheck, ShellCommandsThatWouldWriteAreRefused) {
  const std::string ro = ro_.string();
  const std::string w = w_.string();
  struct Case {
    std::string command;
    fs::path cwd;
    bool refuse;
  };
  // Rows often come in pairs that differ in one detail. `git branch feature` would create a
  // branch, while `--list feature` only filters. For `cp` only the destination matters, but `mv`
  // also removes its source, so moving a file out is refused. The first operand of `chmod` is the
  // mode, so a lone path there names no target. In `2>&1` the target is a descriptor, not a file.
  // After a bare `cd` the git commit is refused while `rm x` passes, and an unknown subcommand
  // such as `st` counts as a write.
  const Case cases[] = {
      {"cd " + ro + " && git commit -m x", tmp_, true},
      {"(cd " + ro + "; git status)", tmp_, false},
      {"git -C " + ro + " log", tmp_, false},
      {"git -C " + ro + " commit", tmp_, true},
      {"git -C " + w + " push", tmp_, true},
      {"git -C " + ro, tmp_, false},
      {"git --git-dir=" + ro + "/.git status", tmp_, false},
      {"git --git-dir=" + ro + "/.git commit", tmp_, true},
      {"git --work-tree /x add .", tmp_, true},
      {"git branch", ro_, false},
      {"git branch -a", ro_, false},
      {"git branch feature", ro_, true},
      {"git branch --list feature", ro_, false},
      {"git branch -D x", ro_, true},
      {"git tag", ro_, false},
      {"git tag -l", ro_, false},
      {"git tag release", ro_, true},
      {"git stash", ro_, true},
      {"git stash list", ro_, false},
      {"git config --get user.name", ro_, false},
      {"git config list", ro_, false},
      {"git config user.name", ro_, true},
      {"git fetch", ro_, false},
      {"git worktree list", ro_, false},
      {"git worktree add ../x", ro_, true},
      {"git st", ro_, true},
      {"git commit -m x", other_, true},
      {"git status", other_, false},
      {"git commit -m x", tmp_, false},
      {"echo x > " + ro + "/f", tmp_, true},
      {"echo x >>" + ro + "/f", tmp_, true},
      {"cmd 2> " + ro + "/log", tmp_, true},
      {"cat " + ro + "/f > " + tmp_.string() + "/out", tmp_, false},
      {"make 2>&1 | tail", ro_, false},
      {"make > build.log", ro_, true},
      {"sudo tee " + ro + "/f", tmp_, true},
      {"cp " + ro + "/a " + tmp_.string() + "/b", tmp_, false},
      {"cp " + tmp_.string() + "/b " + ro + "/a", tmp_, true},
      {"mv " + ro + "/a " + tmp_.string() + "/b", tmp_, true},
      {"chmod +x " + ro + "/f", tmp_, true},
      {"chmod " + ro + "/f", tmp_, false},
      {"sed -i s/a/b/ " + ro + "/f", tmp_, true},
      {"sed s/a/b/ " + ro + "/f", tmp_, false},
      {"perl -pi -e s/a/b/ " + ro + "/f", tmp_, false},
      {"dd if=/dev/zero of=" + ro + "/img", tmp_, true},
      {"bash -c 'git commit -m x'", ro_, true},
      {"eval git commit -m x", ro_, true},
      {"sh -c \"sh -c 'sh -c \\\"sh -c git\\\\ commit\\\"'\"", ro_, false},
      {"gh pr create", ro_, true},
      {"gh pr list", ro_, false},
      {"cd && git commit", tmp_, true},
      {"cd && rm x", tmp_, false},
      {"touch " + ro + "/new/dir/f", tmp_, true},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ carries on after a failure, so the trace is what tells which row went wrong.
    SCOPED_TRACE(c.command + " in " + c.cwd.string());
    EXPECT_EQ(refused(c.command, c.cwd), c.refuse);
  }
  EXPECT_EQ(*bash_refusal("rm " + ro + "/README.md", tmp_, check_), std::string(kRefusal));
  // Pins the length of the refusal text, so a rewording that changes its size must update this
  // number too.
  EXPECT_EQ(kRefusal.size(), 305u);
}

TEST_F(ReadOnlyCheck, LinksIntoTheRepositoryAreInside) {
  fs::create_symlink(ro_, root_ / "via");
  EXPECT_TRUE(refused("rm " + (root_ / "via" / "README.md").string(), tmp_));
  // Neither `missing` nor `f` has been created, so the link has to be resolved first and the
  // absent tail kept: the path counts as `ro/missing/f`.
  EXPECT_TRUE(check_.inside(root_ / "via" / "missing" / "f"));
}

TEST_F(ReadOnlyCheck, EditsInsideADeniedPlaceAreRefused) {
  const Value write = Value::object({{"file_path", Value((ro_ / "x").string())}});
  EXPECT_TRUE(edit_refusal("Write", write, tmp_, check_));
  // The same relative path is refused from the repository and allowed from the temporary folder,
  // as it is joined to the working directory before the comparison.
  const Value relative = Value::object({{"file_path", Value("README.md")}});
  EXPECT_TRUE(edit_refusal("Edit", relative, ro_, check_));
  EXPECT_FALSE(edit_refusal("Edit", relative, tmp_, check_));
  const Value notebook = Value::object({{"notebook_path", Value((w_ / "n.ipynb").string())}});
  EXPECT_TRUE(edit_refusal("NotebookEdit", notebook, tmp_, check_));
  // The input has only `file_path`, and this tool is judged by `notebook_path`, so there is no
  // path to refuse.
  EXPECT_FALSE(edit_refusal("NotebookEdit", write, tmp_, check_));
  // A path that is not a string is passed over rather than refused or raised as an error.
  EXPECT_FALSE(edit_refusal("Write", Value::object({{"file_path", Value(5)}}), tmp_, check_));
  EXPECT_FALSE(edit_refusal("Read", write, tmp_, check_));
  EXPECT_TRUE(is_edit_tool("MultiEdit"));
  // Tool names are matched with their case.
  EXPECT_FALSE(is_edit_tool("edit"));
}

TEST(ReadOnlyNothing, NothingReadOnlyPassesEverything) {
  ReadOnly none = ReadOnly::make({}, {});
  // Holds the bare `cd` and commit that the fixture's check refuses; with nothing read-only, even
  // that passes.
  EXPECT_FALSE(bash_refusal("cd && git commit -m x; rm -rf /", "/", none));
  EXPECT_FALSE(none.contains_repo_dir(std::nullopt));
  EXPECT_FALSE(edit_refusal("Write", Value::object({{"file_path", Value("/x")}}), "/", none));
}

TEST(ReadOnlyTexts, PromptSectionAndChangeNotice) {
  EXPECT_FALSE(prompt_section({}));
  EXPECT_EQ(*prompt_section({{"api", "/ws/api"}}),
            "## Read-only repositories\n\nThe user has marked these repositories read-only for agents:\n\n- `api` — "
            "/ws/api\n\nRead them as much as you like — open and search files, run read-only git commands — but do "
            "not change anything in them: no edits, no new files, no commits, no pushes. Calvorine refuses writes "
            "there, and nothing in them is ever merged. If the task seems to need a change in one of them, say so in "
            "a comment on the task instead.");
  // The first two lists are the state before and after. When they are equal there is no notice,
  // whatever the third list names.
  EXPECT_FALSE(change_notice({}, {}, {"api"}));
  // `api` is in the third list here too, but the sandbox paragraph is left out because the
  // repository is becoming read-only, not being released.
  EXPECT_EQ(*change_notice({}, {{"api", "/a"}}, {"api"}),
            "The user just changed which repositories are read-only for agents.\n\nNow read-only — read them, but do "
            "not change anything in them from here on: no edits, no new files, no commits, no pushes. If the task "
            "needs a change in one, say so in a comment on the task instead:\n- `api` — /a");
  EXPECT_EQ(*change_notice({{"api", "/a"}, {"web", "/b"}}, {}, {"api", "web"}),
            "The user just changed which repositories are read-only for agents.\n\nNo longer read-only — you may now "
            "edit, commit and push here as in any other repository of this task:\n- `api` — /a\n- `web` — /b\n\nThis "
            "session started under the macOS sandbox, which still refuses writes to `api`, `web` until the session "
            "is restarted. If the task needs a change there, say so in a comment on the task.");
}

TEST(ReadOnlyRestart, OnlyWhenTheSessionCannotTakeTheChangeInPlace) {
  session::SpawnedReadOnly plain;
  EXPECT_TRUE(needs_restart(plain, "/r", "/w", true, false));
  EXPECT_FALSE(needs_restart(plain, "/r", "/w", true, true));
  EXPECT_FALSE(needs_restart(plain, "/r", "/w", false, true));
  // The second list holds paths fixed when the session started. Releasing the repository needs a
  // restart if either its worktree or, as in the next case, its checkout is listed, while making
  // it read-only needs none.
  session::SpawnedReadOnly sandboxed{{}, {"/w"}, false};
  EXPECT_TRUE(needs_restart(sandboxed, "/r", "/w", false, true));
  session::SpawnedReadOnly by_checkout{{}, {"/r"}, false};
  EXPECT_TRUE(needs_restart(by_checkout, "/r", "/w", false, true));
  EXPECT_FALSE(needs_restart(sandboxed, "/r", "/w", true, true));
  // With the last field true, the first list must already agree with the wanted state: `/w` is
  // listed, so turning read-only on changes nothing, but turning it off, or on for the unlisted
  // `/other`, needs a restart.
  session::SpawnedReadOnly native{{"/w"}, {}, true};
  EXPECT_FALSE(needs_restart(native, "/r", "/w", true, true));
  EXPECT_TRUE(needs_restart(native, "/r", "/w", false, true));
  EXPECT_TRUE(needs_restart(native, "/r", "/other", true, true));
}

}  // namespace
}  // namespace calvorine_machine::agent::read_only
