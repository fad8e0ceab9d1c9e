// The editor's git panel on real repositories: status parsing, stage, unstage, discard, commit and
// reads at HEAD and at the base, each round trip checked against git itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "editor/git.h"
#include "git_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace ed = calvorine_machine::editor;
namespace eg = calvorine_machine::editor::git;
using calvorine_machine::editor::files::ReadOutcome;
using eg::Change;
using eg::CommitOutcome;
using eg::StatusFile;

// Each test builds its own repository under root_, calls the panel's functions on it, and compares
// the answers with git's own output, the files on disk, or a fresh status.
class EditorGitTest : public calvorine_test::GitFixture {
 protected:
  // The last field stays empty because the one function here that needs a base branch, read_base,
  // takes it as an argument.
  static ed::Root root_of(const fs::path& dir) { return ed::Root{dir.filename().string(), dir.string(), dir.string(), std::nullopt}; }
  // Parent folders come first because ofstream does not create them. The temporary stream closes
  // at the end of its statement, so the bytes are written out before the next git command looks.
  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Uses EXPECT because ASSERT returns without a value and cannot compile in a function that
  // returns one. A failed status marks the test as failed and yields an empty RootStatus.
  eg::RootStatus status_of(const fs::path& dir) {
    auto s = eg::status(root_of(dir));
    EXPECT_TRUE(s) << s.error().display();
    return s ? *s : eg::RootStatus{};
  }
};

TEST(EditorGitStatus, ParsesPorcelainRecords) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, where a plain C string would end at the first. Records
  // starting with a digit open a new literal, so "\0" followed by "1" cannot merge into one octal
  // escape.
  const std::string out =
      "# branch.oid (initial)\0# branch.head main\0# branch.upstream origin/main\0"
      "1 MM N... 100644 100644 100644 aaa bbb both ways.txt\0"
      "2 RM N... 100644 100644 100644 aaa bbb R100 new name.txt\0old name.txt\0"
      "u UU N... 100644 100644 100644 100644 a b c conflict.txt\0"
      "? dir/one.txt\0? dir/two.txt\0! ignored.log\0"
      "1 short\0"s;
  const auto s = eg::parse_status(out);
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.head, std::nullopt);
  // The first status letter describes the index and the second the working tree: "MM" lands in
  // both lists, while "RM" is a rename here and a modification below. Only the staged rename
  // carries the old path.
  const std::vector<StatusFile> staged = {{"both ways.txt", Change::Modified, std::nullopt},
                                          {"new name.txt", Change::Renamed, "old name.txt"}};
  const std::vector<StatusFile> unstaged = {{"both ways.txt", Change::Modified, std::nullopt},
                                            {"new name.txt", Change::Modified, std::nullopt}};
  EXPECT_EQ(s.staged, staged);
  EXPECT_EQ(s.unstaged, unstaged);
  // The lists above are compared whole, so an unmerged file must appear here and in neither of
  // them.
  EXPECT_EQ(s.conflicted, std::vector<std::string>{"conflict.txt"});
  // The ignored record and the truncated "1 short" leave no entry in any list and do not stop the
  // parse.
  EXPECT_EQ(s.untracked, (std::vector<std::string>{"dir/one.txt", "dir/two.txt"}));
  const auto detached = eg::parse_status("# branch.oid abc\0# branch.head (detached)\0"s);
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_EQ(detached.head, "abc");

  std::string json;
  using calvorine_core::json::write_json;
  write_json(json, s.staged);
  // origPath is left out when there is none, rather than written as null.
  EXPECT_EQ(json, R"([{"path":"both ways.txt","change":"modified"},{"path":"new name.txt","change":"renamed","origPath":"old name.txt"}])");
}

