// The code map of a change and its probes, on scratch repositories whose changes and answers are
// worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>

#include "code_map_change/change_view.h"
#include "code_map/shared.h"
#include "code_map_change/probes.h"
#include "contract/delta.h"
#include "facade/repo_graph.h"
#include "impact/between.h"
#include "seams/seams.h"
#include "support.h"

namespace calvorine_index::code_map {
namespace {

using testing::ScratchRepo;

std::string with_ids(std::string json, const std::string& base, const std::string& head) {
  for (auto at = json.find("BASE"); at != std::string::npos; at = json.find("BASE")) json.replace(at, 4, base);
  for (auto at = json.find("HEAD"); at != std::string::npos; at = json.find("HEAD")) json.replace(at, 4, head);
  return json;
}

CodeMapChange change_of(const ScratchRepo& repo, const std::string& from, const std::string& to) {
  auto index = Index::open(repo.path());
  EXPECT_TRUE(index) << index.error().display();
  if (!index) return {};
  auto change = code_map_change(*index, from, to);
  EXPECT_TRUE(change) << change.error().display();
  return change ? *change : CodeMapChange{};
}

const MapChangedDef* changed_named(const CodeMapChange& c, const std::string& name) {
  auto it = std::find_if(c.changed.begin(), c.changed.end(), [&](const MapChangedDef& d) { return d.name == name; });
  return it == c.changed.end() ? nullptr : &*it;
}

// alpha's body changes, a blank line and a constant below beta count for the constant (the blank
// leads into it), and a comment at the end of the file belongs to no definition.
TEST(IndexCodeMapChange, SmallChangeRecord) {
  ScratchRepo repo;
  repo.write("src/lib.rs", "pub fn alpha(x: u32) -> u32 {\n    x + 1\n}\n\npub fn beta(y: u32) -> u32 {\n    alpha(y) * 2\n}\n");
  std::string base = repo.commit();
  repo.write("src/lib.rs",
             "pub fn alpha(x: u32) -> u32 {\n    x + 2\n}\n\npub fn beta(y: u32) -> u32 {\n    alpha(y) * 2\n}\n\n"
             "const Z: u32 = 1;\n// end\n");
  std::string head = repo.commit();
  CodeMapChange change = change_of(repo, "HEAD~1", "HEAD");
  const std::string want = R"j({"base":"BASE","head":"HEAD","files":[{"path":"src/lib.rs","added":4,"removed":1,"status":"M"}],)j"
      R"j("changed":[{"id":"src/lib.rs#alpha@1","path":"src/lib.rs","name":"alpha","kind":"function","line":1,"endLine":3,"added":1,"removed":1,"ranges":[[2,2]],"patch":"@@ -1,7 +1,10 @@\n pub fn alpha(x: u32) -> u32 {\n-    x + 1\n+    x + 2\n }"},)j"
      R"j({"id":"src/lib.rs#Z@9","path":"src/lib.rs","name":"Z","kind":"constant","line":9,"endLine":9,"added":2,"removed":0,"ranges":[[8,9]],"patch":"@@ -1,7 +1,10 @@\n+\n+const Z: u32 = 1;"}],)j"
      R"j("fileOnly":[{"path":"src/lib.rs","added":1,"removed":0,"ranges":[[10,10]],"patch":"@@ -1,7 +1,10 @@\n+// end"}],)j"
      R"j("defs":{"src/lib.rs#(top level)@0":{"path":"src/lib.rs","name":"(top level)","kind":"file","line":0,"endLine":0,"test":false,"module":"src","sig":"","src":""},)j"
      R"j("src/lib.rs#Z@9":{"path":"src/lib.rs","name":"Z","kind":"constant","line":9,"endLine":9,"test":false,"module":"src","sig":"const Z: u32 = 1;","src":"const Z: u32 = 1;"},)j"
      R"j("src/lib.rs#alpha@1":{"path":"src/lib.rs","name":"alpha","kind":"function","line":1,"endLine":3,"test":false,"module":"src","sig":"pub fn alpha(x: u32) -> u32 {","src":"pub fn alpha(x: u32) -> u32 {\n    x + 2\n}"},)j"
      R"j("src/lib.rs#beta@5":{"path":"src/lib.rs","name":"beta","kind":"function","line":5,"endLine":7,"test":false,"module":"src","sig":"pub fn beta(y: u32) -> u32 {","src":"pub fn beta(y: u32) -> u32 {\n    alpha(y) * 2\n}"}},)j"
      R"j("edges":[{"from":"src/lib.rs#beta@5","to":"src/lib.rs#alpha@1","kind":"reference","via":"local","count":1,"confidence":0.95}],)j"
      R"j("probes":{"architecture":{"added":[],"removed":[],"grown":[]},"forgotten":[],"deletedStillReferenced":[],"contract":[],)j"
      R"j("untested":["src/lib.rs#alpha@1"],"checked":{"languages":{"rust":1},"noAnalyzer":[],"modules":1,"moduleEdges":0}},)j"
      R"j("seams":{"base":"BASE","head":"HEAD","seams":[],"more":0,"kinds":["env var"],"problems":[]}})j";
  EXPECT_EQ(change.json(), with_ids(want, base, head));

  // The same revision on both sides shows nothing.
  CodeMapChange same = change_of(repo, head, "HEAD");
  EXPECT_EQ(same.base, head);
  EXPECT_EQ(same.head, head);
  EXPECT_TRUE(same.files.empty() && same.changed.empty() && same.file_only.empty() && same.defs.empty() &&
              same.edges.empty());

  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto unknown = code_map_change(*index, "nope", "HEAD");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "git rev-parse nope: `nope` names no commit");
}

// What removals, blank lines, renames and deletions count for.
// The change view carries the seams the change crosses, the same record the seams query gives:
// here the environment variable a function reads is renamed, so its seam changes.
TEST(IndexCodeMapChange, CarriesTheSeamsOfTheChange) {
  ScratchRepo repo;
  repo.write("src/lib.rs",
             "pub fn port() -> String {\n    std::env::var(\"PORT\").unwrap_or_default()\n}\n\n"
             "pub fn serve() -> String {\n    port()\n}\n");
  repo.commit();
  repo.write("src/lib.rs",
             "pub fn port() -> String {\n    std::env::var(\"HTTP_PORT\").unwrap_or_default()\n}\n\n"
             "pub fn serve() -> String {\n    port()\n}\n");
  repo.commit();
  CodeMapChange change = change_of(repo, "HEAD~1", "HEAD");
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto set = impact::between(repo.path(), "HEAD~1", "HEAD");
  ASSERT_TRUE(set);
  auto hg = index->graph(set->head);
  auto bg = index->graph(set->base);
  ASSERT_TRUE(hg && bg);
  auto delta = contract::contract_delta_in(*index, *set, &*bg);
  ASSERT_TRUE(delta);
  auto alone = seams::seams_in(*index, *set, *hg, *bg, delta->items);
  ASSERT_TRUE(alone) << alone.error().display();
  EXPECT_EQ(change.seams, *alone);
  std::vector<std::string> keys;
  for (const auto& seam : change.seams.seams) keys.push_back(seam.kind + " " + seam.key + " " + seam.status);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"env var HTTP_PORT added", "env var PORT removed"}));
  const std::string json = change.json();
  EXPECT_TRUE(json.ends_with(",\"seams\":" + seams::to_json(*alone) + "}")) << json;
}

