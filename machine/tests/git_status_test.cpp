// Checkout status, the private intent-to-add index, and committing, discarding and snapshotting a
// checkout's work, on real repositories (submodules included).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "git/commit.h"
#include "git/runner.h"
#include "git/status.h"
#include "git_fixture.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A successful answer of "nothing to do".
template <class T>
bool nothing(const Result<std::optional<T>>& r) {
  // A failed call is not "nothing": `r` must hold a success first, and then the optional inside it
  // must be empty.
  return r && !*r;
}

// Tests build on the base fixture's `plain_repo`, `commit` and `must`, and use `write` to change a
// working tree without staging anything, so each test decides for itself what reaches the index.
class GitStatus : public calvorine_test::GitFixture {
 protected:
  // Missing parent folders are made first, then the whole file is replaced. The stream is a
  // temporary, so it is closed at the end of its statement and the text is on disk before the next
  // git run.
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // `parent` gets the submodule "lib/x" at the second of its two commits; answers (first, second).
  std::pair<std::string, std::string> with_submodule(const fs::path& parent) {
    // `plain_repo` already holds one commit, so this one makes HEAD~1 resolvable. Both ids are
    // read before the submodule is added, and the add clones the tip, so the parent records the
    // second commit.
    const auto sub = plain_repo("x-origin");
    commit(sub, "second");
    const std::string second = must(sub, {"rev-parse", "HEAD"});
    const std::string first = must(sub, {"rev-parse", "HEAD~1"});
    must(parent, {"submodule", "add", "--quiet", sub.string(), "lib/x"});
    must(parent, {"commit", "--quiet", "-m", "add lib/x"});
    return {first, second};
  }
};

TEST_F(GitStatus, AnUntrackedFileIsUncommittedDirtyAndInTheSnapshotButNotTheIndex) {
  const auto repo = plain_repo("api");
  const std::string dir = repo.string();
  EXPECT_FALSE(has_uncommitted(dir));
  // A clean checkout is a success without a value, not an error and not an empty commit.
  EXPECT_TRUE(nothing(snapshot_worktree(dir)));
  write(repo / "new.txt", "fresh\n");
  EXPECT_TRUE(has_uncommitted(dir));
  EXPECT_EQ(uncommitted_files(dir), Paths{"new.txt"});
  // The first list of a `DirtyCheckout` holds stale submodules, the second the paths with work in
  // them.
  EXPECT_EQ(dirty_checkout(dir), (DirtyCheckout{{}, {"new.txt"}}));
  auto snap = snapshot_worktree(dir);
  ASSERT_TRUE(snap && *snap) << (snap ? "nothing" : snap.error().display());
  // `**snap` goes through the result and then the optional to the commit id; "id:path" reads the
  // file out of that commit. The missing newline in "fresh" comes from `must`, which trims the
  // output.
  EXPECT_EQ(must(repo, {"show", **snap + ":new.txt"}), "fresh");
  // The snapshot must leave the checkout's own index alone: the new file is in the commit above,
  // yet here it is still unlisted and still shows as untracked.
  EXPECT_EQ(must(repo, {"ls-files"}), "README.md");
  EXPECT_EQ(must(repo, {"status", "--porcelain"}), "?? new.txt");
}

TEST_F(GitStatus, RenamesAndPathsWithSpaces) {
  const auto repo = plain_repo("api");
  const std::string dir = repo.string();
  // Committed first, so that the later write makes it a changed tracked file. The rename is staged
  // by `git mv`, so one staged and one unstaged change are read together.
  write(repo / "my file.txt", "a\n");
  must(repo, {"add", "--", "my file.txt"});
  must(repo, {"commit", "--quiet", "-m", "spaced"});
  must(repo, {"mv", "README.md", "docs.md"});
  write(repo / "my file.txt", "b\n");
  // A rename counts once, under its new name: README.md must not appear. The path with a space
  // comes back without the quotes that porcelain output puts around it.
  EXPECT_EQ(uncommitted_files(dir), (Paths{"docs.md", "my file.txt"}));
  EXPECT_EQ(dirty_checkout(dir), (DirtyCheckout{{}, {"docs.md", "my file.txt"}}));
}

