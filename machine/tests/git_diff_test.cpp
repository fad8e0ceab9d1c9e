// Diffs on real repositories: branch, checkout and commit diffs file by file, renames and mode
// changes, the per-file fallback, fork points that move past merged-in history, divergence,
// tracked files and line counts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "git/diff.h"
#include "git_fixture.h"
#include "json/codec.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class GitDiff : public calvorine_test::GitFixture {
 protected:
  // Binary mode keeps the bytes exactly as given, which the size and line-count tests rely on. The
  // stream is a temporary, so the file is flushed and closed before the next git command reads it.
  void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  // Logged calls start at the git subcommand, so the first word is enough to count the runs of one
  // kind.
  static std::size_t count_runs(const std::vector<Words>& calls, const std::string& first) {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const Words& c) { return !c.empty() && c[0] == first; }));
  }
};

TEST_F(GitDiff, ABranchWithoutWorkCostsOneDiffRun) {
  const auto repo = plain_repo("api");
  // The branch points at the same commit as `main`, so there is nothing to compare.
  must(repo, {"branch", "task"});
  install_shim();
  auto d = diff_branch(repo.string(), "api", "task", "main");
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_FALSE(d->has_changes);
  EXPECT_TRUE(d->files.empty());
  // The list of changed names comes first, and when it is empty the second run, for the patch
  // itself, is skipped.
  EXPECT_EQ(count_runs(git_calls(), "diff"), 1u);
  // The full text is compared, so a renamed key, a changed order or a dropped `null` field would
  // fail here.
  EXPECT_EQ(calvorine_core::json::to_text(*d),
            R"({"repo":"api","branch":"task","base":"main","hasChanges":false,"files":[],"merged":null})");
  auto missing = diff_branch(repo.string(), "api", "nope", "main");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "branch `nope` does not exist in this repo");
}

TEST_F(GitDiff, RenamesModeChangesAndTwoRunsForTheWholeBranch) {
  const auto repo = plain_repo("api");
  write(repo / "tool.sh", "echo hi\n");
  must(repo, {"add", "tool.sh"});
  // Committed on `main` before branching, so the later change of mode shows as a modification and
  // not as a new file.
  must(repo, {"commit", "--quiet", "-m", "tool"});
  must(repo, {"checkout", "--quiet", "-b", "task"});
  // A pure rename has no hunks, so its piece of the patch can be recognised only by its header
  // lines.
  must(repo, {"mv", "README.md", "GUIDE.md"});
  fs::permissions(repo / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
  must(repo, {"add", "-A"});
  must(repo, {"commit", "--quiet", "-m", "moves"});
  install_shim();
  auto d = diff_branch(repo.string(), "api", "task", "main");
  ASSERT_TRUE(d) << d.error().display();
  ASSERT_EQ(d->files.size(), 2u);
  EXPECT_EQ(d->files[0].path, "GUIDE.md");
  EXPECT_EQ(d->files[0].status, "R");
  EXPECT_NE(d->files[0].diff.find("rename to GUIDE.md"), std::string::npos) << d->files[0].diff;
  EXPECT_EQ(d->files[1].path, "tool.sh");
  EXPECT_EQ(d->files[1].status, "M");
  // A mode change alone is a header with two mode lines and no hunk. The piece also ends without a
  // newline.
  EXPECT_EQ(d->files[1].diff, "diff --git a/tool.sh b/tool.sh\nold mode 100644\nnew mode 100755");
  // One run lists the names and statuses, and one gives the whole patch, which is then split by
  // file; the number of files does not add runs.
  EXPECT_EQ(count_runs(git_calls(), "diff"), 2u);
}

TEST_F(GitDiff, PiecesThatDoNotLineUpAreDiffedFileByFile) {
  // A name-status line with no patch piece: a submodule-free way is a file whose whole-patch run
  // fails; the shim refuses that one run.
  const auto repo = plain_repo("api");
  must(repo, {"checkout", "--quiet", "-b", "task"});
  commit(repo, "one");
  commit(repo, "two");
  // The shim matches the command as it is written, so the fork point is needed as the same id that
  // `diff_branch` will pass.
  const std::string point = must(repo, {"merge-base", "main", "refs/heads/task"});
  install_shim();
  fail_when("-C " + repo.string() + " diff --no-ext-diff --no-textconv " + point + " refs/heads/task");
  auto d = diff_branch(repo.string(), "api", "task", "main");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->files.size(), 2u);
  for (const auto& f : d->files) {
    EXPECT_EQ(f.status, "A");
    // Each patch must open with its own file's header, which would catch patches attached to the
    // wrong entry.
    EXPECT_TRUE(f.diff.starts_with("diff --git a/" + f.path)) << f.diff;
  }
  EXPECT_EQ(count_runs(git_calls(), "diff"), 4u);  // names, the refused whole patch, one per file
  // Text before the first `diff --git` line is dropped, and blank lines at the end of a piece are
  // trimmed: "+1" followed by two newlines ends as "+1".
  EXPECT_EQ(split_diff_by_file("junk\ndiff --git a/x b/x\n+1\n\ndiff --git a/y b/y\n+2\n"),
            (Words{"diff --git a/x b/x\n+1", "diff --git a/y b/y\n+2"}));
}