TEST(IndexCodeMapChange, RemovalsBlanksRenamesAndDeletions) {
  ScratchRepo repo;
  repo.write("Cargo.toml", "[package]\nname = \"m\"\nversion = \"0.1.0\"\n");
  repo.write("src/lib.rs",
             "pub fn keep(x: u32) -> u32 {\n    let a = x;\n    let b = a;\n    b\n}\n\n"
             "pub fn gone(x: u32) -> u32 {\n    x\n}\n\npub fn spaced() {\n    let q = 1;\n}\n");
  repo.write("src/old.rs", "pub fn moved() -> u32 {\n    1\n}\n");
  repo.write("src/same.rs", "pub fn same() -> u32 {\n    7\n}\n");
  repo.write("src/dead.rs", "pub fn dead() -> u32 {\n    0\n}\n");
  repo.write("Cargo.lock", "# lock\nversion = 3\n");
  std::string base = repo.commit();
  repo.write("src/lib.rs",
             "pub fn keep(x: u32) -> u32 {\n    let a = x;\n    a\n}\n\npub fn spaced() {\n\n    let q = 1;\n}\n");
  std::filesystem::remove(std::filesystem::path(repo.path()) / "src/old.rs");
  repo.write("src/new.rs", "pub fn moved() -> u32 {\n    2\n}\n");
  std::filesystem::rename(std::filesystem::path(repo.path()) / "src/same.rs",
                          std::filesystem::path(repo.path()) / "src/renamed.rs");
  std::filesystem::remove(std::filesystem::path(repo.path()) / "src/dead.rs");
  std::filesystem::remove(std::filesystem::path(repo.path()) / "Cargo.lock");
  repo.commit();
  CodeMapChange c = change_of(repo, "HEAD~1", "HEAD");

  std::vector<std::string> files;
  for (const MapChangedFile& f : c.files) files.push_back(to_json(f));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{
                       R"({"path":"Cargo.lock","added":0,"removed":2,"status":"D"})",
                       R"({"path":"src/dead.rs","added":0,"removed":3,"status":"D","wasIn":{"name":"src","dir":"src"}})",
                       R"({"path":"src/lib.rs","added":2,"removed":6,"status":"M"})",
                       R"({"path":"src/new.rs","added":1,"removed":1,"status":"R"})",
                       R"({"path":"src/renamed.rs","added":0,"removed":0,"status":"R"})"}));

  // git's patch takes keep's closing brace with its two lines and adds "a": the removals anchor
  // at the head line after the removal point, which the added line covers.
  const MapChangedDef* keep = changed_named(c, "keep");
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(keep->added, 1u);
  EXPECT_EQ(keep->removed, 3u);
  EXPECT_EQ(keep->ranges, (LineRanges{{3, 3}}));
  // A function that changed only by a blank line is no change; gone has no head twin, so its
  // lines are the file's.
  EXPECT_EQ(changed_named(c, "spaced"), nullptr);
  EXPECT_EQ(changed_named(c, "gone"), nullptr);
  const MapChangedDef* moved = changed_named(c, "moved");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->path, "src/new.rs");
  EXPECT_EQ(moved->ranges, (LineRanges{{2, 2}}));
  EXPECT_EQ(changed_named(c, "same"), nullptr);
  EXPECT_EQ(changed_named(c, "dead"), nullptr);

  std::vector<std::string> only;
  for (const MapFileOnly& f : c.file_only) only.push_back(f.path + " +" + std::to_string(f.added) + " -" + std::to_string(f.removed));
  EXPECT_EQ(only, (std::vector<std::string>{"Cargo.lock +0 -2", "src/dead.rs +0 -3", "src/lib.rs +0 -3"}));

  // Every definition of a changed file is shown; the renamed file's too, the deleted file's not.
  EXPECT_TRUE(c.defs.contains("src/lib.rs#spaced@6"));
  EXPECT_TRUE(c.defs.contains("src/renamed.rs#same@1"));
  EXPECT_FALSE(c.defs.contains("src/dead.rs#dead@1"));
  for (const MapChangedDef& d : c.changed) EXPECT_TRUE(c.defs.contains(d.id)) << d.id;
  // dead and gone are removed and named nowhere else.
  EXPECT_TRUE(c.probes.deleted_still_referenced.empty());
}