// One submodule is walked through each state in turn. Every step starts by undoing the last, so a
// single difference from the recorded commit decides each answer.
TEST_F(GitStatus, SubmodulesBehindOrMissingTheirCommitAreStaleOthersDirty) {
  const auto repo = plain_repo("api");
  const std::string dir = repo.string();
  const auto [first, second] = with_submodule(repo);
  const fs::path sub = repo / "lib" / "x";
  EXPECT_EQ(dirty_checkout(dir), DirtyCheckout{});

  // The first commit is an ancestor of the recorded second one, so the submodule has nothing of
  // its own and counts as stale, not dirty.
  must(sub, {"checkout", "--quiet", first});  // behind the recorded commit
  EXPECT_EQ(dirty_checkout(dir), (DirtyCheckout{{"lib/x"}, {}}));

  must(sub, {"checkout", "--quiet", second});
  // Now the recorded commit is the ancestor, and the submodule holds a commit its parent does not
  // know. That is work, so the path moves to the second list.
  commit(sub, "third");  // ahead of it
  EXPECT_EQ(dirty_checkout(dir), (DirtyCheckout{{}, {"lib/x"}}));

  must(sub, {"checkout", "--quiet", second});
  // HEAD is at the recorded commit again; the edited file alone makes the submodule dirty.
  write(sub / "README.md", "edited inside\n");  // modified content
  EXPECT_EQ(dirty_checkout(dir), (DirtyCheckout{{}, {"lib/x"}}));
  // Without this the edit would still be there and the last step would test two differences at
  // once.
  must(sub, {"checkout", "--quiet", "--", "README.md"});

  // The index records a commit the submodule does not have at all.
  must(repo, {"update-index", "--cacheinfo", "160000,1234567890123456789012345678901234567890,lib/x"});
  // Committed without `-a`, which would stage the submodule's real HEAD again and overwrite the
  // entry just written.
  must(repo, {"commit", "--quiet", "-m", "record an unknown commit"});
  EXPECT_EQ(dirty_checkout(dir), (DirtyCheckout{{"lib/x"}, {}}));
}

