// The parsers and readers change analysis stands on: one file's unified diff, incremental blame,
// the content fingerprint, and the git readers on real repositories (one commit, patch ids, blame
// at a revision, ranges).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "changes/readers.h"
#include "changes/slices.h"
#include "changes/text_scan.h"
#include "git_fixture.h"

namespace calvorine_machine::changes {
namespace {

namespace fs = std::filesystem;
using U = std::vector<std::uint32_t>;

// Hunks are written in field order: added line numbers, removed line numbers, then old start, old
// count, new start and new count.
struct HunkCase {
  const char* name;
  std::string diff;
  std::vector<ParsedHunk> hunks;
};

TEST(ChangesTextScan, NumbersOfGitsTextFitIn32BitsWithOneOptionalPlus) {
  namespace scan = calvorine_machine::changes::scan;
  // The largest 32-bit value passes and the next one is refused rather than wrapped. The whole
  // text must be the number: `12a` and a leading blank give nothing, and a single `+` needs a
  // digit after it.
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"0", 0u},         {"+7", 7u},       {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},    {"-1", std::nullopt},
      {"12a", std::nullopt}, {" 3", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(scan::parse_u32(text), want) << text;
  EXPECT_TRUE(scan::starts("@@ -1", "@@ -"));
  EXPECT_FALSE(scan::starts("@@", "@@ -"));
}

TEST(ChangesParseDiff, HunkHeadersAndLineCounting) {
  const std::vector<HunkCase> cases = {
      {"header without old count, new count zero", "@@ -3 +3,0 @@\n-gone\n", {{{}, U{3}, 3, 1, 3, 0}}},
      {"empty count makes the header invalid", "@@ -12, +12,2 @@\n+a\n", {}},
      {"lone plus is no number", "@@ -+ +1 @@\n+a\n", {}},
      {"above 32 bits", "@@ -4294967296,1 +1 @@\n+a\n", {}},
      {"leading plus accepted", "@@ -+2,1 +2,1 @@\n-x\n+y\n", {{U{2}, U{2}, 2, 1, 2, 1}}},
      {"backslash between removed and added changes nothing",
       "@@ -1,2 +1,2 @@\n ctx\n-old\n\\ No newline at end of file\n+new\n",
       {{U{2}, U{2}, 1, 2, 1, 2}}},
      {"an empty line counts as context", "@@ -1,3 +1,3 @@\n a\n\n-b\n+c\n", {{U{3}, U{3}, 1, 3, 1, 3}}},
      {"crlf endings", "@@ -1 +1,2 @@\r\n a\r\n+b\r\n", {{U{2}, {}, 1, 1, 1, 2}}},
      {"two hunks restart the counters",
       "@@ -1,1 +1,2 @@\n a\n+b\n@@ -10,2 +11,1 @@\n-c\n d\n",
       {{U{2}, {}, 1, 1, 1, 2}, {{}, U{10}, 10, 2, 11, 1}}},
      {"--- and +++ inside a hunk are lines", "@@ -1 +1 @@\n--- x\n+++ y\n", {{U{1}, U{1}, 1, 1, 1, 1}}},
  };
  for (const auto& c : cases) {
    const ParsedFile f = parse_file_diff(c.diff);
    EXPECT_EQ(f.hunks, c.hunks) << c.name;
  }
}

TEST(ChangesParseDiff, PathsOfNewBinaryAndQuotedFiles) {
  const ParsedFile added = parse_file_diff(
      "diff --git a/n.txt b/n.txt\nnew file mode 100644\nindex 0000000..e69de29\n--- /dev/null\n+++ b/n.txt\n"
      "@@ -0,0 +1 @@\n+x\n");
  EXPECT_EQ(added.old_path, std::nullopt);
  EXPECT_EQ(added.new_path, "n.txt");
  ASSERT_EQ(added.hunks.size(), 1u);
  EXPECT_EQ(added.hunks[0].added, U{1});

  // Git writes no `---` or `+++` lines for a binary file, so both paths stay empty. Callers cannot
  // take an empty old path as proof that the file is new.
  const ParsedFile binary =
      parse_file_diff("diff --git a/p.png b/p.png\nindex 1..2 100644\nBinary files a/p.png and b/p.png differ\n");
  EXPECT_TRUE(binary.hunks.empty());
  EXPECT_EQ(binary.old_path, std::nullopt);
  EXPECT_EQ(binary.new_path, std::nullopt);

  // A quoted path is not unquoted here but left unset, while the other side is still read.
  const ParsedFile quoted = parse_file_diff("--- \"a/sp ace\"\n+++ b/dir/x\n");
  EXPECT_EQ(quoted.old_path, std::nullopt);
  EXPECT_EQ(quoted.new_path, "dir/x");
}

TEST(ChangesIncrementalBlame, GroupsFillResultLinesAndGapsStopTheList) {
  const std::string out =
      "aaa 5 2 2\nauthor X\nsummary s\nfilename f.txt\n"
      "bbb 1 1 1\nprevious ccc f.txt\nfilename old.txt\n"
      "ddd 1 0 1\nfilename ignored\n"   // result line 0: no header
      "eee 1 3 0\nfilename ignored\n";  // zero lines: no header
  const auto origins = parse_incremental_blame(out);
  ASSERT_EQ(origins.size(), 3u);
  EXPECT_EQ(origins[0], (Origin{"bbb", "old.txt", 1}));
  EXPECT_EQ(origins[1], (Origin{"aaa", "f.txt", 5}));
  EXPECT_EQ(origins[2], (Origin{"aaa", "f.txt", 6}));

  // Line 2 is never covered: the list ends before it.
  const auto gap = parse_incremental_blame("aaa 1 1 1\nfilename f\naaa 3 3 1\nfilename f\n");
  ASSERT_EQ(gap.size(), 1u);
  EXPECT_EQ(gap[0].line, 1u);
}

TEST(ChangesFingerprint, BlindToPositionsAndContextSensitiveToEdits) {
  // Pins the value for no input at all: a change to the hashing or the prefix shows up here, and
  // fingerprints stored earlier would no longer match.
  EXPECT_EQ(content_fingerprint({}, {}), "v1:e3b0c44298fc1c149afbf4c8996fb924");
  const FileChange base{"a.txt", "M", "diff --git a/a.txt b/a.txt\nindex 1..2 100644\n--- a/a.txt\n+++ b/a.txt\n"
                                      "@@ -1,2 +1,2 @@\n ctx\n-old\n+new\n"};
  FileChange moved = base;
  // Different blob ids, different hunk positions and one more context line, but the same removed
  // and added text: the fingerprint must stay equal.
  moved.diff = "diff --git a/a.txt b/a.txt\nindex 3..4 100644\n--- a/a.txt\n+++ b/a.txt\n@@ -40,2 +41,3 @@\n ctx\n more\n-old\n+new\n";
  FileChange edited = base;
  // The last character is the newline after `+new`, so the added line becomes `newX`.
  edited.diff.back() = 'X';
  FileChange renamed = base;
  renamed.path = "b.txt";
  const std::string fp = content_fingerprint({base}, {});
  // Three characters of `v1:` and 32 of digest.
  EXPECT_EQ(fp.size(), 35u);
  EXPECT_EQ(content_fingerprint({moved}, {}), fp);
  EXPECT_NE(content_fingerprint({edited}, {}), fp);
  EXPECT_NE(content_fingerprint({renamed}, {}), fp);
  const SliceHunk all{"a.txt", 1, 2, 1, 2, 1, 1, {}};
  SliceHunk lost = all;
  // The two slices differ in `surviving` alone, so this count has to enter the fingerprint.
  // Passing a slice at all also differs from passing none.
  lost.surviving = 0;
  EXPECT_NE(content_fingerprint({base}, {all}), content_fingerprint({base}, {lost}));
  EXPECT_NE(content_fingerprint({base}, {all}), fp);
}

class ChangesReaders : public calvorine_test::GitFixture {};

TEST_F(ChangesReaders, OneCommitAsTheViewShowsIt) {
  const auto repo = plain_repo("api");
  // The second `-m` is blank, so the body must be read as empty. The commit has no changes, hence
  // `--allow-empty`, and it puts the fixture's first commit at `HEAD~1`.
  must(repo, {"commit", "--quiet", "--allow-empty", "-m", "subject line", "-m", "\n\n"});
  const std::string root = must(repo, {"rev-parse", "HEAD~1"});
  auto first = commit_in(repo.string(), root);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->repo, "api");
  EXPECT_EQ(first->sha, root);
  EXPECT_TRUE(first->parents.empty());
  EXPECT_EQ(first->author, "T <t@example.com>");
  EXPECT_EQ(first->subject, "first");
  // A root commit has no parent to compare with, yet its files must still be listed.
  ASSERT_EQ(first->files.size(), 1u);
  EXPECT_EQ(first->files[0].path, "README.md");