// A removed line counts for the head namesake of its definition whose lines hold the removal
// point, not for the first one of the file.
TEST(IndexCodeMapChange, RemovalGoesToTheNamesakeThatHoldsIt) {
  ScratchRepo repo;
  const std::string a = "pub struct A;\nimpl A {\n    pub fn new() -> A {\n        let _ = 1;\n        A\n    }\n}\n";
  repo.write("src/lib.rs", a + "pub struct B;\nimpl B {\n    pub fn new() -> B {\n        let _ = 2;\n        B\n    }\n}\n");
  repo.commit();
  repo.write("src/lib.rs", a + "pub struct B;\nimpl B {\n    pub fn new() -> B {\n        B\n    }\n}\n");
  repo.commit();
  CodeMapChange c = change_of(repo, "HEAD~1", "HEAD");
  ASSERT_EQ(c.changed.size(), 1u) << c.json();
  EXPECT_EQ(c.changed[0].id, "src/lib.rs#new@10");
  EXPECT_EQ(c.changed[0].removed, 1u);
  EXPECT_EQ(c.changed[0].ranges, (LineRanges{{11, 11}}));  // the head line after the removal
  EXPECT_TRUE(c.file_only.empty());
}

std::string long_function(const std::string& name, std::size_t body) {
  std::string out = "pub fn " + name + "() -> u32 {\n";
  for (std::size_t i = 0; i < body; ++i) out += "    let v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  return out + "    0\n}\n";
}

