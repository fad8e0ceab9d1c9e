// The code map's records, its shared helpers, the patch reader and the tree, on small fixtures
// whose answers are worked out by hand and on real crates.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "code_map/diff.h"
#include "code_map/records.h"
#include "code_map/shared.h"
#include "code_map/tree.h"
#include "query/query.h"
#include "support.h"
#include "text/utf8.h"

namespace calvorine_index::code_map {
namespace {

using testing::ScratchRepo;

// A node is built with no outline, users or label, and the expected text holds no key for them,
// not even a null. The children key is the exception: it is written as an empty list, and the
// reader tested further down refuses a node without it.
TEST(IndexCodeMapRecords, OptionalKeysAreLeftOut) {
  MapNode file{"a.rs", "src/a.rs", MapNodeKind::File, "core", std::nullopt, 3u, {}, {}, {}, {}};
  EXPECT_EQ(to_json(file), R"({"name":"a.rs","path":"src/a.rs","kind":"file","module":"core","lines":3,"children":[]})");

  MapNode full = file;
  // Outline and user entries are written as bare arrays, so the order of their values is the
  // format: a reader finds name, kind, first line and last line by position alone. Reordering the
  // struct's fields would change what these initialisers mean as well.
  full.outline = std::vector<OutlineEntry>{{"run", "function", 1, 3}};
  full.used_by = 2;
  full.users = std::vector<UserEntry>{{"(top level)", 0, 1, 1, 1}, {"run", 1, 3, 2, 1}};
  // The name "(top level)" followed by its closing quote would end a plain raw string early, so
  // the piece that holds it uses the delimiter j.
  EXPECT_EQ(to_json(full),
            R"({"name":"a.rs","path":"src/a.rs","kind":"file","module":"core","lines":3,)"
            R"j("outline":[["run","function",1,3]],"usedBy":2,"users":[["(top level)",0,1,1,1],["run",1,3,2,1]],"children":[]})j");

  // The same file record is nested as a labelled module inside a package and a repo, which fixes
  // three things at once: label comes after module and before lines, children recurse, and json()
  // wraps the root between the commit and the module edges.
  MapNode pkg{"libs", "libs", MapNodeKind::Package, std::nullopt, std::nullopt, 3u, {}, {}, {}, {file}};
  pkg.children[0].kind = MapNodeKind::Module;
  pkg.children[0].label = "a";
  CodeMapTree tree{"abc", MapNode{"repo", "", MapNodeKind::Repo, {}, {}, 3u, {}, {}, {}, {pkg}}, {{"x", "y", 4}}};
  EXPECT_EQ(tree.json(),
            R"({"commit":"abc","tree":{"name":"repo","path":"","kind":"repo","lines":3,"children":[)"
            R"({"name":"libs","path":"libs","kind":"package","lines":3,"children":[)"
            R"({"name":"a.rs","path":"src/a.rs","kind":"module","module":"core","label":"a","lines":3,"children":[]}]}]},)"
            R"("moduleEdges":[{"from":"x","to":"y","weight":4}]})");
}

TEST(IndexCodeMapRecords, LinksEdgesAndDefs) {
  // The three links differ only in their optional parts. The file key appears only when true, name
  // and at only when set, so the shortest link is just a position and a target.
  MapLink to_def{4, 2, 7, "src/a.rs#run@1", false, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(to_def), R"({"line":4,"col":2,"end":7,"to":"src/a.rs#run@1"})");
  MapLink to_file{4, 2, 7, "src/b.rs", true, "b", std::nullopt};
  EXPECT_EQ(to_json(to_file), R"({"line":4,"col":2,"end":7,"to":"src/b.rs","file":true,"name":"b"})");
  MapLink local{4, 2, 7, "src/a.rs", false, "x", MapPlace{2, 8, 9}};
  EXPECT_EQ(to_json(local), R"({"line":4,"col":2,"end":7,"to":"src/a.rs","name":"x","at":{"line":2,"col":8,"end":9}})");

  // The confidence is written with two decimals, so 0.875 comes out as 0.88. The record's via
  // takes its word from the edge's resolution.
  graph::Edge reference{{graph::EdgeKind::Tag::Reference, graph::Resolution::Imported, 3, nullptr}, 0.875};
  auto ref = map_edge("a", "b", reference);
  ASSERT_TRUE(ref);
  EXPECT_EQ(to_json(*ref), R"({"from":"a","to":"b","kind":"reference","via":"imported","count":3,"confidence":0.88})");

  // A rule edge carries its label behind a shared pointer and a count of 0 here. The record must
  // still say 1, since one rule match stands for one link, and it leaves via out although the edge
  // has a resolution set.
  graph::Edge rule{{graph::EdgeKind::Tag::Rule, graph::Resolution::Local, 0,
                    std::make_shared<graph::RuleLabel>(graph::RuleLabel{"route", "serves", "/users"})},
                   1.0};
  auto r = map_edge("a", "b", rule);
  ASSERT_TRUE(r);
  auto j = to_json(*r);
  EXPECT_EQ(j.find("\"via\""), std::string::npos) << j;
  EXPECT_NE(j.find(R"("count":1,)"), std::string::npos) << j;
  EXPECT_EQ(r->rule, "route");
  EXPECT_EQ(r->key, "/users");
  // 1 is written as a number equal to 1, whatever its fraction digits.
  auto at = j.find("\"confidence\":");
  // The offset 13 used below is the length of the quoted key with its colon, so the number starts
  // right after it. stod stops at the first character that is not part of a number, so whatever
  // follows does no harm.
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(std::stod(j.substr(at + 13)), 1.0) << j;

  // Defining and co-change edges have no record on the map: map_edge returns nothing for them, and
  // a caller has to test the result before using it.
  for (auto tag : {graph::EdgeKind::Tag::Defines, graph::EdgeKind::Tag::CoChange})
    EXPECT_FALSE(map_edge("a", "b", graph::Edge{{tag, graph::Resolution::Local, 1, nullptr}, 1.0}));

  // The definitions come out in the text order of their keys, not by line number: "@10" sorts
  // before "@9" because '1' is less than '9'. A false test flag is written out here, unlike a
  // link's file flag, while a missing container is left out.
  Defs defs;
  defs["m.rs#f@9"] = MapDef{"m.rs", "f", "function", 9, 9, false, ".", std::nullopt, "fn f() {}", ""};
  defs["m.rs#f@10"] = MapDef{"m.rs", "f", "method", 10, 12, true, "core", "S", "fn f(&self) {", ""};
  std::string out;
  write_defs(out, defs);
  EXPECT_EQ(out,
            R"({"m.rs#f@10":{"path":"m.rs","name":"f","kind":"method","line":10,"endLine":12,"test":true,"module":"core",)"
            R"("container":"S","sig":"fn f(&self) {","src":""},)"
            R"("m.rs#f@9":{"path":"m.rs","name":"f","kind":"function","line":9,"endLine":9,"test":false,"module":".",)"
            R"("sig":"fn f() {}","src":""}})");
}

// (kind, old line, new line) of each body line of one hunk.
using Numbered = std::vector<std::tuple<char, std::uint64_t, std::uint64_t>>;
// Drops the text of each line, so that a case can be compared by its kinds and numbers alone.
Numbered numbered(const DiffHunk& h) {
  Numbered out;
  for (const DiffLine& l : h.lines) out.emplace_back(l.kind, l.old_line, l.new_line);
  return out;
}

// Each line carries a number for both sides. A side's counter moves on only past lines that side
// contains, so for "@@ -1 +1 @@" the removed line is (1, 1), the old counter goes to 2, and the
// added line is (2, 1). For a line missing on one side, that side's number is the position where
// the next line would fall.
TEST(IndexCodeMapDiff, FilesPathsAndNumbering) {
  struct Case {
    const char* what;
    std::string diff;
    // The key is the new path, or the old one when the new side is /dev/null. old_path mirrors
    // that: a new file has no old name, so it repeats the new one, and a rename is the case where
    // the two differ.
    std::string key, old_path;
    Numbered lines;
  };
  // A range of zero lines names the line before the gap, so its counter starts one later: "-5,0
  // +6,2" numbers its first added line (6, 6), and "-0,0" starts at 1. Other cases pin the text
  // rules: one a/ or b/ prefix is removed and no more, the tab after a name with a space is
  // dropped, and inside a hunk "--- x" is a removed line, not a file header.
  const std::vector<Case> cases = {
      {"new file", "diff --git a/src/new.rs b/src/new.rs\nnew file mode 100644\n--- /dev/null\n+++ b/src/new.rs\n@@ -0,0 +1,3 @@\n+a\n+b\n+c\n",
       "src/new.rs", "src/new.rs", {{'+', 1, 1}, {'+', 1, 2}, {'+', 1, 3}}},
      {"deleted file", "diff --git a/old.rs b/old.rs\ndeleted file mode 100644\n--- a/old.rs\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n",
       "old.rs", "old.rs", {{'-', 1, 1}, {'-', 2, 1}}},
      {"renamed and edited", "diff --git a/x.rs b/y.rs\nsimilarity index 90%\nrename from x.rs\nrename to y.rs\n--- a/x.rs\n+++ b/y.rs\n@@ -1 +1 @@\n-a\n+b\n",
       "y.rs", "x.rs", {{'-', 1, 1}, {'+', 2, 1}}},
      {"top-level folder named a", "diff --git a/a/m.rs b/a/m.rs\n--- a/a/m.rs\n+++ b/a/m.rs\n@@ -1 +1 @@\n-x\n+y\n",
       "a/m.rs", "a/m.rs", {{'-', 1, 1}, {'+', 2, 1}}},
      {"name with a space", "diff --git a/my file.txt b/my file.txt\n--- a/my file.txt\t\n+++ b/my file.txt\t\n@@ -1 +1 @@\n-x\n+y\n",
       "my file.txt", "my file.txt", {{'-', 1, 1}, {'+', 2, 1}}},
      {"zero context insertion", "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -5,0 +6,2 @@\n+x\n+y\n", "f", "f", {{'+', 6, 6}, {'+', 6, 7}}},
      {"context then anything", "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -10,3 +12,3 @@ fn ctx()\n x\n-y\n+z\n w\n", "f", "f",
       {{' ', 10, 12}, {'-', 11, 13}, {'+', 12, 13}, {' ', 12, 14}}},
      {"no newline marker and empty line", "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n\n+y\n",
       "f", "f", {{'-', 1, 1}, {'+', 2, 1}}},
      {"CRLF", "diff --git a/f b/f\r\n--- a/f\r\n+++ b/f\r\n@@ -1 +1 @@\r\n-x\r\n+y\r\n", "f", "f", {{'-', 1, 1}, {'+', 2, 1}}},
      {"body line that looks like a header", "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n--- x\n+++ y\n", "f", "f",
       {{'-', 1, 1}, {'+', 2, 1}}},
  };
  for (const Case& c : cases) {
    auto files = parse_diff(c.diff);
    // These checks are fatal because the lines after them take the first file and its first hunk,
    // which must exist.
    ASSERT_EQ(files.size(), 1u) << c.what;
    ASSERT_EQ(files.begin()->first, c.key) << c.what;
    ASSERT_EQ(files.begin()->second.size(), 1u) << c.what;
    const DiffHunk& h = files.begin()->second.front();
    EXPECT_EQ(h.old_path, c.old_path) << c.what;
    EXPECT_EQ(numbered(h), c.lines) << c.what;
    for (const DiffLine& l : h.lines) EXPECT_EQ(l.text.find('\r'), std::string::npos) << c.what;
  }
  // The index 6 picks the "context then anything" case, so inserting a case before it means
  // changing this number. The header keeps the text after the second @@, and a line's text keeps
  // its leading marker, here the space of a context line.
  auto ctx = parse_diff(cases[6].diff).at("f").front();
  EXPECT_EQ(ctx.header, "@@ -10,3 +12,3 @@ fn ctx()");
  EXPECT_EQ(ctx.lines.front().text, " x");
}

// A file gets an entry only through a hunk. A pure rename and a binary change have none, so
// neither appears in the result, not even with an empty list.
TEST(IndexCodeMapDiff, WhatIsLeftOutAndTheOrderOfFiles) {
  EXPECT_TRUE(parse_diff("").empty());
  EXPECT_TRUE(parse_diff("--- a/f\n+++ b/f\n@@ -1 +1 @@\n-x\n+y\n").empty()) << "a plain diff without git's file line";
  EXPECT_TRUE(parse_diff("diff --git a/x.rs b/y.rs\nsimilarity index 100%\nrename from x.rs\nrename to y.rs\n").empty());
  EXPECT_TRUE(parse_diff("diff --git a/i.png b/i.png\nBinary files a/i.png and b/i.png differ\n").empty());

  // The diff names z.rs first, yet b.rs comes first in the result: files are ordered by path,
  // while the hunks of one file keep the order of the diff. In "-9,0 +10" the missing count means
  // one line, and the empty old range starts at 10.
  auto files = parse_diff(
      "diff --git a/z.rs b/z.rs\n--- a/z.rs\n+++ b/z.rs\n@@ -1 +1 @@\n-a\n+b\n@@ -9,0 +10 @@\n+c\n"
      "diff --git a/b.rs b/b.rs\n--- a/b.rs\n+++ b/b.rs\n@@ -3 +3 @@\n-a\n+b\n");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.begin()->first, "b.rs");
  ASSERT_EQ(files.at("z.rs").size(), 2u);
  EXPECT_EQ(files.at("z.rs")[0].header, "@@ -1 +1 @@");
  EXPECT_EQ(numbered(files.at("z.rs")[1]), (Numbered{{'+', 10, 10}}));
  // A hunk header with unreadable ranges numbers from 0.
  auto odd = parse_diff("diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -x +y @@\n+a\n");
  EXPECT_EQ(numbered(odd.at("f").front()), (Numbered{{'+', 0, 0}}));
}

// A lead-in is a line that can stand above a definition and belong to it: blank, comment,
// attribute or decorator. The refused lines mark the borders: "#" needs a bracket after it, with
// or without "!", so a shebang and an include do not count, and a comment after code does not turn
// the line into one.
TEST(IndexCodeMapDiff, LeadIn) {
  for (const char* yes : {"", "   \t", "/// docs", "#[derive(Debug)]", "#![allow(x)]", " * continued", "@Component()",
                          "/* one line */", "// note", "\u00a0// after a no-break space"})
    EXPECT_TRUE(lead_in(yes)) << yes;
  for (const char* no : {"fn run() {", "/", "#", "#!/bin/sh", "#include <x>", "let a = 1; // trailing"})
    EXPECT_FALSE(lead_in(no)) << no;
}

// The extension of a skipped file is matched whatever its case, as logo.PNG shows, and lock files
// by their whole name or ending, so lockfile.rs stays.
TEST(IndexCodeMapShared, PathTests) {
  for (const char* s : {"package-lock.json", "poetry.lock", "logo.PNG", "a/b.woff2", "x.sqlite3", "Cargo.lock"})
    EXPECT_TRUE(skipped(s)) << s;
  for (const char* s : {"src/main.rs", "Makefile", "a.json", "lockfile.rs"}) EXPECT_FALSE(skipped(s)) << s;

  // A test folder has to be a whole folder name above the file: "contest/main.rs" and "src/spec"
  // both fail, the second because spec is the file itself. In a file name the marker needs a
  // separator and something on its other side, so "test_.rs" and "spec.ts" are ordinary files.
  for (const char* s : {"src/tests/util.rs", "web/__tests__/a.ts", "test_api.py", "map.test.ts", "map_spec.rb", "e2e/run.ts",
                        "a/b-test.js"})
    EXPECT_TRUE(looks_like_test(s)) << s;
  for (const char* s : {"tests.rs", "latest.rs", "contest/main.rs", "test", "src/spec", "test_.rs", "spec.ts"})
    EXPECT_FALSE(looks_like_test(s)) << s;

  // The script extensions share one family, so files that may import each other compare as equal.
  // Other extensions stand for themselves with their case kept, so RS and rs are different
  // families.
  const std::vector<std::pair<const char*, const char*>> families = {
      {"a.tsx", "js"}, {"b.cjs", "js"}, {"c.mts", "js"}, {"a.rs", "rs"}, {"Makefile", ""}, {"dir.old/file", "old/file"}, {"X.RS", "RS"}};
  for (const auto& [path, family] : families) EXPECT_EQ(language_family(path), family) << path;
}

TEST(IndexCodeMapShared, CappedRangesAndMergedEdges) {
  // Sixty lines are the most that pass unchanged, joined by 59 newlines with none at the end. With
  // 61, the first sixty stay and the last is replaced by a count of what was cut.
  std::vector<std::string> sixty(60, "l");
  std::string whole = capped(sixty);
  EXPECT_EQ(whole.find("more lines"), std::string::npos);
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 59);
  auto sixty_one = sixty;
  sixty_one.push_back("last");
  std::string c = capped(sixty_one);
  EXPECT_TRUE(c.ends_with("\nl\n\u2026 1 more lines")) << c;
  EXPECT_EQ(c.find("last"), std::string::npos);
  EXPECT_EQ(capped({}), "");

  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // The first list is sorted, its duplicates dropped and its neighbours joined: 3, 4, 5, 9, 4
  // becomes 3 to 5 and 9. From the second list, 4 already lies inside a range and adds nothing,
  // while 7 stands alone as a range of one line.
  EXPECT_EQ(ranges({3, 4, 5, 9, 4}, {4, 7}), (R{{3, 5}, {7, 7}, {9, 9}}));
  EXPECT_EQ(ranges({}, {2, 3}), (R{{2, 2}, {3, 3}})) << "the second list never joins ranges";
  EXPECT_EQ(ranges({10, 1}, {}), (R{{1, 1}, {10, 10}}));

  auto rule = [](std::string from, std::optional<std::string> key, std::uint32_t count) {
    return MapEdge{std::move(from), "t", "rule", std::nullopt, count, 0.85, "r", std::move(key)};
  };
  auto ref = [](std::string from) { return MapEdge{std::move(from), "t", "reference", "local", 1, 0.95, {}, {}}; };
  // Rule edges that agree in everything but the count become one with the counts added, so the two
  // "k" edges give 2. The two equal references stay separate. The result is sorted by source, and
  // within it a missing key comes before "j" and "j" before "k".
  auto merged = merge_edges({ref("b"), rule("a", "k", 1), ref("b"), rule("a", "k", 1), rule("a", std::nullopt, 1), rule("a", "j", 2)});
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged[0], rule("a", std::nullopt, 1));
  EXPECT_EQ(merged[1], rule("a", "j", 2));
  EXPECT_EQ(merged[2], rule("a", "k", 2));
  EXPECT_EQ(merged[3], ref("b"));
  EXPECT_EQ(merged[4], ref("b"));