// A file's patch up to the bound is git's own, byte for byte; one byte longer keeps git's header
// and a line giving the patch's size in place of its hunks, and the files beside it are untouched.
TEST_F(GitDiff, AFilesPatchPastTheBoundKeepsItsHeaderAndSaysItsSize) {
  const auto repo = plain_repo("api");
  // Git's own output serves as the reference, taken with the same switches that keep external diff
  // tools and text converters from changing it.
  const auto patch_of = [&](const std::string& from, const std::string& to, const std::string& path) {
    auto out = git_raw(repo.string(), {"diff", "--no-ext-diff", "--no-textconv", from, to, "--", path});
    EXPECT_TRUE(out) << out.error().display();
    return out ? *out : std::string();
  };
  // Lines of 63 letters, the last grown until the staged patch is exactly the bound; "up.txt", of
  // a name as long, is one byte longer.
  const std::string line = std::string(63, 'x') + "\n";
  // Dividing by the line length gives the number of lines so far, so the loop stops before the
  // estimate reaches the bound. If the bound were 1000, ten lines would fit: 10 * 65 + 300 is 950,
  // while eleven would give 1015.
  std::string body;
  // Each line is one byte longer in the patch ("+"); a few hundred bytes are left for the header.
  while ((body.size() / line.size() + 1) * (line.size() + 1) + 300 < kMaxFilePatchBytes) body += line;
  write(repo / "at.txt", body);
  must(repo, {"add", "at.txt"});
  auto staged = git_raw(repo.string(), {"diff", "--cached", "--no-ext-diff", "--", "at.txt"});
  ASSERT_TRUE(staged);
  // The difference computed next is unsigned, so a patch already over the bound would wrap round
  // to a huge length.
  ASSERT_LT(staged->size(), kMaxFilePatchBytes);
  // Inserted before the final newline, so the last line grows and no line is added. The hunk
  // header stays the same, and each extra letter adds exactly one byte to the patch.
  body.insert(body.size() - 1, kMaxFilePatchBytes - staged->size(), 'y');
  write(repo / "at.txt", body);
  body.insert(body.size() - 1, 1, 'z');
  write(repo / "up.txt", body);
  write(repo / "README.md", "hello\nagain\n");
  must(repo, {"add", "-A"});
  must(repo, {"commit", "--quiet", "-m", "big"});

  auto files = commit_diff(repo.string(), "HEAD");
  ASSERT_TRUE(files) << files.error().display();
  // The files come in byte order of their paths, so `README.md` sorts before the lower-case names.
  ASSERT_EQ(files->size(), 3u);
  // The pieces are stored without trailing whitespace, so the reference is trimmed the same way
  // before it is compared. Its size is checked untrimmed.
  const auto rtrimmed = [](std::string s) {
    while (!s.empty() && std::string_view(" \t\r\n\v\f").find(s.back()) != std::string_view::npos) s.pop_back();
    return s;
  };
  EXPECT_EQ((*files)[0].path, "README.md");
  EXPECT_EQ((*files)[0].diff, rtrimmed(patch_of("HEAD^", "HEAD", "README.md")));
  EXPECT_EQ((*files)[1].path, "at.txt");
  ASSERT_EQ(patch_of("HEAD^", "HEAD", "at.txt").size(), kMaxFilePatchBytes);
  // Compared inside `EXPECT_TRUE` so that a failure prints the short message and not two patches
  // as long as the bound.
  EXPECT_TRUE((*files)[1].diff == rtrimmed(patch_of("HEAD^", "HEAD", "at.txt"))) << "at the bound the patch is kept whole";
  EXPECT_EQ((*files)[2].path, "up.txt");
  const std::string past = patch_of("HEAD^", "HEAD", "up.txt");
  ASSERT_EQ(past.size(), kMaxFilePatchBytes + 1);
  EXPECT_EQ((*files)[2].status, "A");
  // The header is everything before the first hunk line. The size reported is that of git's full
  // patch, counted before any trimming.
  EXPECT_EQ((*files)[2].diff, past.substr(0, past.find("\n@@")) + "\nThis file's diff is " +
                                  std::to_string(kMaxFilePatchBytes + 1) + " bytes, more than the " +
                                  std::to_string(kMaxFilePatchBytes) + " one file's diff may show, so it is left out.");
}