// Source is cut at 200 lines and a patch at 60, with the count of what was left out.
TEST(IndexCodeMapChange, SourceAndPatchCaps) {
  ScratchRepo repo;
  repo.write("src/lib.rs", long_function("big", 448) + "\n" + long_function("grow", 0));
  repo.commit();
  std::string grown = "pub fn grow() -> u32 {\n";
  for (int i = 0; i < 60; ++i) grown += "    let w" + std::to_string(i) + " = 1;\n";
  grown += "    0\n}\n";
  std::string big = long_function("big", 448);
  big.replace(big.find("let v0 = 0"), 10, "let v0 = 5");
  repo.write("src/lib.rs", big + "\n" + grown);
  repo.commit();
  CodeMapChange c = change_of(repo, "HEAD~1", "HEAD");
  const MapChangedDef* b = changed_named(c, "big");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->end_line, 451u);
  const MapDef& big_def = c.defs.at(b->id);
  EXPECT_EQ(std::count(big_def.src.begin(), big_def.src.end(), '\n'), 199);
  EXPECT_TRUE(big_def.src.ends_with("let v198 = 198;"));

  const MapChangedDef* g = changed_named(c, "grow");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->added, 60u);
  // One hunk: its header, the blank line leading in and the first line as context, 60 added
  // lines, "    0" and "}": 65 patch lines.
  EXPECT_TRUE(g->patch.ends_with("\n\u2026 5 more lines")) << g->patch;
  EXPECT_EQ(std::count(g->patch.begin(), g->patch.end(), '\n'), 60);
}

// A long signature is cut to 140 characters; neighbours of a changed definition get source only
// while it has at most 30 of them.
TEST(IndexCodeMapChange, NeighboursAndSignatures) {
  for (std::size_t callers : {30u, 31u}) {
    ScratchRepo repo;
    std::string lib = "pub fn target(x: u32) -> u32 {\n    x\n}\n";
    for (std::size_t i = 0; i < callers; ++i)
      lib += "pub fn caller" + std::to_string(i) + "() -> u32 {\n    target(1)\n}\n";
    std::string params;
    for (int i = 0; i < 30; ++i) params += "p" + std::to_string(i) + ": u32, ";
    lib += "pub fn wide(" + params + ") {\n    let _ = 1;\n}\n";
    repo.write("src/lib.rs", lib);
    repo.write("src/other.rs", "pub fn far() -> u32 {\n    crate::caller0()\n}\n");
    repo.commit();
    std::string changed = lib;
    changed.replace(changed.find("    x\n"), 6, "    x + 1\n");
    changed.replace(changed.find("let _ = 1"), 9, "let _ = 2");
    repo.write("src/lib.rs", changed);
    repo.commit();
    CodeMapChange c = change_of(repo, "HEAD~1", "HEAD");
    const MapDef& caller = c.defs.at("src/lib.rs#caller0@4");
    EXPECT_EQ(caller.src.empty(), callers == 31) << callers;
    // The neighbour's own neighbour never joins the view.
    EXPECT_FALSE(c.defs.contains("src/other.rs#far@1"));
    std::size_t edges_to_target = std::count_if(c.edges.begin(), c.edges.end(), [](const MapEdge& e) {
      return e.to == "src/lib.rs#target@1";
    });
    EXPECT_EQ(edges_to_target, callers);
    const MapChangedDef* wide = changed_named(c, "wide");
    ASSERT_NE(wide, nullptr);
    const std::string& sig = c.defs.at(wide->id).sig;
    EXPECT_EQ(sig.size(), 140u);
    EXPECT_TRUE(sig.starts_with("pub fn wide(p0: u32, "));
  }
}