  // Lengths are counted in characters, not bytes. The accented letter takes two bytes in UTF-8 and
  // the ellipsis three, so a byte count would cut the first text inside a letter and give 6
  // instead of 3 for the third.
  EXPECT_EQ(text::first_chars("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(text::first_chars("ab", 140), "ab");
  EXPECT_EQ(text::char_count("h\u00e9\u2026"), 3u);
  // Only the end is trimmed, and the wide U+3000 space counts as white space there, which a check
  // on ASCII alone would miss.
  EXPECT_EQ(text::trim_unicode_end("  x \t\r\u3000"), "  x");
}

TEST(IndexCodeMapShared, CommitOfAndAllLines) {
  ScratchRepo repo;
  repo.write("a.txt", "one\ntwo\n\nfour\nfive\n");
  std::string head = repo.commit();
  auto got = commit_of(repo.path(), "main");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, head);
  // The three fail for different reasons but must give the same message: one is unknown, one names
  // an existing object that is a tree, and one would be taken by git as an option rather than as a
  // revision.
  for (std::string bad : {"missing", "HEAD^{tree}", "--all"}) {
    auto refused = commit_of(repo.path(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().display(), "git rev-parse " + bad + ": `" + bad + "` names no commit");
  }
  auto source = query::Source::at(repo.path(), head);
  ASSERT_TRUE(source);
  // The newline at the end of the file closes its last line and adds no empty sixth one, while the
  // blank line in the middle is kept, so an index into the list is the line number minus one. A
  // path the commit does not hold gives an empty list, not an error.
  EXPECT_EQ(all_lines(*source, "a.txt"), (std::vector<std::string>{"one", "two", "", "four", "five"}));
  EXPECT_TRUE(all_lines(*source, "nope.txt").empty());
}

TEST(IndexCodeMapTree, LineCountOutput) {
  using namespace std::string_literals;
  // The literals are split after each \0 because the digits that follow would otherwise be read as
  // part of an octal escape: \012 is a newline. The s suffix is needed as well, since a plain
  // literal would end at its first zero byte when turned into a string.
  std::string out = "c0:src/a.rs\0" "12\n"s + "c0:b c.rs\0" "+3\r\n"s + "junk line\n" + "c0:bad\0" "x\n"s + "plain.rs\0" "7\n"s;
  // The "c0:" prefix is removed where present and not demanded. A leading plus sign and a trailing
  // carriage return do not spoil a count, while a line without a zero byte or with a count that is
  // no number is dropped without an error.
  auto counts = parse_line_counts(out, "c0");
  EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{{"b c.rs", 3}, {"plain.rs", 7}, {"src/a.rs", 12}}));
}

}  // namespace
}  // namespace calvorine_index::code_map

