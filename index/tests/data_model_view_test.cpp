// The data-model view of known changes to small Rust and TypeScript sources and to regex-syntax as
// Debian ships it, in scratch repositories: which types are touched, added and removed, the
// neighbours and relations shown, and each type's lines with the change laid in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "data_model/view.h"
#include "support.h"

namespace calvorine_index::data_model {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// "{id} {status} +{added} -{removed} h{hidden}"
std::vector<std::string> types_of(const DataModel& m) {
  // Each type becomes one string, so a failed comparison prints the whole view and also checks the
  // order of the types.
  std::vector<std::string> out;
  for (const auto& t : m.types) {
    out.push_back(t.id + " " + t.status + " +" + std::to_string(t.added) + " -" + std::to_string(t.removed) + " h" +
                  std::to_string(t.hidden));
  }
  return out;
}

// "{from} -> {to} {count} {status}"
std::vector<std::string> edges_of(const DataModel& m) {
  std::vector<std::string> out;
  for (const auto& e : m.edges) out.push_back(e.from + " -> " + e.to + " " + std::to_string(e.count) + " " + e.status);
  return out;
}

// "{mark}{head line or _}/{base line or _} {text}"
std::vector<std::string> lines_of(const ModelType& t) {
  std::vector<std::string> out;
  for (const auto& l : t.lines) {
    // The underscore stands for a missing number. In the listings below a removed line has just a
    // base number, while added and unchanged lines have just a head number.
    out.push_back(std::string(1, l.mark) + (l.line ? std::to_string(*l.line) : "_") + "/" +
                  (l.old ? std::to_string(*l.old) : "_") + " " + l.text);
  }
  return out;
}

// Returns the first type of that name, or null when there is none. The pointer leads into the
// model, so the model must outlive it.
const ModelType* type_named(const DataModel& m, const std::string& name) {
  for (const auto& t : m.types) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// A scratch repository with two commits, before as base and after as head. The second set is laid
// over the first: a file it does not mention stays as it was, and one given an empty text is
// deleted. An empty file therefore cannot be expressed in after.
struct Change {
  testing::ScratchRepo repo;
  std::string base, head;
  Change(const Files& before, const Files& after) {
    for (const auto& [p, text] : before) repo.write(p, text);
    // The first commit has to be made before the second set is written, or both states would end
    // up in one commit and there would be nothing to compare.
    base = repo.commit();
    for (const auto& [p, text] : after) {
      if (text.empty()) fs::remove(fs::path(repo.path()) / p);
      else repo.write(p, text);
    }
    head = repo.commit();
  }
  Result<DataModel> view() const {
    auto index = Index::open(repo.path());
    // A gtest ASSERT needs a function returning void, so the failure is recorded here and the
    // error is handed on for the caller's own ASSERT to stop the test.
    EXPECT_TRUE(index);
    if (!index) return std::unexpected(index.error());
    return data_model(*index, base, head);
  }
};

const std::string kModel =
    "pub struct Point {\n"
    "    pub x: i32,\n"
    "    pub y: i32,\n"
    "}\n"
    "\n"
    "pub struct Line {\n"
    "    pub a: Point,\n"
    "    pub b: Point,\n"
    "}\n"
    "\n"
    "pub struct Old {\n"
    "    pub v: u8,\n"
    "}\n"
    "\n"
    "pub fn len(l: &Line) -> i32 {\n"
    "    l.a.x - l.b.x\n"
    "}\n";

TEST(DataModelView, KnownChangeToRustTypes) {
  // src/lib.rs is named just in the first set, so it is the same in both commits. The new text
  // also swaps the operands inside len, which must not show up as a change to any type.
  Change c({{"src/lib.rs", "pub mod model;\n"}, {"src/model.rs", kModel}},
           {{"src/model.rs",
             "/// A point on the plane.\n"
             "pub struct Point {\n"
             "    pub x: i32,\n"
             "    pub z: i32,\n"
             "}\n"
             "\n"
             "pub struct Line {\n"
             "    pub a: Point,\n"
             "    pub b: Point,\n"
             "}\n"
             "\n"
             "pub struct Shape {\n"
             "    pub at: Point,\n"
             "}\n"
             "\n"
             "pub fn len(l: &Line) -> i32 {\n"
             "    l.b.x - l.a.x\n"
             "}\n"}});
  auto m = c.view();
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->base, c.base);
  EXPECT_EQ(m->head, c.head);
  // Point gained a comment and had a field rewritten; Line is a neighbour; Old vanished; Shape is new.
  EXPECT_EQ(types_of(*m), (std::vector<std::string>{"src/model.rs#Point@2 changed +2 -1 h0",
                                                    "src/model.rs#Line@7 unchanged +0 -0 h0",
                                                    "gone:src/model.rs#Old@11 removed +0 -3 h0",
                                                    "src/model.rs#Shape@12 added +2 -0 h0"}));
  // Line has two fields of type Point, hence the count of 2. Its relation is unchanged although
  // Point itself changed, while Shape's is added because Shape is new.
  EXPECT_EQ(edges_of(*m), (std::vector<std::string>{"src/model.rs#Line@7 -> src/model.rs#Point@2 2 unchanged",
                                                    "src/model.rs#Shape@12 -> src/model.rs#Point@2 1 added"}));
  const auto* point = type_named(*m, "Point");
  ASSERT_NE(point, nullptr);
  // The listing starts at the new comment; the old field stands just before the line that replaced it.
  EXPECT_EQ(lines_of(*point), (std::vector<std::string>{"+1/_ /// A point on the plane.", " 2/_ pub struct Point {",
                                                        " 3/_     pub x: i32,", "-_/3     pub y: i32,",
                                                        "+4/_     pub z: i32,", " 5/_ }"}));
  EXPECT_EQ(point->kind, "class");
  EXPECT_EQ(point->module, "src");
  EXPECT_EQ(point->line, 2u);
  EXPECT_EQ(point->end_line, 5u);
  // Old is listed with all three of its lines removed, closing brace included. Shape, which takes
  // its place, counts just two added lines of its three.
  const auto* old = type_named(*m, "Old");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->path, "src/model.rs");
  EXPECT_EQ(lines_of(*old), (std::vector<std::string>{"-_/11 pub struct Old {", "-_/12     pub v: u8,", "-_/13 }"}));
  const auto* line = type_named(*m, "Line");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(lines_of(*line), (std::vector<std::string>{" 7/_ pub struct Line {", " 8/_     pub a: Point,",
                                                       " 9/_     pub b: Point,", " 10/_ }"}));
}