// ---- probes ----

TEST(IndexCodeMapProbes, StillNamedReadsWholeWords) {
  const std::set<std::string> names = {"helper", "other"};
  std::string out;
  auto line = [&](const std::string& path, const std::string& text) {
    out += "rev:" + path + std::string(1, '\0') + "1" + std::string(1, '\0') + text + "\r\n";
  };
  line("a.ts", "x.helper(1)");      // after "." and before "(": counts
  line("b.ts", "$helper + helper_ + helperX");  // joined to "$", "_" or a letter: does not
  line("c.ts", "éhelper ohelper");  // joined to a letter of another script: does not
  line("d.ts", "call(other)");
  line("e.ts", "helper");
  out += "garbage without separators\n";
  auto got = parse_still_named(out, "rev", names);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("helper"), (std::set<std::string>{"a.ts", "e.ts"}));
  EXPECT_EQ(got.at("other"), (std::set<std::string>{"d.ts"}));
  EXPECT_TRUE(still_named("/nonexistent", "HEAD", {}).empty());
}

// Module "app" starts to use module "lib": an added pair whose witnesses from touched code come
// first; a change inside one module adds nothing.
TEST(IndexCodeMapProbes, ArchitectureAddedAndGrown) {
  ScratchRepo repo;
  repo.write("Cargo.toml", "[workspace]\nmembers = [\"app\", \"lib\"]\n");
  repo.write("lib/Cargo.toml", "[package]\nname = \"lib\"\nversion = \"0.1.0\"\n");
  repo.write("lib/src/lib.rs", "pub fn one() -> u32 {\n    1\n}\npub fn two() -> u32 {\n    2\n}\n");
  repo.write("app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nlib = { path = \"../lib\" }\n");
  repo.write("app/src/main.rs", "fn main() {\n    let _ = 0;\n}\n\nfn side() -> u32 {\n    3\n}\n");
  repo.commit();
  repo.write("app/src/main.rs", "fn main() {\n    let _ = 0;\n}\n\nfn side() -> u32 {\n    lib::one()\n}\n");
  repo.commit();
  CodeMapChange added = change_of(repo, "HEAD~1", "HEAD");
  ASSERT_EQ(added.probes.architecture.added.size(), 1u) << to_json(added.probes);
  const ModuleEdgeChange& a = added.probes.architecture.added[0];
  EXPECT_EQ(a.from, "app");
  EXPECT_EQ(a.to, "lib");
  EXPECT_EQ(a.weight_base, 0u);
  EXPECT_EQ(a.weight_head, 1u);
  EXPECT_EQ(a.via, (std::vector<Witness>{{"app/src/main.rs#side@5", "lib/src/lib.rs#one@1", "reference"}}));
  EXPECT_TRUE(added.probes.architecture.grown.empty());
  EXPECT_EQ(added.probes.checked.module_edges, 1u);

  // Another call from touched code grows the pair.
  repo.write("app/src/main.rs", "fn main() {\n    let _ = lib::two();\n}\n\nfn side() -> u32 {\n    lib::one()\n}\n");
  repo.commit();
  CodeMapChange grown = change_of(repo, "HEAD~1", "HEAD");
  EXPECT_TRUE(grown.probes.architecture.added.empty());
  ASSERT_EQ(grown.probes.architecture.grown.size(), 1u) << to_json(grown.probes);
  EXPECT_EQ(grown.probes.architecture.grown[0].weight_base, 1u);
  EXPECT_EQ(grown.probes.architecture.grown[0].weight_head, 2u);
  EXPECT_EQ(grown.probes.architecture.grown[0].via,
            (std::vector<Witness>{{"app/src/main.rs#main@1", "lib/src/lib.rs#two@4", "reference"}}));

  // Dropping both calls removes the pair.
  repo.write("app/src/main.rs", "fn main() {\n    let _ = 0;\n}\n\nfn side() -> u32 {\n    3\n}\n");
  repo.commit();
  CodeMapChange removed = change_of(repo, "HEAD~1", "HEAD");
  ASSERT_EQ(removed.probes.architecture.removed.size(), 1u);
  EXPECT_EQ(removed.probes.architecture.removed[0].weight_base, 2u);
  EXPECT_EQ(removed.probes.architecture.removed[0].via.size(), 2u);

  // A change inside one module says nothing about modules.
  repo.write("lib/src/lib.rs", "pub fn one() -> u32 {\n    11\n}\npub fn two() -> u32 {\n    2\n}\n");
  repo.commit();
  CodeMapChange inside = change_of(repo, "HEAD~1", "HEAD");
  EXPECT_EQ(inside.probes.architecture, ArchitectureProbe{});
}