namespace calvorine_index::code_map {
namespace {

// Two crates: app (its own package) with a library that gen, under tools/, calls.
struct Workspace {
  // The repo has to live as long as the fixture, since the tests open the index on its path.
  ScratchRepo repo;
  std::string head;
  Workspace() {
    repo.write("Cargo.toml", "[workspace]\nmembers = [\"app\", \"tools/gen\"]\n");
    repo.write("app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
    repo.write("app/src/lib.rs",
               "/// Adds one.\npub fn bump(x: u32) -> u32 {\n    x + 1\n}\n\npub struct Counter {\n    pub n: u32,\n}\n\n"
               "impl Counter {\n    pub fn tick(&mut self) {\n        self.n = bump(self.n);\n    }\n}\n");
    // This file, the image and the lock file are committed so that the expected tree can show
    // their absence: an empty file has no lines to count, and the other two are skipped by name.
    repo.write("app/src/empty.rs", "");
    repo.write("tools/gen/Cargo.toml", "[package]\nname = \"gen\"\nversion = \"0.1.0\"\n\n[dependencies]\napp = { path = \"../../app\" }\n");
    repo.write("tools/gen/src/main.rs", "use app::bump;\n\nfn main() {\n    println!(\"{}\", bump(1));\n}\n");
    repo.write("tools/gen/logo.png", "\x89PNG\r\n");
    repo.write("Cargo.lock", "# lock\n");
    // The commit comes after the last write, so its hash covers the whole fixture.
    head = repo.commit();
  }
};

// No manifest exists here, so each top-level folder becomes both a package and a module, and the
// folders below it are plain directories of that module. The import from libs/b to libs/a
// therefore counts as a use of x.ts but stays inside the module libs, and no module edge appears.
TEST(IndexCodeMapTree, Directories) {
  ScratchRepo repo;
  repo.write("libs/a/x.ts", "export function x() { return 1; }\n");
  repo.write("libs/b/y.ts", "import { x } from '../a/x';\nexport const y = x();\n");
  repo.write("tools/gen/z.ts", "export const z = 1;\n");
  repo.write("app/main.ts", "export const m = 1;\n");
  std::string head = repo.commit();
  auto index = Index::open(repo.path());
  auto tree = code_map_tree(*index, "HEAD");
  ASSERT_TRUE(tree) << tree.error().display();
  EXPECT_EQ(tree->tree.name, std::filesystem::path(repo.path()).filename().string());
  // The root node is named after the checkout's folder, which differs from run to run, so it is
  // checked first and then overwritten to make the whole text comparable. The commit hash is put
  // into the expected text for the same reason.
  tree->tree.name = "repo";
  std::string want = R"j({"commit":"COMMIT","tree":{"name":"repo","path":"","kind":"repo","lines":5,"children":[{"name":"app","path":"app","kind":"package","module":"app","lines":1,"children":[{"name":"main.ts","path":"app/main.ts","kind":"file","module":"app","lines":1,"outline":[["m","constant",1,1]],"children":[]}]},{"name":"libs","path":"libs","kind":"package","module":"libs","lines":3,"children":[{"name":"a","path":"libs/a","kind":"dir","module":"libs","lines":1,"children":[{"name":"x.ts","path":"libs/a/x.ts","kind":"file","module":"libs","lines":1,"outline":[["x","function",1,1]],"usedBy":1,"users":[["x",1,1,0,0]],"children":[]}]},{"name":"b","path":"libs/b","kind":"dir","module":"libs","lines":2,"children":[{"name":"y.ts","path":"libs/b/y.ts","kind":"file","module":"libs","lines":2,"outline":[["y","constant",2,2]],"children":[]}]}]},{"name":"tools","path":"tools","kind":"package","module":"tools","lines":1,"children":[{"name":"gen","path":"tools/gen","kind":"dir","module":"tools","lines":1,"children":[{"name":"z.ts","path":"tools/gen/z.ts","kind":"file","module":"tools","lines":1,"outline":[["z","constant",1,1]],"children":[]}]}]}]},"moduleEdges":[]})j";
  want.replace(want.find("COMMIT"), 6, head);
  EXPECT_EQ(tree->json(), want);
}

// A tree comes back from its JSON whole; a text that is not such a tree reads as none.
TEST(IndexCodeMapRecords, TreeReadsBackFromItsJson) {
  MapNode file{"a.rs", "src/a.rs", MapNodeKind::File, "core", "a", 3u, {}, {}, {}, {}};
  file.outline = std::vector<OutlineEntry>{{"run", "function", 1, 3}, {"Ünï", "class", 4, 4}};
  file.used_by = 2;
  file.users = std::vector<UserEntry>{{"(top level)", 0, 1, 1, 1}, {"run", 1, 3, 2, 1}};
  // With none of its optional values set, this node shows that a missing key reads back as no
  // value rather than as zero or an empty text.
  MapNode empty_dir{"d", "d", MapNodeKind::Dir, std::nullopt, std::nullopt, std::nullopt, {}, {}, {}, {}};
  MapNode pkg{"libs", "libs", MapNodeKind::Package, std::nullopt, std::nullopt, 3u, {}, {}, {}, {file, empty_dir}};
  const CodeMapTree tree{"abc", MapNode{"repo", "", MapNodeKind::Repo, {}, {}, 3u, {}, {}, {}, {pkg}},
                         {{"x", "y", 4}, {"y", "x", 1}}};
  auto back = CodeMapTree::read(tree.json());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->commit, tree.commit);
  EXPECT_EQ(back->tree, tree.tree);
  EXPECT_EQ(back->module_edges, tree.module_edges);