// One hunk that rewrites three one-line types: git lists the three old lines before the three new
// ones, and each type still shows its own old line with its old line number.
TEST(DataModelView, OneHunkRewritingSeveralOneLineTypes) {
  Change c({{"src/lib.rs", "pub struct A(u8);\npub struct B(u8);\npub struct C(u8);\n"}},
           {{"src/lib.rs", "pub struct A(u16);\npub struct B(u16);\npub struct C(u16);\n"}});
  auto m = c.view();
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(types_of(*m), (std::vector<std::string>{"src/lib.rs#A@1 changed +1 -1 h0", "src/lib.rs#B@2 changed +1 -1 h0",
                                                    "src/lib.rs#C@3 changed +1 -1 h0"}));
  // No line is inserted or deleted overall, so each type has the same number on both sides. Giving
  // all three old lines to the first type would break the counts above as well as these listings.
  const std::vector<std::pair<std::string, std::vector<std::string>>> wants{
      {"A", {"-_/1 pub struct A(u8);", "+1/_ pub struct A(u16);"}},
      {"B", {"-_/2 pub struct B(u8);", "+2/_ pub struct B(u16);"}},
      {"C", {"-_/3 pub struct C(u8);", "+3/_ pub struct C(u16);"}},
  };
  for (const auto& [name, lines] : wants) {
    const auto* t = type_named(*m, name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(lines_of(*t), lines) << name;
  }
}

// One before and after pair with the rendered types and relations expected from it. Empty lists
// mean that the view must show nothing at all.
struct Case {
  const char* name;
  Files before, after;  // an empty text deletes the file
  std::vector<std::string> types, edges;
};

TEST(DataModelView, WhatCountsAsTouched) {
  const std::string point = "pub struct Point {\n    pub x: i32,\n}\n\npub fn f() -> i32 {\n    1\n}\n";
  const std::vector<Case> cases = {
      {"a change inside a function body touches no type",
       {{"src/lib.rs", point}},
       {{"src/lib.rs", "pub struct Point {\n    pub x: i32,\n}\n\npub fn f() -> i32 {\n    2\n}\n"}},
       {},
       {}},
      {"blank lines added inside a type do not touch it",
       {{"src/lib.rs", point}},
       {{"src/lib.rs", "pub struct Point {\n\n    pub x: i32,\n\n}\n\npub fn f() -> i32 {\n    1\n}\n"}},
       {},
       {}},
      {"an attribute added above a type lands on it",
       {{"src/lib.rs", point}},
       {{"src/lib.rs", "#[derive(Debug)]\npub struct Point {\n    pub x: i32,\n}\n\npub fn f() -> i32 {\n    1\n}\n"}},
       {"src/lib.rs#Point@2 changed +1 -0 h0"},
       {}},
      {"a comment with nothing but blank lines below it lands nowhere",
       {{"src/lib.rs", point}},
       {{"src/lib.rs", point + "\n// trailing note\n\n\n"}},
       {},
       {}},
      {"a renamed file keeps its types",
       {{"src/lib.rs", "pub mod a;\n"}, {"src/a.rs", point}},
       {{"src/lib.rs", "pub mod b;\n"}, {"src/a.rs", ""}, {"src/b.rs", point}},
       {},
       {}},
      {"every outermost type of a deleted file is removed",
       {{"src/lib.rs", "pub mod a;\npub mod keep;\n"},
        {"src/a.rs", "use crate::keep::Keep;\n\npub struct A {\n    pub k: Keep,\n}\n\npub enum E {\n    X,\n}\n"},
        {"src/keep.rs", "pub struct Keep {\n    pub n: u8,\n}\n"}},
       {{"src/lib.rs", "pub mod keep;\n"}, {"src/a.rs", ""}},
       // A referred to Keep at base; Keep is shown as its neighbour, and the relation as removed.
       {"gone:src/a.rs#A@3 removed +0 -3 h0", "gone:src/a.rs#E@7 removed +0 -3 h0",
        "src/keep.rs#Keep@1 unchanged +0 -0 h0"},
       {"gone:src/a.rs#A@3 -> src/keep.rs#Keep@1 1 removed"}},
      {"a TypeScript interface that gains a member",
       {{"src/a.ts", "export interface Cfg {\n  name: string;\n}\n"}},
       {{"src/a.ts", "export interface Cfg {\n  name: string;\n  port: number;\n}\n"}},
       {"src/a.ts#Cfg@1 changed +1 -0 h0"},
       {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Every case gets its own repository, so no history or file carries over from the case before.
    Change c(k.before, k.after);
    auto m = c.view();
    // This ASSERT leaves the whole test, so the cases after a failing view are not run. The trace
    // above tells which case it was.
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(types_of(*m), k.types);
    EXPECT_EQ(edges_of(*m), k.edges);
  }
}

TEST(DataModelView, ATouchedTypeShowsItsEightNearestNeighbours) {
  // Hub refers to N0..N7 twice each and to N8, N9 once: the eight with two references are shown.
  std::string types, hub = "pub struct Hub {\n";
  for (int i = 0; i < 10; ++i) {
    types += "pub struct N" + std::to_string(i) + " {\n    pub v: u8,\n}\n";
    hub += "    pub a" + std::to_string(i) + ": N" + std::to_string(i) + ",\n";
    // The second field raises the reference count to 2 for N0 to N7. N8 and N9 stay at 1 and so
    // lose their places.
    if (i < 8) hub += "    pub b" + std::to_string(i) + ": N" + std::to_string(i) + ",\n";
  }
  // Both texts share everything up to the end of Hub's fields, so the single added line lies
  // inside Hub and the N types are present just as neighbours.
  Change c({{"src/lib.rs", types + hub + "}\n"}}, {{"src/lib.rs", types + hub + "    pub extra: u8,\n}\n"}});
  auto m = c.view();
  ASSERT_TRUE(m) << m.error().display();
  std::vector<std::string> names;
  for (const auto& t : m->types) names.push_back(t.name + ":" + t.status);
  // The types appear in file order, not by nearness: Hub is declared last and comes last, although
  // it is the one that changed.
  EXPECT_EQ(names, (std::vector<std::string>{"N0:unchanged", "N1:unchanged", "N2:unchanged", "N3:unchanged",
                                             "N4:unchanged", "N5:unchanged", "N6:unchanged", "N7:unchanged",
                                             "Hub:changed"}));
  const auto* h = type_named(*m, "Hub");
  ASSERT_NE(h, nullptr);
  // The two neighbours left out, N8 and N9, are counted here, and their relations are missing from
  // the edges as well: 8 remain of 10.
  EXPECT_EQ(h->hidden, 2u);
  EXPECT_EQ(h->added, 1u);
  ASSERT_EQ(m->edges.size(), 8u);
  for (const auto& e : m->edges) {
    EXPECT_EQ(e.from, h->id);
    EXPECT_EQ(e.count, 2u);
    // The status belongs to the relation, not to its ends. Hub changed, but it referred to each of
    // these types before.
    EXPECT_EQ(e.status, "unchanged");
  }
}

TEST(DataModelView, SameCommitIsEmptyAndBadRevisionsAreRefused) {
  Change c({{"src/lib.rs", kModel}}, {{"src/lib.rs", kModel + "\npub struct More {\n    pub m: u8,\n}\n"}});
  auto index = Index::open(c.repo.path());
  ASSERT_TRUE(index);
  auto same = data_model(*index, c.head, c.head);
  ASSERT_TRUE(same) << same.error().display();
  EXPECT_EQ(to_json(*same), R"({"base":")" + c.head + R"(","head":")" + c.head + R"(","types":[],"edges":[]})");
  // A name that does not exist, one shaped like a command option and one with a line break must
  // all end in the same kind of error, with the text repeated as given.
  for (const std::string bad : {"no-such-branch", "--output=/tmp/x", "HEAD\nmain"}) {
    auto r = data_model(*index, bad, c.head);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "git rev-parse " + bad + ": `" + bad + "` names no commit");
  }
}

TEST(DataModelView, AFieldAddedToARealCrateType) {
  // The test reads the crate's sources from this directory, so it needs them installed there.
  const fs::path crate = "/usr/share/cargo/registry/regex-syntax-0.6.27";
  testing::ScratchRepo repo;
  repo.copy_in(crate, "regex-syntax");
  const std::string base = repo.commit("real code");
  const fs::path ast = fs::path(repo.path()) / "regex-syntax/src/ast/mod.rs";
  std::string text = testing::read_file(ast);
  // The doc comment is part of the anchor to tie the edit to one particular column field; find
  // takes the first place where both lines match exactly.
  const std::string anchor = "    /// The approximate column number, starting at `1`.\n    pub column: usize,\n";
  auto at = text.find(anchor);
  // Without a match at would be npos, and the insert below would work from a meaningless position.
  ASSERT_NE(at, std::string::npos);
  text.insert(at + anchor.size(), "    pub depth: usize,\n");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the commit reads it.
  std::ofstream(ast, std::ios::binary) << text;
  const std::string head = repo.commit("a field");
  // Both numbers are looked up after the edit, so they are head lines, as the id and the added
  // line below require.
  const std::size_t added_line = testing::line_of(ast, "pub depth: usize,");
  const std::size_t struct_line = testing::line_of(ast, "pub struct Position {");

  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto m = data_model(*index, base, head);
  ASSERT_TRUE(m) << m.error().display();
  const ModelType* position = nullptr;
  std::size_t changed = 0;
  for (const auto& t : m->types) {
    if (t.status != "unchanged") ++changed;
    // The status is tested along with the name, so that an unchanged type also called Position is
    // not picked up.
    if (t.name == "Position" && t.status == "changed") position = &t;
  }
  EXPECT_EQ(changed, 1u);
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->id, "regex-syntax/src/ast/mod.rs#Position@" + std::to_string(struct_line));
  EXPECT_EQ(position->added, 1u);
  EXPECT_EQ(position->removed, 0u);
  std::vector<const ModelLine*> marked;
  for (const auto& l : position->lines) {
    if (l.mark != ' ') marked.push_back(&l);
  }
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0]->mark, '+');
  // The optional is compared with a plain number, so a missing line number fails here too.
  EXPECT_EQ(marked[0]->line, added_line);
  EXPECT_EQ(marked[0]->text, "    pub depth: usize,");
  // Span holds two Positions; it is among the nearest neighbours and their relation existed before.
  const auto* span = type_named(*m, "Span");
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->status, "unchanged");
  bool span_edge = false;
  for (const auto& e : m->edges) {
    // With one changed type, each relation shown must have it at one end; relations between two
    // neighbours would fail this.
    EXPECT_TRUE(e.from == position->id || e.to == position->id) << e.from << " -> " << e.to;
    EXPECT_EQ(e.status, "unchanged");
    span_edge |= e.from == span->id && e.to == position->id;
  }
  EXPECT_TRUE(span_edge);
  // The one changed type plus at most twice kNeighbours around it.
  EXPECT_LE(m->types.size(), 1u + 2 * kNeighbours);
}

}  // namespace
}  // namespace calvorine_index::data_model