// A pair that grows only through an edge from code the change did not touch is not "grown"; a new
// pair with 15 edges shows 10 of them.
TEST(IndexCodeMapProbes, ArchitectureUntouchedGrowthAndWitnessCap) {
  ScratchRepo repo;
  repo.write("Cargo.toml", "[workspace]\nmembers = [\"app\", \"lib\"]\n");
  repo.write("lib/Cargo.toml", "[package]\nname = \"lib\"\nversion = \"0.1.0\"\n");
  repo.write("lib/src/lib.rs", "pub fn one() -> u32 {\n    1\n}\n");
  repo.write("app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nlib = { path = \"../lib\" }\n");
  repo.write("app/src/main.rs", "fn main() {\n    lib::one();\n    lib::two();\n}\n");
  repo.commit();
  repo.write("lib/src/lib.rs", "pub fn one() -> u32 {\n    1\n}\npub fn two() -> u32 {\n    2\n}\n");
  repo.commit();
  CodeMapChange c = change_of(repo, "HEAD~1", "HEAD");
  EXPECT_EQ(c.probes.architecture, ArchitectureProbe{}) << to_json(c.probes);
  // The pair did grow, from 1 edge to 2: main's call of two now resolves.
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  for (auto [rev, weight] : {std::pair{"HEAD~1", 1u}, std::pair{"HEAD", 2u}}) {
    auto g = index->graph(*commit_of(repo.path(), rev));
    ASSERT_TRUE(g);
    ModulePairs pairs = module_pairs(g->graph, g->modules);
    const std::size_t edges = pairs[{"app", "lib"}].size();
    EXPECT_EQ(edges, weight) << rev;
  }

  std::string tool = "pub fn first() -> u32 {\n    0\n}\n";
  for (int i = 0; i < 15; ++i) tool += "pub fn use" + std::to_string(i) + "() -> u32 {\n    lib::one()\n}\n";
  repo.write("Cargo.toml", "[workspace]\nmembers = [\"app\", \"lib\", \"tool\"]\n");
  repo.write("tool/Cargo.toml", "[package]\nname = \"tool\"\nversion = \"0.1.0\"\n\n[dependencies]\nlib = { path = \"../lib\" }\n");
  repo.write("tool/src/lib.rs", tool);
  repo.commit();
  CodeMapChange added = change_of(repo, "HEAD~1", "HEAD");
  ASSERT_EQ(added.probes.architecture.added.size(), 1u) << to_json(added.probes);
  EXPECT_EQ(added.probes.architecture.added[0].from, "tool");
  EXPECT_EQ(added.probes.architecture.added[0].weight_head, 15u);
  EXPECT_EQ(added.probes.architecture.added[0].via.size(), 10u);
}