TEST_F(GitStatus, AHalfFinishedRebaseIsSeenInEitherBackendAndInALinkedWorktree) {
  const auto repo = plain_repo("api");
  const std::string dir = repo.string();
  EXPECT_FALSE(rebase_in_progress(dir));
  // Two branches that change README.md differently.
  must(repo, {"checkout", "--quiet", "-b", "side"});
  // Both branches rewrite the same line, so replaying side onto main has to stop at a conflict and
  // leave the rebase open.
  write(repo / "README.md", "side\n");
  must(repo, {"commit", "--quiet", "-am", "side"});
  must(repo, {"checkout", "--quiet", "main"});
  write(repo / "README.md", "main\n");
  must(repo, {"commit", "--quiet", "-am", "main"});

  const fs::path wt = root_ / "wt";
  must(repo, {"worktree", "add", "--quiet", wt.string(), "side"});
  // The failure is the point: the conflict makes git exit with an error and keep its rebase state
  // on disk. `--merge` and `--apply` keep that state in different folders, so both are tried.
  EXPECT_FALSE(git_indexed(wt.string(), {"rebase", "--merge", "main"}));
  EXPECT_TRUE(rebase_in_progress(wt.string()));
  // Rebase state belongs to one worktree, so looking in the shared repository folder instead would
  // wrongly block the main checkout here.
  EXPECT_FALSE(rebase_in_progress(dir));  // the main checkout has no rebase of its own
  must(wt, {"rebase", "--abort"});
  EXPECT_FALSE(rebase_in_progress(wt.string()));

  // Git refuses to check out a branch that another worktree holds, so the linked one has to go
  // before side can be checked out here.
  must(repo, {"worktree", "remove", wt.string()});
  must(repo, {"checkout", "--quiet", "side"});
  EXPECT_FALSE(git_indexed(dir, {"rebase", "--apply", "main"}));
  EXPECT_TRUE(rebase_in_progress(dir));
  // Installed after the setup, so the log covers just the two refused calls below.
  install_shim();
  write(repo / "other.txt", "x\n");
  auto refused = commit_all(dir, "msg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "a rebase is half-finished in this worktree — finish or abort it before committing");
  auto refused_discard = discard_all(dir);
  ASSERT_FALSE(refused_discard);
  EXPECT_EQ(refused_discard.error().display(),
            "a rebase is half-finished in this worktree — finish or abort it before discarding");
  // The log may hold questions to git but no add, commit, reset or clean: both refusals come
  // before the checkout is touched.
  for (const auto& call : git_calls()) EXPECT_EQ(call.at(0), "rev-parse");  // nothing that changes anything
}

// A repository straight after `git init` has no index file and no commit, so the private index
// cannot start as a copy of an existing one.
TEST_F(GitStatus, APrivateIndexInARepositoryWithoutOneAndItsRemoval) {
  const fs::path repo = root_ / "fresh";
  fs::create_directories(repo);
  must(repo, {"init", "--quiet"});
  write(repo / "a.txt", "a\n");
  write(repo / "dir" / "b.txt", "b\n");
  std::string path, folder;
  {
    // The index lives as long as this block. Path and folder are copied out, because they are
    // looked for again after its destructor has run.
    auto index = IntentIndex::create(repo.string());
    ASSERT_TRUE(index);
    path = index->index_path;
    folder = fs::path(path).parent_path().string();
    EXPECT_TRUE(fs::path(folder).filename().string().starts_with("calvorine-intent-index-" + std::to_string(::getpid()) + "-"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits from the mode; what is left gives access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The third argument makes git read the private index. Both files are listed there although
    // nobody ran `git add`, the one in a subfolder included.
    EXPECT_EQ(*git_indexed(repo.string(), {"ls-files"}, path), "a.txt\ndir/b.txt");
    // A second one at the same time gets a folder of its own.
    auto other = IntentIndex::create(repo.string());
    // Both are alive at once in the same process, so the process id in the folder name cannot be
    // what tells them apart.
    ASSERT_TRUE(other);
    EXPECT_NE(other->index_path, path);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(repo / ".git" / "index"));  // the checkout's own index was never written
  // The folder was never made, so there is no repository to ask and creation answers with an
  // error.
  EXPECT_FALSE(IntentIndex::create((root_ / "not-a-repo").string()));
}

TEST_F(GitStatus, CommitAndDiscardListTwentyPathsAndCountTheRest) {
  // One count above the limit and one exactly on it: 25 files give 20 names and 5 more, 20 files
  // give 20 names and 0 more.
  for (const int count : {25, 20}) {
    const auto repo = plain_repo("api" + std::to_string(count));
    const std::string dir = repo.string();
    EXPECT_TRUE(nothing(commit_all(dir, "nothing")));
    EXPECT_TRUE(nothing(discard_all(dir)));
    const std::string before = must(repo, {"rev-parse", "HEAD"});
    // Counting from 100 keeps the names at three digits, so alphabetical order is also number
    // order and f100.txt comes first.
    for (int i = 0; i < count; ++i) write(repo / ("f" + std::to_string(100 + i) + ".txt"), "x\n");
    auto done = commit_all(dir, "work");
    ASSERT_TRUE(done && *done) << (done ? "nothing" : done.error().display());
    EXPECT_EQ((*done)->files.size(), 20u);
    EXPECT_EQ((*done)->files.front(), "f100.txt");
    EXPECT_EQ((*done)->more, static_cast<std::uint64_t>(count - 20));
    EXPECT_EQ((*done)->sha, must(repo, {"rev-parse", "HEAD"}));
    EXPECT_NE((*done)->sha, before);
    EXPECT_TRUE((*done)->sha.starts_with((*done)->short_sha));
    EXPECT_FALSE(has_uncommitted(dir));

    // f100.txt was committed above, so this is a change to a tracked file, while the files under
    // new/ are untracked. Discarding has to restore the one and delete the others.
    write(repo / "f100.txt", "changed\n");
    for (int i = 0; i < count; ++i) write(repo / "new" / ("n" + std::to_string(100 + i) + ".txt"), "y\n");
    auto gone = discard_all(dir);
    ASSERT_TRUE(gone && *gone);
    // "status --porcelain" names the untracked folder once, so the modified file and the folder.
    EXPECT_EQ((*gone)->files, (Paths{"f100.txt", "new/"}));
    // The count follows the listed entries, not the files: 25 files in new/ are one entry, so
    // nothing is left over.
    EXPECT_EQ((*gone)->more, 0u);
    EXPECT_FALSE(has_uncommitted(dir));
    EXPECT_FALSE(fs::exists(repo / "new"));
  }
}

TEST_F(GitStatus, SnapshotsAreFixedInIdentityAndDateSoSameWorkGivesTheSameCommit) {
  const auto repo = plain_repo("api");
  const std::string dir = repo.string();
  write(repo / "README.md", "edited\n");
  ::setenv("GIT_AUTHOR_NAME", "Somebody Else", 1);
  // Git would normally take the author's name from this variable, so the snapshot has to set its
  // own identity over it.
  auto one = snapshot_worktree(dir);
  auto two = snapshot_worktree(dir);
  ::unsetenv("GIT_AUTHOR_NAME");
  // Asserted after the variable is unset, because a failed ASSERT leaves the test at once and
  // would leave it set for the tests that follow.
  ASSERT_TRUE(one && *one && two && *two);
  // A commit id is a hash over tree, parent, identities, dates and message. With all of them equal
  // the two ids match, however much time lies between the calls.
  EXPECT_EQ(**one, **two);
  const std::string object = must(repo, {"cat-file", "-p", **one});
  // The leading newline ties the match to the start of a header line, and "0 +0000" is the fixed
  // date, zero seconds after the epoch in UTC.
  EXPECT_NE(object.find("\nauthor Calvorine <snapshot@calvorine.invalid> 0 +0000\n"), std::string::npos) << object;
  EXPECT_NE(object.find("\ncommitter Calvorine <snapshot@calvorine.invalid> 0 +0000\n"), std::string::npos);
  EXPECT_TRUE(object.ends_with("\n\nUncommitted edits"));
  EXPECT_EQ(must(repo, {"rev-parse", **one + "^"}), must(repo, {"rev-parse", "HEAD"}));
  // Git prints an unstaged change as " M README.md", and `must` trims the leading space. A staged
  // one would read "M  README.md" with two spaces and fail here.
  EXPECT_EQ(must(repo, {"status", "--porcelain"}), "M README.md");  // the index is untouched

  commit(repo, "more");
  auto three = snapshot_worktree(dir);
  ASSERT_TRUE(three && *three);
  // README.md is edited as before, but HEAD has moved, so the snapshot has another parent and
  // another id.
  EXPECT_NE(**three, **one);

  const fs::path empty = root_ / "empty";
  fs::create_directories(empty);
  must(empty, {"init", "--quiet"});
  // Without a first commit there is no parent for the snapshot. That is an error, not "nothing to
  // do", even though the folder is empty.
  auto none = snapshot_worktree(empty.string());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().display().starts_with("git rev-parse --verify HEAD^{commit} failed: ")) << none.error().display();
}

}  // namespace
}  // namespace calvorine_machine::git