  const std::string good = tree.json();
  // Only the first occurrence is replaced, and the searched text must occur: otherwise find
  // returns npos and replace throws.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Each text breaks one rule. 4294967296 is one more than 32 unsigned bits hold, so it must be
  // refused and not wrap to 0. The replacement that removes the last children key leaves valid
  // JSON, which shows that the key itself is required.
  for (const std::string& bad : {std::string(), std::string("[]"), std::string("{}"), good.substr(0, good.size() - 1),
                                 with("\"kind\":\"dir\"", "\"kind\":\"folder\""), with("\"lines\":3", "\"lines\":4294967296"),
                                 with("\"lines\":3", "\"lines\":-3"), with("[\"run\",\"function\",1,3]", "[\"run\",\"function\",1]"),
                                 with("\"usedBy\":2", "\"usedBy\":\"2\""), with(",\"children\":[]}]}]}", "}]}]}"),
                                 with("\"weight\":4", "\"weight\":null")}) {
    EXPECT_FALSE(CodeMapTree::read(bad)) << bad;
  }
}

// After a restart the tree comes from what the first build kept, without building the graph again:
// the kept text is what answers (shown by altering it), under this worktree's name, and only for
// the revision it was built at. A kept text that does not read is built again.
TEST(IndexCodeMapTree, RestartAnswersTheKeptTree) {
  ScratchRepo repo;
  repo.write("libs/a/x.ts", "export function x() { return 1; }\n");
  repo.write("libs/b/y.ts", "import { x } from '../a/x';\nexport const y = x();\n");
  const std::string first = repo.commit();
  std::string cold;
  {
    // The index lives in its own block so that it is closed before the next one opens. Otherwise
    // the later answers could come from memory instead of from what was kept on disk.
    auto index = Index::open(repo.path());
    ASSERT_TRUE(index) << index.error().display();
    auto tree = code_map_tree(*index, "HEAD");
    ASSERT_TRUE(tree) << tree.error().display();
    cold = tree->json();
    EXPECT_NE(cold.find("\"usedBy\":1"), std::string::npos) << cold;
  }
  auto reopen = [&] {
    auto index = Index::open(repo.path());
    EXPECT_TRUE(index) << index.error().display();
    return std::move(*index);
  };
  {
    Index index = reopen();
    auto warm = code_map_tree(index, "HEAD");
    ASSERT_TRUE(warm) << warm.error().display();
    EXPECT_EQ(warm->json(), cold);
    // The number 7 cannot come from the source, where one file uses x.ts. Any later answer that
    // holds it was therefore read from this row and not computed again.
    ASSERT_TRUE(index.cache().connection().exec(
        "UPDATE code_map_trees SET tree = replace(tree, '\"usedBy\":1', '\"usedBy\":7');"));
  }
  {
    Index index = reopen();
    auto kept = code_map_tree(index, "HEAD");
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_NE(kept->json().find("\"usedBy\":7"), std::string::npos);
  }
  {
    // Another worktree shares the cache, and its answer carries its own name.
    const std::string wt = repo.path() + "-wt";
    // The worktree is detached because git refuses to check out a branch that another worktree
    // already has. It stands at the same commit, so it asks for the same kept tree.
    repo.git({"worktree", "add", "-q", "--detach", wt, first});
    auto index = Index::open(wt);
    ASSERT_TRUE(index) << index.error().display();
    auto tree = code_map_tree(*index, "HEAD");
    ASSERT_TRUE(tree) << tree.error().display();
    EXPECT_EQ(tree->tree.name, std::filesystem::path(wt).filename().string());
    EXPECT_NE(tree->json().find("\"usedBy\":7"), std::string::npos);
    // The row is damaged through the second worktree's index, then the first repo is asked again.
    // Getting the cold text back, with its count of 1, shows that neither the altered nor the
    // unreadable text was used.
    ASSERT_TRUE(index->cache().connection().exec("UPDATE code_map_trees SET tree = 'not a tree';"));
    // The folder lies beside the scratch repo, so it is removed here by hand. The error code keeps
    // a failed removal from throwing and failing the test.
    std::error_code ec;
    std::filesystem::remove_all(wt, ec);
  }
  {
    Index index = reopen();
    auto rebuilt = code_map_tree(index, "HEAD");
    ASSERT_TRUE(rebuilt) << rebuilt.error().display();
    EXPECT_EQ(rebuilt->json(), cold);
  }
  // A new commit must not be answered with the tree of the old one. Afterwards the first revision
  // is asked for by its hash, and it still gives its own text although HEAD has moved on.
  repo.write("libs/a/x.ts", "export function x() { return 1; }\nexport function w() { return 2; }\n");
  const std::string second = repo.commit();
  {
    Index index = reopen();
    auto next = code_map_tree(index, "HEAD");
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->commit, second);
    EXPECT_NE(next->json().find("[\"w\",\"function\",2,2]"), std::string::npos);
    auto back = code_map_tree(index, first);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->json(), cold);
  }
}