TEST_F(GitDiff, TheCheckoutDiffShowsUntrackedFilesTheBranchDiffDoesNot) {
  const auto repo = plain_repo("api");
  must(repo, {"checkout", "--quiet", "-b", "task"});
  // Written but never added, so it exists only in the working tree and no commit on the branch
  // knows of it.
  write(repo / "new.txt", "fresh\n");
  auto wt = diff_worktree(repo.string(), "api", "task", "main");
  ASSERT_TRUE(wt) << wt.error().display();
  ASSERT_EQ(wt->files.size(), 1u);
  EXPECT_EQ(wt->files[0].path, "new.txt");
  EXPECT_EQ(wt->files[0].status, "A");
  EXPECT_TRUE(wt->has_changes);
  auto br = diff_branch(repo.string(), "api", "task", "main");
  ASSERT_TRUE(br);
  EXPECT_TRUE(br->files.empty());
  EXPECT_EQ(must(repo, {"status", "--porcelain"}), "?? new.txt");  // the checkout's index untouched
}

TEST_F(GitDiff, TheForkPointMovesPastMergedInWorkOfOriginsBase) {
  const auto upstream = plain_repo("upstream");
  const fs::path clone = root_ / "repos" / "api";
  must(root_, {"clone", "--quiet", upstream.string(), clone.string()});
  must(clone, {"checkout", "--quiet", "-b", "task"});
  commit(clone, "task-own");
  // Before any merge, local `main` and `origin/main` are the same commit, so the ordinary merge
  // base is the right answer.
  EXPECT_EQ(*diff_point(clone.string(), "main"), must(clone, {"merge-base", "main", "HEAD"}));
  commit(upstream, "upstream-new");
  // A fetch moves `origin/main` only; local `main` stays at the old commit, and the two bases now
  // differ.
  must(clone, {"fetch", "--quiet", "origin"});
  must(clone, {"merge", "--quiet", "--no-edit", "origin/main"});
  // Local main is behind; the merged-in upstream commit is not the task's work.
  EXPECT_EQ(*diff_point(clone.string(), "main"), must(clone, {"rev-parse", "origin/main"}));
  auto d = diff_worktree(clone.string(), "api", "task", "main");
  ASSERT_TRUE(d);
  // Measured from the old local `main`, the list would also hold the file that came in with the
  // upstream merge.
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].path, "task-own.txt");

  const std::string tree = must(clone, {"rev-parse", "HEAD^{tree}"});
  // `commit-tree` without a parent makes a new root commit. It has the same files as the task but
  // shares no history with `main`.
  const std::string lone = must(clone, {"commit-tree", tree, "-m", "unrelated"});
  must(clone, {"branch", "lone", lone});
  EXPECT_EQ(fork_point(clone.string(), "lone", "lone", "main"), "lone");  // no shared history
  auto missing = diff_point(clone.string(), "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "base branch `nowhere` does not exist in this repo, so its work cannot be compared against it");
}

