// The mechanical part of a change: the header and hunk parsers, range subtraction, the rename
// listing, collecting and pairing moved runs, and the whole reading on real repositories (renames,
// moved and re-indented blocks, white-space-only files, refused revisions, the JSON form).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "git_fixture.h"
#include "json/codec.h"
#include "mechanical/facts.h"

namespace calvorine_machine::mechanical {
namespace {

namespace fs = std::filesystem;
using R = std::vector<LineRange>;

// At most one leading `a/` or `b/` is dropped, so `c/x` and `x` come back whole and `a/` leaves an
// empty path. `/dev/null` gives no path at all, which callers must keep apart from the empty one.
// A trailing tab goes, and so do the quotes around a quoted path, but the octal escapes inside
// stay as text: `"b/caf\303\251.txt"` becomes `caf\303\251.txt` with its backslashes.
TEST(MechanicalParsers, HeaderPaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a/src/x.rs", "src/x.rs"},
      {"b/src/x.rs", "src/x.rs"},
      {"/dev/null", std::nullopt},
      {"b/my file.txt\t", "my file.txt"},
      {"\"b/caf\\303\\251.txt\"", "caf\\303\\251.txt"},
      {"a/", ""},
      {"x", "x"},
      {"c/x", "c/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(header_path(in), want) << in;
}

TEST(MechanicalParsers, HunkHeaders) {
  // The four numbers are old start, old count, new start and new count. A missing count means 1,
  // so `-3 +4` reads as 3,1,4,1, while a written 0 stays 0. Text after the closing `@@` is
  // ignored, but the closing `@@` itself is required. 4294967296 is one more than 32 bits hold and
  // makes the whole header invalid, as does a doubled space.
  const std::vector<std::pair<std::string, std::optional<HunkHeader>>> cases = {
      {"@@ -0,0 +1,5 @@", HunkHeader{0, 0, 1, 5}},
      {"@@ -3 +4 @@ fn main()", HunkHeader{3, 1, 4, 1}},
      {"@@ -+2,1 +2,+1 @@", HunkHeader{2, 1, 2, 1}},
      {"@@ -1,2 @@", std::nullopt},
      {"@@ -1,2", std::nullopt},
      {"@@ -1,x +1 @@", std::nullopt},
      {"@@ -4294967296 +1 @@", std::nullopt},
      {"@@  -1 +1 @@", std::nullopt},
      {"@@ -1  +1 @@", std::nullopt},
      {"diff --git a/x b/x", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hunk_header(in), want) << in;
}

// Ranges include both ends, so a cut leaves neighbours one line away: 1-10 without 4-6 is 1-3 and
// 7-10. Both lists are given in ascending order.
TEST(MechanicalParsers, SubtractKeepsWhatNoRangeCovers) {
  struct Case {
    const char* name;
    R a, b, want;
  };
  // The last case guards the arithmetic at the top of 32 bits. Taking 4294967293-4294967295 away
  // must leave 4294967290-4294967292 and nothing more; a step to the line after 4294967295 would
  // wrap round to 0 and could bring back a false remainder.
  const std::vector<Case> cases = {
      {"nothing to take away", {{3, 5}, {9, 9}}, {}, {{3, 5}, {9, 9}}},
      {"all covered", {{3, 5}}, {{1, 10}}, {}},
      {"middle cut out", {{1, 10}}, {{4, 6}}, {{1, 3}, {7, 10}}},
      {"two holes", {{1, 10}}, {{2, 2}, {5, 6}}, {{1, 1}, {3, 4}, {7, 10}}},
      {"ranges outside are skipped", {{5, 6}}, {{1, 2}, {8, 9}}, {{5, 6}}},
      {"cover at the start", {{5, 9}}, {{3, 6}}, {{7, 9}}},
      {"top of the number range", {{4294967290u, 4294967295u}}, {{4294967293u, 4294967295u}},
       {{4294967290u, 4294967292u}}},
  };
  for (const auto& c : cases) EXPECT_EQ(subtract(c.a, c.b), c.want) << c.name;
}

TEST(MechanicalParsers, ChangedRangesPerFile) {
  // Three files cover a creation, a deletion and an edit with two hunks. The hunk counts decide
  // what is content: `-1,2` announces two removed lines, so `--- looks like a header` is the first
  // of them. The backslash line in `k.txt` stands between a removed and an added line and must not
  // count as either.
  const std::string diff =
      "diff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,5 @@\n"
      "+a\n+b\n+c\n+d\n+e\n"
      "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n"
      "--- looks like a header\n-b\n"
      "diff --git a/k.txt b/k.txt\n--- a/k.txt\n+++ b/k.txt\n@@ -7 +7 @@\n-x\n\\ No newline at end of file\n+y\n"
      "@@ -20,0 +21,2 @@\n+p\n+q\n";
  const ChangeMap map = changed(diff);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("new.txt").old_path, "new.txt");
  // An old count of 0, as in `@@ -0,0 +1,5 @@`, yields no range instead of an empty one. The
  // created file has no old name, so its new path fills `old_path`.
  EXPECT_EQ(map.at("new.txt").old_ranges, R{});
  EXPECT_EQ(map.at("new.txt").new_ranges, (R{{1, 5}}));
  // The removed line that reads like a file header is a line of the hunk.
  EXPECT_EQ(map.at("gone.txt").old_path, "gone.txt");
  EXPECT_EQ(map.at("gone.txt").old_ranges, (R{{1, 2}}));
  EXPECT_EQ(map.at("k.txt").old_ranges, (R{{7, 7}}));
  EXPECT_EQ(map.at("k.txt").new_ranges, (R{{7, 7}, {21, 22}}));
}

TEST(MechanicalRenames, OnlyUneditedRenamesAreListed) {
  using namespace std::string_literals;
  // The `s` suffix keeps the embedded NUL bytes; a plain literal converted to a string would end
  // after the first `M`. A status of `R` or `C` is followed by two paths, the others by one. The
  // tail holds an empty field and an `R100` with a single path, and neither may produce an entry.
  const std::string listing = "M\0a.txt\0R100\0old.rs\0new.rs\0R087\0e1\0e2\0C100\0c1\0c2\0A\0n.txt\0\0R100\0lone\0"s;
  std::vector<std::string> excluded;
  const auto got = renames(listing, excluded);
  EXPECT_EQ(got, (std::vector<Rename>{{"old.rs", "new.rs"}}));
  // Both paths of an edited rename (`R087`) and of a copy, even an exact one, go into the caller's
  // list. It is the kind of list `moves` takes to leave files out.
  EXPECT_EQ(excluded, (std::vector<std::string>{"e1", "e2", "c1", "c2"}));
}

// Colours differ between neighbouring moved blocks, so a run grows while path and colour stay the
// same and the line number rises by exactly one. A line without a colour starts no run.
TEST(MechanicalRuns, PushLineJoinsOnlyConsecutiveLinesOfOneColourAndFile) {
  std::vector<mechanical::Run> runs;
  const std::string cyan = "\x1b[36m", yellow = "\x1b[33m";
  push_line(runs, {"a.rs", " x = 1;", cyan, 10});
  push_line(runs, {"a.rs", "y\t=\u00a02;", cyan, 11});
  push_line(runs, {"a.rs", "z", yellow, 12});      // zebra colour change: a new block
  push_line(runs, {"a.rs", "w", yellow, 14});      // a gap: a new block
  push_line(runs, {"b.rs", "v", yellow, 15});      // another file
  push_line(runs, {"b.rs", "u", std::nullopt, 16});  // not moved
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].lines, (std::vector<std::string>{"x=1;", "y=2;"}));
  EXPECT_EQ(runs[0].start, 10u);
  EXPECT_EQ(runs[1].start, 12u);
  EXPECT_EQ(runs[2].start, 14u);
  EXPECT_EQ(runs[3].path, "b.rs");
  EXPECT_EQ(runs[3].lines.size(), 1u);
}

// Builds a run by hand. The lines must be given without white space, the form `push_line` stores,
// since pairing compares them as they stand. The last member is empty in all of them, so no
// expected pairing rests on a difference there.
mechanical::Run run(std::string path, std::uint32_t start, std::vector<std::string> lines) {
  return mechanical::Run{std::move(path), std::move(lines), start, ""};
}
// The three helpers name which sides a block has: a missing `from` is added text with no source
// found, a missing `to` is removed text with no destination. Argument order is removed side first.
MovedBlock both(Span f, Span t) { return MovedBlock{std::move(f), std::move(t)}; }
MovedBlock to_only(Span t) { return MovedBlock{std::nullopt, std::move(t)}; }
MovedBlock from_only(Span f) { return MovedBlock{std::move(f), std::nullopt}; }

TEST(MechanicalPairing, BlocksPairFirstComeAndLeftoversAreReported) {
  // `want` is compared in order: blocks found while walking the added runs come first, then the
  // removed stretches that nothing used.
  struct Case {
    const char* name;
    std::vector<mechanical::Run> old_runs, new_runs;
    std::vector<MovedBlock> want;
  };
  const std::vector<Case> cases = {
      {"two identical removed blocks, one added copy: the first removed pairs",
       {run("a", 1, {"p", "q"}), run("b", 5, {"p", "q"})},
       {run("c", 3, {"p", "q"})},
       {both({"a", 1, 2}, {"c", 3, 4}), from_only({"b", 5, 6})}},
      {"one removed line, two added copies: the second has no source",
       {run("a", 1, {"p"})},
       {run("c", 3, {"p"}), run("d", 9, {"p"})},
       {both({"a", 1, 1}, {"c", 3, 3}), to_only({"d", 9, 9})}},
      {"the longest candidate wins over the first",
       {run("a", 1, {"p", "z"}), run("b", 7, {"p", "q", "r"})},
       {run("c", 1, {"p", "q", "r"})},
       {both({"b", 7, 9}, {"c", 1, 3}), from_only({"a", 1, 2})}},
      {"an unpaired stretch ends at the next line the removed side knows",
       {run("a", 4, {"k"})},
       {run("c", 1, {"x", "y", "k", "w"})},
       {to_only({"c", 1, 2}), both({"a", 4, 4}, {"c", 3, 3}), to_only({"c", 4, 4})}},
      {"a known but used line still ends an unpaired stretch",
       {run("a", 4, {"k"})},
       {run("c", 1, {"k"}), run("d", 1, {"x", "k", "y"})},
       {both({"a", 4, 4}, {"c", 1, 1}), to_only({"d", 1, 1}), to_only({"d", 2, 3})}},
      {"no added runs: every removed stretch is reported", {run("a", 2, {"p", "q"})}, {}, {from_only({"a", 2, 3})}},
      {"nothing removed: the added run stands alone", {}, {run("c", 5, {"p", "q"})}, {to_only({"c", 5, 6})}},
      {"unused lines between used ones form separate stretches",
       {run("a", 1, {"p", "m", "q"})},
       {run("c", 1, {"p"}), run("d", 1, {"q"})},
       {both({"a", 1, 1}, {"c", 1, 1}), both({"a", 3, 3}, {"d", 1, 1}), from_only({"a", 2, 2})}},
  };
  for (const auto& c : cases) EXPECT_EQ(pair(c.old_runs, c.new_runs), c.want) << c.name;
}

TEST(MechanicalPairing, OnlySixtyFourCandidatesAreExamined) {
  // 64 removed single lines "x" come first; the 65th, in a block "x","y", would match longer but
  // lies past the bound, so the added "x","y" pairs one line and leaves "y" unpaired.
  std::vector<mechanical::Run> old_runs;
  // Starts of 1, 4, 7 and so on keep the runs from touching, so each is a separate one-line
  // candidate.
  for (std::uint32_t i = 0; i < 64; ++i) old_runs.push_back(run("a", i * 3 + 1, {"x"}));
  old_runs.push_back(run("b", 1, {"x", "y"}));
  const auto got = pair(old_runs, {run("c", 1, {"x", "y"})});
  // The unused removed lines follow in the result as leftovers, so the size has just a lower bound
  // and the two leading blocks are checked.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], both({"a", 1, 1}, {"c", 1, 1}));
  EXPECT_EQ(got[1], both({"b", 2, 2}, {"c", 2, 2}));
}

TEST(MechanicalMoves, ColouredDiffIsReadIntoBlocks) {
  const std::string esc = "\x1b";
  // Colour 35 marks moved removed lines and 36 moved added ones, but the hunk headers are also in
  // 36, so the colour has to be read together with the leading character. The added lines count
  // from 8: `fn a() {` is 8, `}` is 9, and the green `new` at 10 is ordinary added text. The added
  // pair is indented and still matches the unindented removed one.
  const std::string diff =
      esc + "[1mdiff --git a/m.rs b/m.rs" + esc + "[m\n" + esc + "[1m--- a/m.rs" + esc + "[m\n" + esc +
      "[1m+++ b/m.rs" + esc + "[m\n" + esc + "[36m@@ -1,2 +0,0 @@" + esc + "[m\n" + esc + "[35m-fn a() {" + esc +
      "[m\n" + esc + "[35m-}" + esc + "[m\n" + esc + "[36m@@ -9,0 +8,3 @@" + esc + "[m\n" + esc +
      "[36m+    fn a() {" + esc + "[m\n" + esc + "[36m+    }" + esc + "[m\n" + esc + "[32m+new" + esc + "[m\n" +
      "\\ No newline at end of file\n" +
      // a file renamed with edits takes no part
      "diff --git a/e1 b/e2\n--- a/e1\n+++ b/e2\n@@ -1 +1 @@\n" + esc + "[35m-fn a() {" + esc + "[m\n" + esc +
      "[36m+fn a() {" + esc + "[m\n";
  // The lines of `e1` and `e2` carry moved colours too, yet no block may name either file.
  const auto got = moves(diff, {"e1", "e2"});
  EXPECT_EQ(got, (std::vector<MovedBlock>{both({"m.rs", 1, 2}, {"m.rs", 8, 9})}));
}

// The exact string fixes key names, key order and the absence of white space. A missing side is
// written as `null` rather than left out, and a one-line range keeps both numbers, as in `[9,9]`.
TEST(MechanicalJson, EveryKeyWrittenAndRangesAsPairs) {
  Facts f;
  f.renames.push_back({"a", "b"});
  f.moves.push_back(to_only({"c", 1, 2}));
  f.format_only.push_back({"p", "p", {{3, 5}, {9, 9}}, {}});
  std::string out;
  write_json(out, f);
  EXPECT_EQ(out,
            "{\"renames\":[{\"from\":\"a\",\"to\":\"b\"}],\"moves\":[{\"from\":null,\"to\":{\"path\":\"c\",\"start\":1,"
            "\"end\":2}}],\"formatOnly\":[{\"path\":\"p\",\"oldPath\":\"p\",\"old\":[[3,5],[9,9]],\"new\":[]}]}");
  // Without any facts the three keys still appear with empty arrays, so a consumer need not test
  // for their presence.
  std::string empty;
  write_json(empty, Facts{});
  EXPECT_EQ(empty, "{\"renames\":[],\"moves\":[],\"formatOnly\":[]}");
}

class MechanicalRepo : public calvorine_test::GitFixture {
 protected:
  void write(const std::string& name, const std::string& text) {
    // The parent directory has to exist before the stream opens. The stream is a temporary, closed
    // at the end of its statement, so the text is on disk before the next git command runs.
    fs::create_directories((repo_ / name).parent_path());
    std::ofstream(repo_ / name) << text;
  }
  // Commits the whole working tree, deletions included because of `-A`, and returns the hash for
  // use as a revision. Git refuses a commit without changes, so something must have changed since
  // the last one.
  std::string snapshot(const std::string& message) {
    must(repo_, {"add", "-A"});
    must(repo_, {"commit", "--quiet", "-m", message});
    return must(repo_, {"rev-parse", "HEAD"});
  }
  void SetUp() override {
    GitFixture::SetUp();
    // The directory name is what `facts` looks a repository up by; the refusal test depends on
    // `proj`.
    repo_ = plain_repo("proj");
  }
  fs::path repo_;
};

// Both ends count: `lines(80, 90)` is 11 lines. The number inside makes the lines differ from each
// other, so a match cannot land on the wrong one.
std::string lines(int from, int to, const std::string& indent = "") {
  std::string out;
  for (int i = from; i <= to; ++i) out += indent + "line number " + std::to_string(i) + " of the text\n";
  return out;
}

TEST_F(MechanicalRepo, IdenticalRevisionsHaveNothingMechanical) {
  const auto f = facts_in(repo_.string(), "HEAD", "HEAD");
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_TRUE(f->renames.empty());
  EXPECT_TRUE(f->moves.empty());
  EXPECT_TRUE(f->format_only.empty());
}

TEST_F(MechanicalRepo, RenamesMovesAndWhiteSpaceOnlyChanges) {
  write("keep.txt", lines(1, 20));
  write("edited.txt", lines(30, 50));
  const std::string body = "fn helper() {\n    let total = compute_everything(1, 2, 3);\n"
                           "    println!(\"{}\", total + offset_value);\n    return total * 2;\n}\n";
  // The five lines of `body` stand at 2-6 here, followed by 16 filler lines at 7-22. Afterwards
  // the filler is at 2-17, `mod inner {` at 18 and the indented body at 19-23.
  write("mover.rs", "fn first() {}\n" + body + lines(60, 75));
  write("ws.txt", lines(80, 90));
  write("mixed.txt", lines(100, 110));
  const std::string from = snapshot("before");

  must(repo_, {"mv", "keep.txt", "renamed.txt"});
  must(repo_, {"mv", "edited.txt", "edited2.txt"});
  // One changed line out of 21 keeps the files similar enough for git to see a rename, but not an
  // unedited one.
  write("edited2.txt", lines(30, 49) + "a changed last line\n");
  // The function goes to the end of the file, indented one level deeper.
  std::string moved_body;
  // `e` is the newline ending the line that begins at `b`. The text must end in a newline:
  // otherwise `find` returns `npos`, `e + 1` wraps to 0 and the loop starts over without end.
  for (std::size_t b = 0, e; b < body.size(); b = e + 1) {
    e = body.find('\n', b);
    moved_body += "    " + body.substr(b, e - b) + "\n";
  }
  write("mover.rs", "fn first() {}\n" + lines(60, 75) + "mod inner {\n" + moved_body + "}\n");
  write("ws.txt", lines(80, 90, "  "));
  write("mixed.txt", lines(100, 104) + "a real change\n" + lines(106, 108, "\t") + lines(109, 110));
  const std::string to = snapshot("after");

  const auto f = facts_in(repo_.string(), from, to);
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->renames, (std::vector<Rename>{{"keep.txt", "renamed.txt"}}));
  // The edited rename is left out of move reading, and the unedited one has no changed lines to
  // offer.
  for (const auto& m : f->moves) {
    for (const auto& side : {m.from, m.to}) {
      if (!side) continue;
      EXPECT_NE(side->path, "edited.txt");
      EXPECT_NE(side->path, "edited2.txt");
      EXPECT_NE(side->path, "renamed.txt");
    }
  }
  std::vector<MovedBlock> in_mover;
  for (const auto& m : f->moves) {
    if ((m.from && m.from->path == "mover.rs") || (m.to && m.to->path == "mover.rs")) in_mover.push_back(m);
  }
  EXPECT_EQ(in_mover, (std::vector<MovedBlock>{both({"mover.rs", 2, 6}, {"mover.rs", 19, 23})}));