// Counter has two users: the file's `impl Counter` and `tick`, whose `self` the receiver types
// resolve to it.
TEST(IndexCodeMapTree, Workspace) {
  Workspace w;
  auto index = Index::open(w.repo.path());
  ASSERT_TRUE(index) << index.error().display();
  auto tree = code_map_tree(*index, "HEAD");
  ASSERT_TRUE(tree) << tree.error().display();
  EXPECT_EQ(tree->tree.name, std::filesystem::path(w.repo.path()).filename().string());
  tree->tree.name = "repo";
  std::string want = R"j({"commit":"COMMIT","tree":{"name":"repo","path":"","kind":"repo","lines":30,"children":[{"name":".","path":"","kind":"package","module":".","lines":2,"children":[{"name":"Cargo.toml","path":"Cargo.toml","kind":"file","module":".","lines":2,"children":[]}]},{"name":"app","path":"app","kind":"package","module":"app","lines":17,"children":[{"name":"src","path":"app/src","kind":"dir","module":"app","lines":14,"children":[{"name":"lib.rs","path":"app/src/lib.rs","kind":"file","module":"app","lines":14,"outline":[["bump","function",2,4],["Counter","class",6,8],["tick","method",11,13]],"usedBy":1,"users":[["bump",2,2,1,1],["Counter",6,2,0,0]],"children":[]}]},{"name":"Cargo.toml","path":"app/Cargo.toml","kind":"file","module":"app","lines":3,"children":[]}]},{"name":"gen","path":"tools/gen","kind":"package","module":"gen","lines":11,"children":[{"name":"src","path":"tools/gen/src","kind":"dir","module":"gen","lines":5,"children":[{"name":"main.rs","path":"tools/gen/src/main.rs","kind":"file","module":"gen","lines":5,"outline":[["main","function",3,5]],"children":[]}]},{"name":"Cargo.toml","path":"tools/gen/Cargo.toml","kind":"file","module":"gen","lines":6,"children":[]}]}]},"moduleEdges":[{"from":"gen","to":"app","weight":1}]})j";
  want.replace(want.find("COMMIT"), 6, w.head);
  EXPECT_EQ(tree->json(), want);

  // A revision that names no commit stops before anything is built.
  auto tree_of_tree = code_map_tree(*index, "HEAD^{tree}");
  ASSERT_FALSE(tree_of_tree);
  EXPECT_EQ(tree_of_tree.error().display(), "git rev-parse HEAD^{tree}: `HEAD^{tree}` names no commit");
  // After the refused revision the same index still answers: the graph of main is built.
  ASSERT_TRUE(code_map_graph(*index, "main"));
}