TEST_F(GitDiff, CommitsRootCommitsAndUnknownIds) {
  const auto repo = plain_repo("api");
  const std::string root_id = must(repo, {"rev-list", "--max-parents=0", "HEAD"});
  auto first = commit_diff(repo.string(), root_id);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  // The entry's own patch is used as the expected one, so this line checks only the path and the
  // status.
  EXPECT_EQ((*first)[0], (FileChange{"README.md", "A", (*first)[0].diff}));
  // A root commit has no parent to compare with, so the empty tree takes that place and its files
  // show as added.
  EXPECT_EQ(*commit_diff_point(repo.string(), root_id), kEmptyTree);
  commit(repo, "second");
  auto second = commit_diff(repo.string(), "HEAD");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at(0).path, "second.txt");
  // Has the form of an abbreviated id but matches no object, so the failure is about existence and
  // not about the form.
  auto unknown = commit_diff(repo.string(), "1234567");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "commit `1234567` does not exist in this repo, so its changes cannot be shown");
}

TEST_F(GitDiff, DivergenceFilesAndLineCounts) {
  const auto repo = plain_repo("api");
  must(repo, {"checkout", "--quiet", "-b", "task"});
  for (int i = 0; i < 5; ++i) commit(repo, "c" + std::to_string(i));
  // The limit of 2 shortens only the list of ids, newest first; the count ahead is still the full
  // 5.
  auto div = divergence(repo.string(), "task", "main", 2);
  ASSERT_TRUE(div);
  EXPECT_EQ(std::get<0>(*div), 5u);
  EXPECT_EQ(std::get<1>(*div), 0u);
  EXPECT_EQ(std::get<2>(*div), (Words{must(repo, {"rev-parse", "HEAD"}), must(repo, {"rev-parse", "HEAD~1"})}));
  EXPECT_EQ(divergence(repo.string(), "nope", "main", 2), std::nullopt);
  // The five commits add one file each to the `README.md` that was already there.
  EXPECT_EQ(list_files(repo.string()).size(), 6u);
  EXPECT_TRUE(list_files((root_ / "nothing").string()).empty());

  write(repo / "two.txt", "a\nb\n");
  // The last line has no newline but still counts, so one newline here gives two lines, the same
  // as the file above.
  write(repo / "two-open.txt", "a\nb");
  write(repo / "empty.txt", "");
  must(repo, {"add", "-A"});
  must(repo, {"commit", "--quiet", "-m", "lines"});
  EXPECT_EQ(line_count_at(repo.string(), "HEAD", "two.txt"), 2u);
  EXPECT_EQ(line_count_at(repo.string(), "HEAD", "two-open.txt"), 2u);
  EXPECT_EQ(line_count_at(repo.string(), "HEAD", "empty.txt"), 0u);
  // A file that is absent gives no value, which keeps it distinct from an empty file's 0.
  EXPECT_EQ(line_count_at(repo.string(), "HEAD", "missing.txt"), std::nullopt);
}

}  // namespace
}  // namespace calvorine_machine::git
