// The agents' get_diff answers: the overview with its file list and patches while they fit, one
// file found by path, repository prefix or tail, and the line counts of a unified patch.
#include <gtest/gtest.h>

#include "tool_handlers/task_diff_tool.h"

namespace {

namespace tools = calvorine_lib::mcp::tools;
using calvorine_machine::git::FileChange;
using calvorine_machine::git::MergedAt;
using calvorine_machine::git::RepoDiff;

// Builds small repository diffs by hand and checks the text rendered from them, so no git
// repository is needed. The helper fills in a fixed branch and base and derives the changed flag
// from the file list, which makes an empty list read as a repository without changes. The tests
// then take the rendering from its smallest part upwards: line counts, the overview of several
// repositories, the lookup of one file, and the shortening of one long patch. Expected texts are
// mostly compared word for word or by their beginning, so a change of wording in the renderer has
// to be made here too.
RepoDiff repo(std::string name, std::vector<FileChange> files) {
  RepoDiff d;
  d.repo = std::move(name);
  d.branch = "calvorine/7-fix";
  d.base = "main";
  d.files = std::move(files);
  d.has_changes = !d.files.empty();
  return d;
}

TEST(TaskDiffTool, LineCountsSkipFileHeadersOnly) {
  struct Case {
    std::string patch;
    std::uint64_t added;
    std::uint64_t removed;
  };
  // In the second row the two header lines begin with three signs and are left out, so one removed
  // and one added line remain. In the fourth, the line holding one space and the empty line count
  // on neither side.
  const std::vector<Case> cases{
      {"", 0, 0},
      {"--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n", 1, 1},
      {"+a\r\n+b", 2, 0},        // a carriage return and a last line without a line feed
      {"-\n+x\n \n\n", 1, 1},   // a lone minus is a removed empty line
      {"---- gone\n+++ kept\n", 0, 0},  // a removed "-- gone" begins with three minus signs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tools::diff_line_counts(c.patch), std::make_pair(c.added, c.removed)) << c.patch;
  }
}

TEST(TaskDiffTool, OverviewListsEveryRepoAndShowsPatchesOnlyWhileTheyFit) {
  const FileChange main_rs{"src/main.rs", "M", "@@ -1 +1,2 @@\n-a\n+b\n+c\n"};
  const FileChange added{"README.md", "A", "+hello\n"};
  // The second repository has no files: it still gets its own line in the overview, but no patch
  // block.
  const std::vector<RepoDiff> diffs{repo("api", {main_rs, added}), repo("web", {})};
  const std::string text = tools::render_diff_overview("task 7 \"Fix\"", diffs);
  EXPECT_EQ(text,
            "Code changes for task 7 \"Fix\".\n"
            "\nrepo `api` \u2014 branch `calvorine/7-fix` against base `main`: 2 file(s) changed, +3 -1\n"
            "  modified src/main.rs (+2 -1)\n"
            "  added README.md (+1 -0)\n"
            "\nrepo `web` \u2014 branch `calvorine/7-fix` against base `main`: no changes.\n"
            "\n--- api/src/main.rs (modified, +2 -1) ---\n@@ -1 +1,2 @@\n-a\n+b\n+c\n\n"
            "\n--- api/README.md (added, +1 -0) ---\n+hello\n\n");

  // 60,000 characters in all are shown; one more gives the note and no blocks. Counted in characters.
  std::string exact;
  // The two files together hold 120,000 bytes but 60,000 characters, so a limit counted in bytes
  // would already drop the blocks in the case meant to fit.
  for (int i = 0; i < 30000; ++i) exact += "\xC3\xA9";  // 30,000 characters of two bytes
  const std::vector<RepoDiff> at_limit{repo("api", {{"a", "M", exact}, {"b", "M", exact}})};
  EXPECT_NE(tools::render_diff_overview("t", at_limit).find("\n--- api/b (modified"), std::string::npos);
  const std::vector<RepoDiff> past{repo("api", {{"a", "M", exact}, {"b", "M", exact + "x"}})};
  const std::string cut = tools::render_diff_overview("t", past);
  EXPECT_NE(cut.find("the diff itself is 60001 characters \u2014 too much to return at once."), std::string::npos);
  // Neither file gets a block, although the first one alone would fit: the patches are shown
  // together or not at all.
  EXPECT_EQ(cut.find("\n--- api/"), std::string::npos);

  RepoDiff merged = repo("api", {added});
  merged.merged = MergedAt{"abcdef0123", "abcdef0", false};
  EXPECT_NE(tools::render_diff_overview("t", {merged}).find("already MERGED into `main`, read back out of commit abcdef0: 1 file(s)"),
            std::string::npos);
  // A search from the end that may start no later than position 0 matches just at the beginning,
  // so this is a starts-with check.
  EXPECT_EQ(tools::render_diff_overview("task \"Draft\"", {}).rfind("There is no diff to read for task \"Draft\": no repo", 0), 0U);
}

TEST(TaskDiffTool, OneFileIsFoundByPathRepoPrefixOrTail) {
  const FileChange a{"src/main.rs", "M", "+x\n"};
  const FileChange b{"lib/src/main.rs", "A", "+y\n"};
  RepoDiff second = repo("web", {b});
  second.merged = MergedAt{"1234567890", "1234567", true};
  const std::vector<RepoDiff> diffs{repo("api", {a}), second};
  struct Case {
    std::string file;
    std::string starts;
  };
  // The leading "./" and "/" are ignored. "web/lib/src/main.rs" is no stored path until the
  // repository name is taken off, and "src/main.rs" is also the tail of web's file, yet api's is
  // the one expected.
  const std::vector<Case> cases{
      {"src/main.rs", "Code changes for t, in repo `api` (branch `calvorine/7-fix` against base `main`).\n\n--- api/src/main.rs"},
      {"./src/main.rs", "Code changes for t, in repo `api`"},
      {"/src/main.rs", "Code changes for t, in repo `api`"},
      {"web/lib/src/main.rs", "Code changes for t, in repo `web` (merged into `main` as 1234567).\n\n--- web/lib/src/main.rs (added"},
      {"main.rs", "Code changes for t, in repo `api`"},  // by its tail, the first repository first
      {"lib/src/main.rs", "Code changes for t, in repo `web`"},
  };
  for (const auto& c : cases) {
    auto r = tools::render_one_file_diff("t", diffs, c.file);
    ASSERT_TRUE(r) << c.file << ": " << r.error().display();
    EXPECT_EQ(r->rfind(c.starts, 0), 0U) << c.file << "\n" << *r;
  }
  // These letters end "main.rs" but do not begin after a slash, so a tail has to consist of whole
  // path parts.
  auto miss = tools::render_one_file_diff("t", diffs, "ain.rs");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().display(),
            "`ain.rs` is not one of the files t changed. It changed: api/src/main.rs, web/lib/src/main.rs. Call "
            "`get_diff` without `file` for the whole list.");
  auto none = tools::render_one_file_diff("t", {repo("api", {})}, "./x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "There are no changed files in t, so `./x` is not in its diff.");

  std::vector<FileChange> many;
  // Files f0 to f44 are more than the error names: it stops after 40, so f39 is the last one and
  // f40 must be absent.
  for (int i = 0; i < 45; ++i) many.push_back({"f" + std::to_string(i), "M", "+\n"});
  auto listed = tools::render_one_file_diff("t", {repo("api", many)}, "zzz");
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().display().find("api/f39. Call"), std::string::npos);
  EXPECT_EQ(listed.error().display().find("api/f40"), std::string::npos);
}

TEST(TaskDiffTool, ALongPatchKeepsItsHeadAndTail) {
  // The patch is a single line without a line feed, so the cut has to work inside a line and
  // cannot wait for a line end.
  const std::string patch = std::string(50000, '+');
  const std::string block = tools::file_diff_block("api", {"big", "M", patch});
  EXPECT_NE(block.find("characters omitted from the middle of this diff"), std::string::npos);
  EXPECT_LT(block.size(), 40200U);
}

}  // namespace