// a.rs and b.rs changed together three times; a change of a.rs alone forgets b.rs, a change of
// both forgets nothing.
TEST(IndexCodeMapProbes, ForgottenCoChanges) {
  ScratchRepo repo;
  repo.write("Cargo.toml", "[package]\nname = \"m\"\nversion = \"0.1.0\"\n");
  for (int i = 0; i < 3; ++i) {
    repo.write("src/a.rs", "pub fn a() -> u32 {\n    " + std::to_string(i) + "\n}\n");
    repo.write("src/b.rs", "pub fn b() -> u32 {\n    " + std::to_string(i) + "\n}\n");
    repo.commit();
  }
  repo.write("src/a.rs", "pub fn a() -> u32 {\n    9\n}\n");
  repo.commit();
  CodeMapChange alone = change_of(repo, "HEAD~1", "HEAD");
  ASSERT_EQ(alone.probes.forgotten.size(), 1u) << to_json(alone.probes);
  const ForgottenFile& f = alone.probes.forgotten[0];
  EXPECT_EQ(f.path, "src/b.rs");
  EXPECT_EQ(f.partners, (std::vector<std::string>{"src/a.rs"}));
  EXPECT_EQ(f.support, 3u);
  EXPECT_EQ(f.shared, (std::map<std::string, std::uint32_t>{{"src/a.rs", 3}}));
  EXPECT_EQ(f.of, (std::map<std::string, std::uint32_t>{{"src/a.rs", 4}}));

  repo.write("src/a.rs", "pub fn a() -> u32 {\n    10\n}\n");
  repo.write("src/b.rs", "pub fn b() -> u32 {\n    10\n}\n");
  repo.commit();
  CodeMapChange both = change_of(repo, "HEAD~1", "HEAD");
  EXPECT_TRUE(both.probes.forgotten.empty()) << to_json(both.probes);
}

// The confidence bar and the changed-path rule on given counts.
TEST(IndexCodeMapProbes, ForgottenThresholds) {
  cochange::CoChange history;
  history.file_commits = {{"x.rs", 4}, {"keep.rs", 4}, {"drop.rs", 4}, {"y.rs", 4}, {"outside.rs", 4}};
  history.pair_commits[cochange::pair_key("x.rs", "keep.rs")] = 3;
  history.pair_commits[cochange::pair_key("x.rs", "y.rs")] = 3;
  history.pair_commits[cochange::pair_key("x.rs", "outside.rs")] = 3;
  cochange::CoChange loose = history;
  loose.file_commits["x.rs"] = 13;  // 3 / 13 < 0.25
  cochange::CoChange tight = history;
  tight.file_commits["x.rs"] = 12;  // 3 / 12 = 0.25
  impact::ChangeSet set;
  set.files = {impact::ChangedFile{"x.rs", std::nullopt, 'M', {}}, impact::ChangedFile{"y.rs", std::nullopt, 'M', {}}};
  auto modules = modules::Modules::find({"x.rs", "y.rs", "keep.rs", "Cargo.toml"}, {{"Cargo.toml", "[package]\nname = \"m\"\n"}});
  auto kept = forgotten_files(tight, set, modules);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, "keep.rs");
  EXPECT_EQ(kept[0].of.at("x.rs"), 12u);
  EXPECT_TRUE(forgotten_files(loose, set, modules).empty());
}

