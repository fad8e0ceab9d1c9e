/*
 * Checks how a git diff becomes a change set, from single text parsers up to whole revision pairs.
 * The parser tests feed hand-written listings, hunk headers and patch text, so each expected line
 * number or byte offset can be counted from the literal. The last three tests commit real changes
 * to a scratch repository and pass the revisions to between(), which returns the resolved base and
 * head with one entry per changed file, each holding its hunks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "impact/between.h"
#include "support.h"

namespace calvorine_index::impact {
namespace {

using calvorine_index::testing::ScratchRepo;
using Lines = std::vector<std::uint64_t>;

TEST(ChangeSetLeadIn, CommentsAttributesAndDecoratorsLeadInButInnerOnesDoNot) {
  struct Case {
    const char* line;
    bool lead_in;
  };
  // Inner forms such as "//!" and "#![" belong to the item around them, so they must not lead into
  // the one below. Blank lines are false here because hunks keep them in lists of their own. The
  // no-break space takes two bytes in UTF-8, so a check for ASCII spaces alone would miss the
  // comment behind it.
  const Case cases[] = {
      {"/// docs", true},     {"  // note", true},        {"/* block", true},   {" * more", true},
      {"#[derive(Debug)]", true}, {";; clojure", true},   {"\t@Component()", true},
      {"//! module docs", false}, {"#![allow(x)]", false}, {"#!/bin/sh", false}, {"fn f() {}", false},
      {"", false},            {"   ", false},             {"\u00a0// after a no-break space", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lead_in(c.line), c.lead_in) << c.line;
}

TEST(ChangeSetHunkHeader, CountsDefaultToOneAndBadNumbersAreRefused) {
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(parse_hunk_header("3"), (P{3, 1}));
  EXPECT_EQ(parse_hunk_header("0,0"), (P{0, 0}));
  EXPECT_EQ(parse_hunk_header("+7,2"), (P{7, 2}));
  // The long number has 23 digits while a 64-bit value holds at most 20, so overflow has to be
  // refused rather than wrapped. A plus sign or a comma counts only with digits after it.
  for (const char* bad : {"", "+", "1,", ",2", "1,x", "a", "99999999999999999999999", "1,+"}) {
    EXPECT_FALSE(parse_hunk_header(bad)) << bad;
  }
}

TEST(ChangeSetHunks, BlankAndLeadInLinesAreNumberedOnTheirSide) {
  const std::string section =
      "diff --git a/x.rs b/x.rs\n--- a/x.rs\n+++ b/x.rs\n"
      "@@ -10,2 +10,3 @@ fn around()\n-let a = 1;\n-\n+/// doc\n+  \n+let b = 2;\n"
      "@@ -3 +3 @@\n-x\n\\ No newline at end of file\n+y\n"
      "@@ -0,0 +1,5 @@\n"
      "@@ -7,2 +6,0 @@\n"
      "@@ bogus @@\n+#[test]\n";
  auto hunks = read_hunks(section);
  // Five lines start with "@@" but the bogus one opens no hunk, hence four. This stops the test
  // before the indexing below can run past the end.
  ASSERT_EQ(hunks.size(), 4u);
  EXPECT_EQ(hunks[0].blank_removed, (Lines{11}));
  EXPECT_EQ(hunks[0].lead_in_added, (Lines{10}));
  EXPECT_EQ(hunks[0].blank_added, (Lines{11}));
  EXPECT_TRUE(hunks[0].lead_in_removed.empty());
  EXPECT_EQ(hunks[1].old_lines, 1u);
  EXPECT_EQ(hunks[1].new_lines, 1u);
  EXPECT_EQ(hunks[2].old_start, 0u);
  EXPECT_EQ(hunks[2].old_lines, 0u);
  EXPECT_EQ(hunks[2].new_start, 1u);
  EXPECT_EQ(hunks[2].new_lines, 5u);
  EXPECT_EQ(hunks[3].new_lines, 0u);
  // The invalid header leaves the previous hunk current: the attribute counts from its start.
  EXPECT_EQ(hunks[3].lead_in_added, (Lines{6}));
}

TEST(ChangeSetHunks, TheNoNewlineMarkerDoesNotShiftLines) {
  // Old lines are "a" at 4 and the blank at 5; new lines are the blank at 4 and "b" at 5. Counting
  // the marker as a line would push the added blank to 5.
  auto hunks = read_hunks("@@ -4,2 +4,2 @@\n-a\n-\n\\ No newline at end of file\n+\n+b\n");
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].blank_removed, (Lines{5}));
  EXPECT_EQ(hunks[0].blank_added, (Lines{4}));
}

TEST(ChangeSetListing, RenamesAndCopiesNameTheirSourceAndTruncatedRecordsStop) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL separators, where a plain C string would end after "M". R
  // and C records carry two paths, source first, and the others one. The final "R" has no path at
  // all, so it yields no fifth entry.
  auto files = parse_name_status("M\0a.rs\0R100\0old.rs\0new.rs\0C75\0src.ts\0copy.ts\0D\0gone\0R"s);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].path, "a.rs");
  EXPECT_FALSE(files[0].old_path);
  EXPECT_EQ(files[1].status, 'R');
  EXPECT_EQ(files[1].path, "new.rs");
  EXPECT_EQ(files[1].old_path, "old.rs");
  EXPECT_EQ(files[2].old_path, "src.ts");
  // A copy leaves its source in place, so its new path counts as added, even though old_path still
  // names where it came from.
  EXPECT_EQ(change_of_status(files[2].status), Change::Added);
  EXPECT_EQ(change_of_status(files[3].status), Change::Removed);
  EXPECT_EQ(change_of_status('T'), Change::Modified);
  EXPECT_EQ(parse_name_status("R90\0only-one\0"s).size(), 0u);
}

TEST(ChangeSetPatch, SectionsStartOnlyAtLineStarts) {
  std::string patch = "junk\ndiff --git a/x b/x\n+ diff --git inside\ndiff --git a/y b/y\n@@ -1 +1 @@\n";
  auto s = split_patch(patch);
  ASSERT_EQ(s.size(), 2u);
  // "junk" and its newline fill bytes 0 to 4, so the first section begins at 5. Pairs are start
  // and end offsets, and the last section runs to the end of the patch.
  EXPECT_EQ(s[0].first, 5u);
  EXPECT_EQ(s[1].second, patch.size());
}

TEST(ChangeSetBetween, RevisionsThatNameNoCommitFailWithTheBaseFirst) {
  ScratchRepo repo;
  repo.write("a.txt", "a\n");
  std::string c = repo.commit();
  // Two of these look like git options and must be reported as unknown names instead of being
  // obeyed. The second revision is bad as well, so the message shows that the base is resolved
  // first.
  for (const std::string bad : {"missing-branch", "--output=/tmp/x", "-p"}) {
    auto set = between(repo.path(), bad, "also-missing");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().display(), "git rev-parse " + bad + ": `" + bad + "` names no commit");
  }
  auto same = between(repo.path(), c, "HEAD");
  ASSERT_TRUE(same) << same.error().display();
  EXPECT_EQ(same->base, c);
  EXPECT_EQ(same->head, c);
  EXPECT_TRUE(same->files.empty());
}

TEST(ChangeSetBetween, RenamesBinariesModesAndOddPathsComeThroughWhole) {
  ScratchRepo repo;
  std::string body;
  // Forty distinct lines give git enough common text to pair the old and new paths as renames,
  // even after edited.rs gains two lines.
  for (int i = 0; i < 40; ++i) body += "line number " + std::to_string(i) + " of the moved file\n";
  repo.write("moved.rs", body);
  std::string other;
  for (int i = 0; i < 40; ++i) other += "entry " + std::to_string(i * 7) + " of the edited file\n";
  repo.write("edited.rs", other);
  // The explicit length keeps the leading NUL, which makes git treat the file as binary and print
  // no text hunks for it.
  repo.write("blob.bin", std::string("\0\1\2\3binary", 10));
  repo.write("mode.sh", "echo\n");
  repo.write("caf\xc3\xa9 file.ts", "let a = 1;\n");
  repo.write("bad\xff" "name.ts", "let b = 1;\n");
  repo.write("new\nline.ts", "let c = 1;\n");
  std::string base = repo.commit();
  repo.git({"mv", "moved.rs", "renamed.rs"});
  repo.git({"mv", "edited.rs", "edited2.rs"});
  repo.write("edited2.rs", other + "\n// added at the end\n");
  repo.write("blob.bin", std::string("\0\1\2\4binary", 10));
  std::filesystem::permissions(std::filesystem::path(repo.path()) / "mode.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  repo.write("caf\xc3\xa9 file.ts", "let a = 2;\n");
  repo.write("bad\xff" "name.ts", "let b = 2;\n");
  repo.write("new\nline.ts", "let c = 2;\n");
  std::string head = repo.commit();

  auto set = between(repo.path(), base, head);
  ASSERT_TRUE(set) << set.error().display();
  auto find = [&](const std::string& p) -> const ChangedFile* {
    for (const auto& f : set->files) if (f.path == p) return &f;
    return nullptr;
  };
  // Each rename is one entry, not a removal plus an addition: two renames, the binary, the mode
  // change and three odd paths make seven.
  ASSERT_EQ(set->files.size(), 7u);
  const auto* renamed = find("renamed.rs");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, 'R');
  EXPECT_EQ(renamed->old_path, "moved.rs");
  EXPECT_TRUE(renamed->hunks.empty());
  const auto* edited = find("edited2.rs");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->old_path, "edited.rs");
  ASSERT_EQ(edited->hunks.size(), 1u);
  // The old body has 40 lines and ends in a newline, so the appended text puts a blank at 41 and
  // the comment at 42.
  EXPECT_EQ(edited->hunks[0].blank_added, (Lines{41}));
  EXPECT_EQ(edited->hunks[0].lead_in_added, (Lines{42}));
  ASSERT_TRUE(find("blob.bin"));
  EXPECT_TRUE(find("blob.bin")->hunks.empty());
  ASSERT_TRUE(find("mode.sh"));
  EXPECT_TRUE(find("mode.sh")->hunks.empty());
  ASSERT_TRUE(find("caf\xc3\xa9 file.ts"));
  EXPECT_EQ(find("caf\xc3\xa9 file.ts")->hunks.size(), 1u);
  // The byte ff is not valid UTF-8, so the path comes back with U+FFFD, bytes ef bf bd, in its
  // place.
  ASSERT_TRUE(find("bad\xef\xbf\xbdname.ts"));
  ASSERT_TRUE(find("new\nline.ts"));
  EXPECT_EQ(find("new\nline.ts")->hunks.size(), 1u);
}

TEST(ChangeSetBetween, TenThousandFilesStayPairedWithTheirHunks) {
  ScratchRepo repo;
  for (int i = 0; i < 10000; ++i) repo.write("d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt", "a\n");
  std::string base = repo.commit();
  for (int i = 0; i < 10000; ++i) repo.write("d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt", "a\n\nb\n");
  std::string head = repo.commit();
  auto set = between(repo.path(), base, head);
  ASSERT_TRUE(set) << set.error().display();
  ASSERT_EQ(set->files.size(), 10000u);
  // Each file got the same edit, so a section lost or given to the wrong file leaves some entry
  // without exactly one hunk. The asserts end the test at the first bad file instead of printing
  // thousands of failures.
  for (const auto& f : set->files) {
    ASSERT_EQ(f.hunks.size(), 1u) << f.path;
    ASSERT_EQ(f.hunks[0].blank_added, (Lines{2})) << f.path;
  }
}

}  // namespace
}  // namespace calvorine_index::impact