// A committed pnpm-workspace.yaml whose aliases copy one long text 90,000 times (870 KB, under the
// bound on values) is refused as a workspace file: the tree is drawn without it, as without one.
TEST(IndexCodeMapTree, AWorkspaceFileOfCopiedAliasesIsLeftOut) {
  // Written out, the aliases would take 90,000 times 600,000 bytes, about 54 GB, from a file that
  // is itself small. A limit on the file's size alone would let it through.
  std::string hostile = "big: &b \"" + std::string(600'000, 'A') + "\"\npackages: ['apps/*'";
  for (int i = 0; i < 90'000; ++i) hostile += ",*b";
  hostile += "]\n";
  // The module name tells the two outcomes apart. With the workspace file accepted, apps/web is a
  // member and takes the name from its own manifest. With it refused, the file falls back to its
  // top-level folder, apps.
  for (const auto& [workspace, module] : std::vector<std::pair<std::string, std::string>>{
           {"packages: ['apps/*']\n", "web"}, {hostile, "apps"}}) {
    ScratchRepo repo;
    repo.write("package.json", R"({"name":"root"})");
    repo.write("pnpm-workspace.yaml", workspace);
    repo.write("apps/web/package.json", R"({"name":"web"})");
    repo.write("apps/web/a.ts", "export const a = 1;\n");
    repo.commit();
    auto index = Index::open(repo.path());
    ASSERT_TRUE(index) << index.error().display();
    auto tree = code_map_tree(*index, "HEAD");
    ASSERT_TRUE(tree) << tree.error().display();
    // A std::function is used because the search calls itself. It returns a pointer into the tree,
    // so the tree must outlive the result.
    std::function<const MapNode*(const MapNode&)> find = [&](const MapNode& n) -> const MapNode* {
      if (n.path == "apps/web/a.ts") return &n;
      for (const auto& c : n.children) {
        if (const auto* hit = find(c)) return hit;
      }
      return nullptr;
    };
    const MapNode* file = find(tree->tree);
    ASSERT_NE(file, nullptr) << tree->json().substr(0, 2000);
    // On failure only the size of the workspace text is printed, since the second one is far too
    // long for a test log.
    EXPECT_EQ(file->module, module) << workspace.size();
  }
}

// Workspace patterns whose brace groups would write gigabytes as they expand (ten groups of two
// before a long run of letters, alone, copied by twenty aliases, or in a package.json) count for
// nothing: the tree is drawn from the other patterns, and the memory stays within bounds.
TEST(IndexCodeMapTree, AWorkspacePatternWhoseBracesWriteGigabytesCountsForNothing) {
  // Ten groups of two give 1,024 words, and each carries the full run of letters: with 800,000 of
  // them, one pattern of under a megabyte would expand to about 820 MB.
  const auto doubling = [](std::size_t letters) {
    std::string p;
    for (int i = 0; i < 10; ++i) p += "{a,b}";
    return p + std::string(letters, 'x');
  };
  std::string aliased = "packages:\n  - 'apps/*'\n  - &p '" + doubling(700'000) + "'\n";
  for (int i = 0; i < 20; ++i) aliased += "  - *p\n";
  const struct {
    const char* what;
    std::string file, text;
  } cases[] = {
      {"one pattern", "pnpm-workspace.yaml", "packages: ['apps/*', '" + doubling(800'000) + "']\n"},
      {"twenty aliases", "pnpm-workspace.yaml", aliased},
      {"a package.json", "package.json", R"({"name":"root","workspaces":["apps/*",")" + doubling(3'000'000) + "\"]}"},
  };
  for (const auto& c : cases) {
    ScratchRepo repo;
    repo.write("package.json", R"({"name":"root"})");
    // This write has to follow the plain package.json, because the last case replaces that file
    // with its own text.
    repo.write(c.file, c.text);
    repo.write("apps/web/package.json", R"({"name":"web"})");
    repo.write("apps/web/a.ts", "export const a = 1;\n");
    repo.commit();
    auto index = Index::open(repo.path());
    ASSERT_TRUE(index) << index.error().display();
    // The measurement starts after the index is open, so only the growth caused by building the
    // tree is counted.
    const testing::PeakGrowth peak;
    auto tree = code_map_tree(*index, "HEAD");
    ASSERT_TRUE(tree) << tree.error().display();
    // Unbounded, the first case rose by 1.6 GB and the others ran out of memory.
    EXPECT_LT(peak.mib(), 400) << c.what;
    std::function<const MapNode*(const MapNode&)> find = [&](const MapNode& n) -> const MapNode* {
      if (n.path == "apps/web/a.ts") return &n;
      for (const auto& child : n.children) {
        if (const auto* hit = find(child)) return hit;
      }
      return nullptr;
    };
    const MapNode* file = find(tree->tree);
    ASSERT_NE(file, nullptr) << c.what;
    EXPECT_EQ(file->module, "web") << c.what;
  }
}

// A root package.json of 300 MB that names the workspace is not read: the tree and the picture are
// drawn as without it, and the memory grows by far less than the file. The same manifest without
// its padding names the member's module.
TEST(IndexCodeMapTree, AManifestOfThreeHundredMegabytesIsNotRead) {
  // The head stops inside the open description string and the tail closes it, so padding of any
  // length between them leaves valid JSON. The workspaces key comes before it, so even a partial
  // read would find the pattern.
  const std::string head = R"({"name":"root","workspaces":["apps/*"],"description":")", tail = "\"}\n";
  for (const std::uint64_t padding : {std::uint64_t{0}, std::uint64_t{300'000'000}}) {
    ScratchRepo repo;
    {
      // The file is streamed in blocks of 64 KB rather than built as one string, because 300 MB
      // held by the test itself would distort the memory measurement. The block scope closes the
      // stream, so everything is on disk before git adds it.
      std::ofstream out(std::filesystem::path(repo.path()) / "package.json", std::ios::binary);
      out << head;
      const std::string block(64 * 1024, 'x');
      // The last block is cut to what is left: 300,000,000 bytes are 4,577 full blocks and 41,728
      // bytes more. With no padding the loop does not run.
      for (std::uint64_t left = padding; left > 0; left -= std::min<std::uint64_t>(left, block.size())) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size())));
      }
      out << tail;
    }
    repo.write("apps/web/package.json", R"({"name":"web"})");
    repo.write("apps/web/a.ts", "export const a = 1;\n");
    // The files are staged beforehand at the fastest compression level, as the default would spend
    // much longer on the large one.
    repo.git({"-c", "core.compression=1", "add", "-A"});
    repo.commit();
    auto index = Index::open(repo.path());
    ASSERT_TRUE(index) << index.error().display();
    const testing::PeakGrowth peak;
    auto tree = code_map_tree(*index, "HEAD");
    ASSERT_TRUE(tree) << tree.error().display();
    auto picture = code_map_picture(repo.path(), "HEAD");
    ASSERT_TRUE(picture) << picture.error().display();
    // One bound covers both the tree and the picture. 200 MiB is less than the 286 MiB of the
    // padded manifest, so holding it whole even once would exceed it.
    EXPECT_LT(peak.mib(), 200) << padding;
    std::function<const MapNode*(const MapNode&)> find = [&](const MapNode& n) -> const MapNode* {
      if (n.path == "apps/web/a.ts") return &n;
      for (const auto& child : n.children) {
        if (const auto* hit = find(child)) return hit;
      }
      return nullptr;
    };
    for (const CodeMapTree* answer : {&*tree, &*picture}) {
      const MapNode* file = find(answer->tree);
      ASSERT_NE(file, nullptr) << padding;
      // Two truth values are compared: the module must be web without padding and must be
      // something else with it. Both answers are held to this, so the picture cannot accept a
      // manifest that the tree refuses.
      EXPECT_EQ(file->module == "web", padding == 0) << padding << ": " << file->module.value_or("");
    }
  }
}

// Debian's serde crate: a chosen file's count and outline, worked out from its text.
TEST(IndexCodeMapTree, RealSerde) {
  const std::filesystem::path crate = "/usr/share/cargo/registry/serde-1.0.152";
  // A missing crate fails the test instead of skipping it, so the checks on real code cannot drop
  // out unnoticed.
  ASSERT_TRUE(std::filesystem::exists(crate / "src/de/utf8.rs")) << "Debian's serde crate is not installed";
  ScratchRepo repo;
  repo.copy_in(crate / "src", "src");
  repo.write("Cargo.toml", "[package]\nname = \"serde\"\nversion = \"1.0.152\"\n");
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();
  auto tree = code_map_tree(*index, "HEAD");
  ASSERT_TRUE(tree) << tree.error().display();
  std::function<const MapNode*(const MapNode&, const std::string&)> find = [&](const MapNode& n, const std::string& path) -> const MapNode* {
    // The kind is tested as well as the path, because nodes of different kinds can share one: the
    // package src and the module inside it both have the path "src".
    if (n.kind == MapNodeKind::File && n.path == path) return &n;
    for (const MapNode& c : n.children)
      if (const MapNode* hit = find(c, path)) return hit;
    return nullptr;
  };
  const MapNode* utf8 = find(tree->tree, "src/de/utf8.rs");
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(utf8->lines, 46u);
  ASSERT_TRUE(utf8->outline);
  const std::vector<OutlineEntry> outline = {
      {"TAG_CONT", "constant", 3, 3},    {"TAG_TWO_B", "constant", 4, 4}, {"TAG_THREE_B", "constant", 5, 5},
      {"TAG_FOUR_B", "constant", 6, 6},  {"MAX_ONE_B", "constant", 7, 7}, {"MAX_TWO_B", "constant", 8, 8},
      {"MAX_THREE_B", "constant", 9, 9}, {"encode", "function", 12, 35},  {"Encode", "class", 37, 40},
      {"as_str", "method", 43, 45}};
  EXPECT_EQ(*utf8->outline, outline);
  // One directory module per folder, grouped in the package "src"; the line sums are what wc -l
  // gives for the crate's files.
  EXPECT_EQ(utf8->module, "src/de");
  ASSERT_EQ(tree->tree.children.size(), 2u);
  // The 3 is the manifest written above, the only file outside src. The four modules listed below
  // add up to the rest: 700 + 7084 + 4535 + 3361 = 15680.
  EXPECT_EQ(tree->tree.lines, 15680u + 3u);
  const MapNode& root_module = tree->tree.children[0];
  EXPECT_EQ(root_module.name, ".");
  EXPECT_EQ(root_module.kind, MapNodeKind::Package);
  const MapNode& src = tree->tree.children[1];
  EXPECT_EQ(src.name, "src");
  EXPECT_EQ(src.path, "src");
  EXPECT_EQ(src.kind, MapNodeKind::Package);
  // The package only groups several modules, so it names none itself. The files directly in src
  // get a module of their own, which has the package's path and no label, as nothing is left of
  // its name once the package's is taken off.
  EXPECT_FALSE(src.module);
  EXPECT_FALSE(src.label);
  EXPECT_EQ(src.lines, 15680u);
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>, std::uint32_t>> modules;
  for (const MapNode& m : src.children) {
    EXPECT_EQ(m.kind, MapNodeKind::Module);
    modules.emplace_back(m.name, m.path, m.label, *m.lines);
  }
  EXPECT_EQ(modules, (decltype(modules){{"src", "src", std::nullopt, 700},
                                        {"src/de", "src/de", "de", 7084},
                                        {"src/private", "src/private", "private", 4535},
                                        {"src/ser", "src/ser", "ser", 3361}}));
}


// The full tree with what only the graph knows taken out: what the picture must equal.
MapNode picture_of_full(MapNode n) {
  n.outline.reset();
  n.used_by.reset();
  n.users.reset();
  for (MapNode& c : n.children) c = picture_of_full(std::move(c));
  return n;
}

// The picture answers from git alone, before any file is parsed, with the full tree's nodes and
// lines; cases: a workspace of two crates, and Debian's serde crate.
TEST(IndexCodeMapPicture, FilesAndLinesBeforeAnythingIsIndexed) {
  const std::filesystem::path serde = "/usr/share/cargo/registry/serde-1.0.152";
  ASSERT_TRUE(std::filesystem::exists(serde / "src")) << "Debian's serde crate is not installed";
  struct Case {
    const char* what;
    // Each case fills a fresh repo through this function, so neither the files nor the cache of
    // one case can influence the next.
    std::function<void(ScratchRepo&)> fill;
  };
  const Case cases[] = {
      {"workspace",
       [](ScratchRepo& r) {
         r.write("Cargo.toml", "[workspace]\nmembers = [\"app\", \"tools/gen\"]\n");
         r.write("app/Cargo.toml", "[package]\nname = \"app\"\n");
         r.write("app/src/lib.rs", "pub fn bump(x: u32) -> u32 {\n    x + 1\n}\n");
         r.write("app/src/empty.rs", "");
         r.write("tools/gen/Cargo.toml", "[package]\nname = \"gen\"\n\n[dependencies]\napp = { path = \"../../app\" }\n");
         r.write("tools/gen/src/main.rs", "use app::bump;\n\nfn main() {\n    bump(1);\n}\n");
         r.write("tools/gen/logo.png", "\x89PNG\r\n");
       }},
      {"serde",
       [&](ScratchRepo& r) {
         r.copy_in(serde / "src", "src");
         r.write("Cargo.toml", "[package]\nname = \"serde\"\nversion = \"1.0.152\"\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchRepo repo;
    c.fill(repo);
    const std::string head = repo.commit();
    // The picture has to be asked for before the index is opened below, since the check that no
    // cache file exists would otherwise say nothing about the picture.
    auto picture = code_map_picture(repo.path(), "HEAD");
    ASSERT_TRUE(picture) << picture.error().display();
    EXPECT_EQ(picture->commit, head);
    // Module edges come from the graph, so the picture has none, even for the workspace whose gen
    // crate depends on app.
    EXPECT_TRUE(picture->module_edges.empty());
    auto not_a_commit = code_map_picture(repo.path(), "HEAD^{tree}");
    ASSERT_FALSE(not_a_commit);
    EXPECT_EQ(not_a_commit.error().display(), "git rev-parse HEAD^{tree}: `HEAD^{tree}` names no commit");
    auto cache = default_cache_path(repo.path());
    ASSERT_TRUE(cache) << cache.error().display();
    EXPECT_FALSE(std::filesystem::exists(*cache)) << "the picture opened the index";

    auto index = Index::open(repo.path());
    ASSERT_TRUE(index) << index.error().display();
    auto tree = code_map_tree(*index, "HEAD");
    ASSERT_TRUE(tree) << tree.error().display();
    // This guards the comparison after it. If the full tree carried no outline or users, stripping
    // them would change nothing, and the equality would hold without showing that the picture does
    // without the graph.
    EXPECT_NE(to_json(tree->tree), to_json(picture->tree)) << "the full tree carries no outline";
    EXPECT_EQ(to_json(picture->tree), to_json(picture_of_full(tree->tree)));
  }
}

}  // namespace
}  // namespace calvorine_index::code_map