// A removed function whose name a file of the same family still writes is reported; one written
// only in another family, or named "id", is not.
TEST(IndexCodeMapProbes, DeletedStillNamed) {
  ScratchRepo repo;
  repo.write("package.json", "{\"name\":\"web\"}\n");
  repo.write("src/lib.ts", "export function formatThing(x: number) {\n  return x;\n}\nexport function id(x: number) {\n  return x;\n}\n"
                           "export function lonely() {\n  return 1;\n}\nexport function keep() {\n  return 2;\n}\n");
  repo.write("src/use.js", "// still calls formatThing(1) and id(2)\n");
  repo.write("src/other.rs", "// lonely\n");
  repo.commit();
  repo.write("src/lib.ts", "export function keep() {\n  return 2;\n}\n");
  repo.commit();
  CodeMapChange c = change_of(repo, "HEAD~1", "HEAD");
  ASSERT_EQ(c.probes.deleted_still_referenced.size(), 1u) << to_json(c.probes);
  EXPECT_EQ(c.probes.deleted_still_referenced[0],
            (DeletedStillNamed{"formatThing", "function", "src/lib.ts", 1, {"src/use.js"}}));
}

// A changed public function is a contract item pointed at its head node; a removed one has no id.
TEST(IndexCodeMapProbes, ContractItems) {
  ScratchRepo repo;
  repo.write("Cargo.toml", "[package]\nname = \"m\"\nversion = \"0.1.0\"\n");
  repo.write("src/lib.rs", "pub fn shape(x: u32) -> u32 {\n    x\n}\n\npub fn old() {}\n");
  repo.write("src/main.rs", "fn main() {\n    m::shape(1);\n}\n");
  repo.commit();
  repo.write("src/lib.rs", "pub fn shape(x: u32, y: u32) -> u32 {\n    x + y\n}\n");
  repo.commit();
  CodeMapChange c = change_of(repo, "HEAD~1", "HEAD");
  std::vector<std::string> items;
  for (const ContractProbeItem& i : c.probes.contract) items.push_back(i.klass + " " + i.name + " " + i.id.value_or("null"));
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{"narrowed shape src/lib.rs#shape@1", "removed old null"})) << to_json(c.probes);
}

// A chain of callers ends in a test; six calls away the change is tested, seven away it is not.
TEST(IndexCodeMapProbes, UntestedDepth) {
  for (int calls : {6, 7}) {
    ScratchRepo repo;
    std::string lib = "pub fn f0() -> u32 {\n    1\n}\n";
    for (int i = 1; i < calls; ++i)
      lib += "pub fn f" + std::to_string(i) + "() -> u32 {\n    f" + std::to_string(i - 1) + "()\n}\n";
    std::string with_test = lib + "#[cfg(test)]\nmod tests {\n    #[test]\n    fn reaches() {\n        super::f" +
                            std::to_string(calls - 1) + "();\n    }\n}\n";
    repo.write("src/lib.rs", with_test);
    repo.commit();
    std::string changed = with_test;
    changed.replace(changed.find("    1\n"), 6, "    2\n");
    repo.write("src/lib.rs", changed);
    repo.commit();
    CodeMapChange c = change_of(repo, "HEAD~1", "HEAD");
    ASSERT_NE(changed_named(c, "f0"), nullptr);
    std::vector<std::string> want;
    if (calls == 7) want.push_back("src/lib.rs#f0@1");
    EXPECT_EQ(c.probes.untested, want) << calls;
  }
}

// A Rust file counts for its analyzer; a Markdown file has none.
TEST(IndexCodeMapProbes, Checked) {
  ScratchRepo repo;
  repo.write("src/lib.rs", "pub fn a() {}\n");
  repo.write("README.md", "# one\n");
  repo.commit();
  repo.write("src/lib.rs", "pub fn a() {\n    let _ = 1;\n}\n");
  repo.write("README.md", "# two\n");
  repo.commit();
  CodeMapChange c = change_of(repo, "HEAD~1", "HEAD");
  EXPECT_EQ(c.probes.checked.languages, (std::map<std::string, std::uint32_t>{{"rust", 1}}));
  EXPECT_EQ(c.probes.checked.no_analyzer, (std::vector<std::string>{"README.md"}));
}

}  // namespace
}  // namespace calvorine_index::code_map