  // The repository is found by its directory name, so the missing `/nowhere/web` is passed over
  // without being opened as `api`.
  auto second = changes::commit({"/nowhere/web", repo.string()}, "api", "HEAD");
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->parents, std::vector<std::string>{root});
  EXPECT_EQ(second->body, "");
  EXPECT_EQ(second->subject, "subject line");

  EXPECT_EQ(changes::commit({repo.string()}, "web", "HEAD").error().display(), "this project has no repository named `web`");
  EXPECT_EQ(commit_in(repo.string(), "nope").error().display(), "commit `nope` does not exist in this repo");
  // An option-like revision never reaches git (it would write the file).
  const fs::path written = root_ / "written";
  EXPECT_EQ(commit_in(repo.string(), "--output=" + written.string()).error().display(),
            "commit `--output=" + written.string() + "` does not exist in this repo");
  EXPECT_FALSE(fs::exists(written));
}

TEST_F(ChangesReaders, RawRunsRangesPatchIdsAndBlame) {
  const auto repo = plain_repo("api");
  const std::string root = must(repo, {"rev-parse", "HEAD"});
  // The output comes back untouched, final newline included, whereas `must` returns it without
  // one. A failing git run gives no value instead of empty text.
  EXPECT_EQ(raw_git(repo.string(), {"rev-parse", "HEAD"}), root + "\n");
  EXPECT_EQ(raw_git(repo.string(), {"rev-parse", "--verify", "--quiet", "nope"}), std::nullopt);
  EXPECT_EQ(range(repo.string(), "main", "HEAD"), "main..HEAD");
  // When the base does not resolve, the range shrinks to the tip alone, which means its whole
  // history.
  EXPECT_EQ(range(repo.string(), "missing", "HEAD"), "HEAD");
  EXPECT_EQ(patch_id(repo.string(), root), std::nullopt);  // no parent

  must(repo, {"checkout", "--quiet", "-b", "one"});
  std::ofstream(repo / "README.md") << "hello\nmore\n";
  must(repo, {"commit", "--quiet", "-am", "one"});
  // Branch `two` starts from `main` again and commits `other.txt` before making the README change
  // of `one`. The same edit thus sits on different parents, and the ids of the two tips must
  // agree.
  must(repo, {"checkout", "--quiet", "-b", "two", "main"});
  std::ofstream(repo / "other.txt") << "x\n";
  // `commit -am` picks up tracked files alone, so the new file needs its own `add`.
  must(repo, {"add", "other.txt"});
  must(repo, {"commit", "--quiet", "-m", "unrelated"});
  std::ofstream(repo / "README.md") << "hello\nmore\n";
  must(repo, {"commit", "--quiet", "-am", "same change, other base"});
  const auto a = patch_id(repo.string(), "one");
  const auto b = patch_id(repo.string(), "two");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_NE(patch_id(repo.string(), "two~1"), a);
  must(repo, {"commit", "--quiet", "--allow-empty", "-m", "empty"});
  // A commit without a diff has no id, like the root above; otherwise all empty commits would look
  // like the same change.
  EXPECT_EQ(patch_id(repo.string(), "HEAD"), std::nullopt);

  EXPECT_EQ(changed_paths(repo.string(), "main", "two"), (std::set<std::string>{"README.md", "other.txt"}));
  const std::string one = must(repo, {"rev-parse", "one"});
  // With `since` equal to the blamed revision, `one` is the boundary, so even the older line
  // `hello` is given to it.
  const auto same = blame_at(repo.string(), one, one, "README.md");
  EXPECT_EQ(same, (std::vector<Origin>{{one, "README.md", 1}, {one, "README.md", 2}}));
  EXPECT_TRUE(blame_at(repo.string(), one, one, "absent.txt").empty());
  // Lines older than `since` are given its commit (the boundary).
  const auto since_root = blame_at(repo.string(), root, one, "README.md");
  EXPECT_EQ(since_root, (std::vector<Origin>{{root, "README.md", 1}, {one, "README.md", 2}}));
  EXPECT_EQ(rev_list(repo.string(), {"main..one"}), std::vector<std::string>{one});
  // A range that does not resolve yields an empty list, the same answer as a range without
  // commits.
  EXPECT_TRUE(rev_list(repo.string(), {"nope..one"}).empty());

  // A reader's batch of blames gives what one blame at a time gives: the files at the fork counted
  // in one read, the rest blamed back to the fork (or through all history when it does not resolve).
  for (const std::string& fork : {root, std::string("missing")}) {
    SCOPED_TRACE(fork);
    Reader reader(repo.string(), root, fork, one);
    // The jobs mix the fork with the tip and a present file with an absent one, so both ways of
    // reading meet a file that is not there.
    const std::vector<std::pair<std::string, std::string>> jobs{
        {fork, "README.md"}, {fork, "absent.txt"}, {one, "README.md"}, {one, "absent.txt"}};
    reader.prefetch(jobs, [](std::uint64_t, std::uint64_t) {});
    // Absent files count as done too: all four jobs are counted, not just those that gave lines.
    EXPECT_EQ(reader.blamed(), jobs.size());
    for (const auto& [at, file] : jobs) {
      EXPECT_EQ(reader.blame(at, file), blame_at(repo.string(), fork, at, file)) << at << " " << file;
    }
  }
}

}  // namespace
}  // namespace calvorine_machine::changes