TEST_F(EditorGitTest, RunnerSaysWhichGitFailedAndKeepsPathsLiteral) {
  fs::create_directories(root_ / "loose");
  auto r = eg::run(root_ / "loose", {"status"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("git status failed: fatal: not a git repository")) << r.error().display();
  // Where run turns a non-zero exit into an error, output hands back the exit code and the error
  // text as an ordinary result.
  auto out = eg::output(root_ / "loose", {"status", "--short", "x"});
  ASSERT_TRUE(out);
  EXPECT_NE(out->exit_code, 0);
  EXPECT_FALSE(out->err.empty());

  // "*.txt" is one file's name, not a pattern over both.
  const fs::path repo = plain_repo("app");
  write(repo / "*.txt", "star");
  write(repo / "a.txt", "a");
  ASSERT_TRUE(eg::stage(root_of(repo), {"*.txt"}));
  const auto s = status_of(repo);
  // Read as a pattern, "*.txt" would match a.txt too, and two files would be staged instead of
  // one.
  EXPECT_EQ(s.staged, (std::vector<StatusFile>{{"*.txt", Change::Added, std::nullopt}}));
  EXPECT_EQ(s.untracked, std::vector<std::string>{"a.txt"});
}

TEST_F(EditorGitTest, StageUnstageDiscardRoundTrips) {
  const fs::path repo = plain_repo("app");
  const auto root = root_of(repo);
  write(repo / "README.md", "changed\n");
  write(repo / "new.txt", "new\n");
  ASSERT_TRUE(eg::stage(root, {"README.md", "new.txt"}));
  auto s = status_of(repo);
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.head, must(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(s.staged, (std::vector<StatusFile>{{"README.md", Change::Modified, std::nullopt},
                                                {"new.txt", Change::Added, std::nullopt}}));
  EXPECT_TRUE(s.unstaged.empty());

  // Unstaging touches only the index: the edit to README.md shows up as unstaged and new.txt is
  // untracked again, still on disk.
  ASSERT_TRUE(eg::unstage(root, {"README.md", "new.txt"}));
  s = status_of(repo);
  EXPECT_TRUE(s.staged.empty());
  EXPECT_EQ(s.unstaged, (std::vector<StatusFile>{{"README.md", Change::Modified, std::nullopt}}));
  EXPECT_EQ(s.untracked, std::vector<std::string>{"new.txt"});

  // Staged work survives a discard of the working tree; the untracked file is deleted.
  write(repo / "README.md", "staged\n");
  ASSERT_TRUE(eg::stage(root, {"README.md"}));
  write(repo / "README.md", "edited again\n");
  // README.md now has three versions: "hello" at HEAD, "staged" in the index, "edited again" on
  // disk. Discard restores the index version. The path that exists nowhere is passed over without
  // an error.
  ASSERT_TRUE(eg::discard(root, {"README.md", "new.txt", "never-there.txt"}));
  EXPECT_EQ(read_file(repo / "README.md"), "staged\n");
  EXPECT_FALSE(fs::exists(repo / "new.txt"));

  // An untracked folder is refused; an untracked link goes, never its target outside.
  fs::create_directories(repo / "junk");
  write(repo / "junk" / "f", "f");
  auto folder = eg::discard(root, {"junk"});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "junk is a directory, not a file");
  write(root_ / "precious.txt", "keep");
  fs::create_symlink(root_ / "precious.txt", repo / "outlink");
  // A link leading out of the repository is refused and stays in place; the one below that points
  // inside is removed.
  auto out = eg::discard(root, {"outlink"});
  ASSERT_FALSE(out);
  EXPECT_TRUE(fs::is_symlink(repo / "outlink"));
  fs::create_symlink(repo / "README.md", repo / "inlink");
  ASSERT_TRUE(eg::discard(root, {"inlink"}));
  // symlink_status looks at the link itself. A plain exists follows it, and would also say false
  // for a link left behind after its target was deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(repo / "inlink")));
  EXPECT_EQ(read_file(repo / "README.md"), "staged\n");
  EXPECT_EQ(read_file(root_ / "precious.txt"), "keep");

  // A path git does not know is git's own refusal, in the runner's words.
  auto unknown = eg::stage(root, {"no-such-file.txt"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().display().starts_with("git add --all -- no-such-file.txt failed: fatal: ")) << unknown.error().display();

  // Paths are refused before any git runs; an empty list runs none.
  install_shim();
  (void)git_calls();
  // One bad path refuses the whole list, so the acceptable "ok.txt" ahead of it does not reach git
  // either.
  auto bad = eg::stage(root, {"ok.txt", "../etc/passwd"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "\"../etc/passwd\" must be a plain path inside the root");
  ASSERT_TRUE(eg::stage(root, {}));
  ASSERT_TRUE(eg::discard(root, {}));
  EXPECT_TRUE(git_calls().empty());
  // A name that looks like an option reaches git after "--".
  write(repo / "--force", "x");
  ASSERT_TRUE(eg::stage(root, {"--force"}));
  const auto calls = git_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"add", "--all", "--", "--force"}));
}