  std::vector<std::string> paths;
  for (const auto& fo : f->format_only) paths.push_back(fo.path);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // Returns a pointer into the result held by `f`, or null when the path has no entry, so the
  // callers assert before they dereference.
  const auto find = [&](const std::string& p) -> const FormatOnly* {
    for (const auto& fo : f->format_only) {
      if (fo.path == p) return &fo;
    }
    return nullptr;
  };
  const FormatOnly* ws = find("ws.txt");
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->old_ranges, (R{{1, 11}}));
  EXPECT_EQ(ws->new_ranges, (R{{1, 11}}));
  const FormatOnly* mixed = find("mixed.txt");
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->new_ranges, (R{{7, 9}}));
  // A pure rename changes no line and must not appear as a white-space change.
  EXPECT_EQ(find("renamed.txt"), nullptr);
}

TEST_F(MechanicalRepo, DeletedAndAddedFilesOfBlankLines) {
  write("old.txt", lines(1, 3));
  // Two newlines are two blank lines, hence the old range 1-2 below.
  write("gone_blank.txt", "\n\n");
  const std::string from = snapshot("before");
  fs::remove(repo_ / "old.txt");
  fs::remove(repo_ / "gone_blank.txt");
  const std::string mid = snapshot("deleted");
  write("blank.txt", "\n\n\n");
  const std::string to = snapshot("added");
  // Taken apart so the two blank files are not paired as a rename.
  const auto deleted = facts_in(repo_.string(), from, mid);
  ASSERT_TRUE(deleted) << deleted.error().display();
  // Removing real lines is no white-space change; a deleted file stands under its old path.
  EXPECT_EQ(deleted->format_only, (std::vector<FormatOnly>{{"gone_blank.txt", "gone_blank.txt", {{1, 2}}, {}}}));
  const auto added = facts_in(repo_.string(), mid, to);
  ASSERT_TRUE(added) << added.error().display();
  // A created file has no old range, and its new path serves as the old one.
  EXPECT_EQ(added->format_only, (std::vector<FormatOnly>{{"blank.txt", "blank.txt", {}, {{1, 3}}}}));
}