TEST_F(EditorGitTest, UnstageBeforeTheFirstCommitAndReadsAtHead) {
  const fs::path repo = root_ / "fresh";
  fs::create_directories(repo);
  // No commit exists yet, so HEAD names the branch trunk but resolves to nothing: status has a
  // branch and no head.
  must(repo, {"init", "--quiet", "--initial-branch=trunk"});
  write(repo / "a.txt", "a\n");
  const auto root = root_of(repo);
  ASSERT_TRUE(eg::stage(root, {"a.txt"}));
  auto s = status_of(repo);
  EXPECT_EQ(s.branch, "trunk");
  EXPECT_EQ(s.head, std::nullopt);
  // Staged is not committed, so a.txt is missing at HEAD. With no commits, the absent branch
  // "main" also reads as missing instead of failing.
  EXPECT_EQ(*eg::read_head(root, "a.txt"), ReadOutcome{ReadOutcome::Missing{}});
  EXPECT_EQ(*eg::read_base(root, "main", "a.txt"), ReadOutcome{ReadOutcome::Missing{}});
  // There is no HEAD to reset the index to here, so unstaging has to drop the entry from the index
  // while keeping the file on disk.
  ASSERT_TRUE(eg::unstage(root, {"a.txt"}));
  s = status_of(repo);
  EXPECT_TRUE(s.staged.empty());
  EXPECT_EQ(s.untracked, std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(fs::exists(repo / "a.txt"));
}

TEST_F(EditorGitTest, CommitChecksInOrderThenCommits) {
  const fs::path repo = plain_repo("app");
  const auto root = root_of(repo);
  // Nothing is staged at this point either, so the answer EmptyMessage shows that the message is
  // checked before the index.
  EXPECT_EQ(*eg::commit(root, " \n\t "), CommitOutcome{CommitOutcome::EmptyMessage{}});
  EXPECT_EQ(*eg::commit(root, "nothing yet"), CommitOutcome{CommitOutcome::NothingStaged{}});

  write(repo / "README.md", "edited\n");
  ASSERT_TRUE(eg::stage(root, {"README.md"}));
  const std::string message = "\n\nEdit the readme  \n";
  auto made = eg::commit(root, message);
  ASSERT_TRUE(made) << made.error().display();
  const auto* committed = std::get_if<CommitOutcome::Committed>(&made->v);
  ASSERT_NE(committed, nullptr);
  EXPECT_EQ(committed->sha, must(repo, {"rev-parse", "HEAD"}));
  EXPECT_TRUE(committed->sha.starts_with(committed->short_sha));
  EXPECT_EQ(committed->author, "T <t@example.com>");
  // git's own clean-up of the message, from the message as written.
  EXPECT_EQ(must(repo, {"log", "-1", "--format=%s"}), "Edit the readme");
  EXPECT_TRUE(status_of(repo).staged.empty());

  // A hook that refuses: its words come back, nothing is committed.
  write(repo / "README.md", "again\n");
  ASSERT_TRUE(eg::stage(root, {"README.md"}));
  write(repo / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
  // Git skips a hook that is not executable, and the commit would then succeed. The expected text
  // below lacks the newline that echo adds.
  fs::permissions(repo / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
  const std::string before = must(repo, {"rev-parse", "HEAD"});
  EXPECT_EQ(*eg::commit(root, "try"), CommitOutcome{CommitOutcome::Rejected{"hook says no"}});
  EXPECT_EQ(must(repo, {"rev-parse", "HEAD"}), before);
}

TEST_F(EditorGitTest, CommitWithoutIdentity) {
  const fs::path repo = plain_repo("app");
  write(repo / "README.md", "edited\n");
  must(repo, {"add", "README.md"});
  // No e-mail anywhere git looks.
  std::ofstream(root_ / "home" / ".gitconfig", std::ios::trunc) << "[init]\n\tdefaultBranch = main\n";
  const char* email = ::getenv("EMAIL");
  // The value is copied because the pointer from getenv may no longer be valid after unsetenv.
  const std::optional<std::string> saved = email ? std::optional<std::string>(email) : std::nullopt;
  ::unsetenv("EMAIL");
  auto r = eg::commit(root_of(repo), "m");
  // Restored before the assertions, since a failing ASSERT leaves the function at once and later
  // tests in the process would run without EMAIL.
  if (saved) ::setenv("EMAIL", saved->c_str(), 1);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, CommitOutcome{CommitOutcome::NoIdentity{}});
}

TEST_F(EditorGitTest, ReadsAtHeadAndAtTheBase) {
  const fs::path repo = plain_repo("app");
  const auto root = root_of(repo);
  must(repo, {"checkout", "--quiet", "-b", "work"});
  write(repo / "README.md", "on work\n");
  write(repo / "src" / "lib.rs", "fn x() {}\n");
  must(repo, {"add", "-A"});
  must(repo, {"commit", "--quiet", "-m", "work"});
  // This uncommitted edit makes disk, HEAD and main all differ, so a read that took the file from
  // disk would show.
  write(repo / "README.md", "unsaved in the tree\n");

  auto head = eg::read_head(root, "README.md");
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_EQ(std::get<ReadOutcome::Text>(head->v).content, "on work\n");
  // main has not moved since work branched off, so its tip and the fork point are the same commit
  // here.
  auto base = eg::read_base(root, "main", "README.md");
  ASSERT_TRUE(base) << base.error().display();
  EXPECT_EQ(std::get<ReadOutcome::Text>(base->v).content, "hello\n");
  EXPECT_EQ(*eg::read_base(root, "main", "src/lib.rs"), ReadOutcome{ReadOutcome::Missing{}});
  // At HEAD, src is a folder and answers NotAFile, while a name absent from the commit answers
  // Missing.
  EXPECT_EQ(*eg::read_head(root, "src"), ReadOutcome{ReadOutcome::NotAFile{}});
  EXPECT_EQ(*eg::read_head(root, "nope.txt"), ReadOutcome{ReadOutcome::Missing{}});
  // Once the repository has commits, an unknown base is an error, so it cannot be mistaken for a
  // file missing at the base.
  auto no_base = eg::read_base(root, "no-such-branch", "README.md");
  ASSERT_FALSE(no_base);
  EXPECT_EQ(no_base.error().display(),
            "base branch `no-such-branch` does not exist in this repo, so its work cannot be compared against it");
  // A base that looks like an option is refused, as is a path inside .git even though that file
  // exists on disk.
  EXPECT_FALSE(eg::read_base(root, "--output=/tmp/x", "README.md"));
  EXPECT_FALSE(eg::read_head(root, ".git/config"));

  // The limit applies to blobs: exactly the limit is read, one byte more is not.
  write(repo / "big.txt", std::string(5'242'880, 'b'));
  write(repo / "bigger.txt", std::string(5'242'881, 'b'));
  must(repo, {"add", "big.txt", "bigger.txt"});
  must(repo, {"commit", "--quiet", "-m", "big"});
  EXPECT_EQ(std::get<ReadOutcome::Text>(eg::read_head(root, "big.txt")->v).size, 5'242'880u);
  // TooLarge carries the blob's actual size first, then the limit of 5 * 1024 * 1024 = 5,242,880
  // bytes.
  EXPECT_EQ(*eg::read_head(root, "bigger.txt"), (ReadOutcome{ReadOutcome::TooLarge{5'242'881, 5'242'880}}));
}

}  // namespace