TEST_F(MechanicalRepo, RefusalsAndGitFailures) {
  const std::string head = must(repo_, {"rev-parse", "HEAD"});
  // Without the refusal git would write the diff into this file.
  const fs::path out = repo_.parent_path() / "written.txt";
  const auto opt = facts_in(repo_.string(), "--output=" + out.string(), head);
  ASSERT_FALSE(opt);
  EXPECT_EQ(opt.error().display(), "`--output=" + out.string() + "` is not a revision: it would read as an option");
  EXPECT_FALSE(fs::exists(out));
  // The second revision is checked like the first, not just the one that comes first on the
  // command line.
  const auto opt_to = facts_in(repo_.string(), head, "-p");
  ASSERT_FALSE(opt_to);

  const auto bad = facts_in(repo_.string(), "nosuchrev", head);
  ASSERT_FALSE(bad);
  // `rfind(..., 0) == 0` tests for a prefix. The words after `failed: ` come from git and vary, so
  // they are not compared.
  EXPECT_EQ(bad.error().display().rfind("git diff -M --name-status -z nosuchrev " + head + " failed: ", 0), 0u)
      << bad.error().display();

  const auto unknown = facts({repo_.string()}, "other", "HEAD", "HEAD");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "this project has no repository named `other`");
  const auto none = facts({}, "proj", "HEAD", "HEAD");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "this project has no repository named `proj`");
  // Two repositories of one name: the first in the project's order is read.
  EXPECT_TRUE(facts({repo_.string(), "/nowhere/proj"}, "proj", "HEAD", "HEAD"));
  // With the order turned round the missing directory is chosen and the call fails; there is no
  // fallback to the later repository of the same name.
  EXPECT_FALSE(facts({"/nowhere/proj", repo_.string()}, "proj", "HEAD", "HEAD"));
}

}  // namespace
}  // namespace calvorine_machine::mechanical
