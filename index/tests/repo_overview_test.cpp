// The repository overview: which definitions are ways in, which edges join modules, how facet
// shares and signatures are cut, and the whole overview of real repositories with the progress it
// reports while a revision is indexed for the first time and when everything comes from the caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "facade/repo_graph.h"
#include "json/source.h"
#include "modules/modules.h"
#include "query/query.h"
#include "repo_overview/overview.h"
#include "support.h"
#include "text/utf8.h"

namespace calvorine_index::overview {
namespace {

using facets::Applied;
using facets::FacetLabel;
using facets::Region;
using graph::Definition;
using graph::Edge;
using graph::EdgeKind;
using graph::Node;
using graph::NodeIndex;
using pack::Facet;
using testing::ScratchRepo;

// Builds a symbol graph by hand, so a test picks exactly the nodes, spans and edges it needs with
// no parser involved. Adding a definition draws no edge from its file; a test that wants a Defines
// edge adds it itself.
struct Net {
  graph::SymbolGraph g;
  NodeIndex file(const std::string& path) { return g.add_file(path, false); }
  NodeIndex def(const std::string& path, const std::string& name, std::size_t first, std::size_t last,
                std::size_t start_byte, std::size_t end_byte, std::string kind = "function", bool test = false) {
    tags::Span span;
    span.start_line = first;
    span.end_line = last;
    span.start_byte = start_byte;
    span.end_byte = end_byte;
    NodeIndex n = g.graph.add_node(Node{Definition{path, name, std::move(kind), std::nullopt, span, test}});
    // The graph node alone is not enough: the per-file list is filled by hand too, so that a
    // definition can also be reached by its path.
    g.defs_by_file[path].push_back(n);
    return n;
  }
  // Each call stands for one use, with count 1 and weight 1.0, so an expected total can be read
  // off as the number of edges drawn. The resolution defaults to Imported, which keeps a plain
  // Reference from being dropped as a match by name alone.
  void edge(NodeIndex from, NodeIndex to, EdgeKind::Tag tag, graph::Resolution via = graph::Resolution::Imported) {
    EdgeKind k;
    k.tag = tag;
    k.count = 1;
    k.via = via;
    g.graph.add_edge(from, to, Edge{k, 1.0});
  }
};

// Flattens the result into strings such as "src/routes.rs#router:glue route" without sorting, so a
// comparison checks the order of the entry points along with their paths, names and rules.
std::vector<std::string> names_of(const graph::SymbolGraph& g, const std::vector<std::pair<NodeIndex, EntryKind>>& found) {
  std::vector<std::string> out;
  for (const auto& [n, kind] : found) {
    const auto* d = g.definition_of(n);
    out.push_back(d->path + "#" + d->name + (kind.main ? ":main" : ":glue " + kind.rule));
  }
  return out;
}

TEST(RepoOverview, MainFunctionsAreEntryPointsOnlyWhereTheLanguageStartsPrograms) {
  struct Case {
    const char* path;
    const char* name;
    const char* kind;
    bool entry;
  };
  // The rows come in near pairs that differ in one part. "app/src/main.rs" counts but
  // "xsrc/main.rs" does not, so the path is matched by whole directory names and not as a bare
  // suffix. Clojure looks at the name instead: "-main" counts in any directory, "main" does not.
  const Case cases[] = {
      {"src/main.rs", "main", "function", true},       {"app/src/main.rs", "main", "function", true},
      {"src/bin/tool.rs", "main", "function", true},   {"src/lib.rs", "main", "function", false},
      {"xsrc/main.rs", "main", "function", false},     {"src/main.rs", "start", "function", false},
      {"src/main.rs", "main", "struct", false},        {"src/bin/tool.ts", "main", "function", false},
      {"web/src/main.ts", "main", "function", false},  {"any/where/core.clj", "-main", "function", true},
      {"any/where/core.clj", "main", "function", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.name + " " + c.kind);
    Net net;
    net.file(c.path);
    net.def(c.path, c.name, 1, 3, 0, 30, c.kind);
    // The file is listed but has no labels, so a hit in this loop can come only from the rule for
    // main functions and never from a glue region.
    std::map<std::string, FileFacetLines> facets{{c.path, FileFacetLines{}}};
    EXPECT_EQ(entry_points(net.g, facets).size(), c.entry ? 1u : 0u);
  }
  // A test function named main, or a file the facet map does not list, is no way in.
  Net net;
  net.file("src/main.rs");
  net.def("src/main.rs", "main", 1, 3, 0, 30, "function", true);
  EXPECT_TRUE(entry_points(net.g, {{"src/main.rs", FileFacetLines{}}}).empty());
  Net unlisted;
  unlisted.file("src/main.rs");
  unlisted.def("src/main.rs", "main", 1, 3, 0, 30);
  EXPECT_TRUE(entry_points(unlisted.g, {}).empty());
}

TEST(RepoOverview, GlueRegionsMakeTheirOutermostDefinitionAWayInUnlessOnlyItsOwnFileUsesIt) {
  Net net;
  // A single file holds every case. The Defines edge from the file must not count as a use, and
  // router survives with that as its only incoming edge. wiring is dropped because its one user,
  // router, sits in the same file, while lonely stays because having no user at all is not the
  // same as having only local ones.
  const NodeIndex fr = net.file("src/routes.rs");
  const NodeIndex router = net.def("src/routes.rs", "router", 2, 10, 10, 200);
  const NodeIndex inner = net.def("src/routes.rs", "Inner", 4, 5, 50, 80, "struct");  // enclosed by router
  const NodeIndex wiring = net.def("src/routes.rs", "wiring", 12, 14, 210, 260);      // used only here
  const NodeIndex handler = net.def("src/routes.rs", "handler", 16, 18, 270, 320);    // used from elsewhere
  const NodeIndex lonely = net.def("src/routes.rs", "lonely", 20, 22, 330, 380);      // used by nobody
  const NodeIndex outside = net.def("src/routes.rs", "outside", 30, 32, 400, 450);    // in no region
  // Lies within handler's lines and bytes and has the kind "field", so it must not show up as a
  // second way in beside handler.
  net.def("src/routes.rs", "Field", 16, 16, 280, 290, "field");
  const NodeIndex fm = net.file("src/main.rs");
  const NodeIndex caller = net.def("src/main.rs", "run", 1, 3, 0, 40);
  net.edge(fr, router, EdgeKind::Tag::Defines);
  net.edge(router, wiring, EdgeKind::Tag::Reference, graph::Resolution::Local);
  net.edge(caller, handler, EdgeKind::Tag::Reference);
  net.edge(fm, lonely, EdgeKind::Tag::CoChange);  // a co-change is no use
  net.edge(caller, outside, EdgeKind::Tag::Reference);
  (void)inner;

  FileFacetLines labels;
  labels.applied = {
      Applied{FacetLabel{Facet::Domain, std::nullopt}, Region::whole(), "dom", "p"},
      Applied{FacetLabel{Facet::FrameworkGlue, "axum"}, Region::lines(1, 11), "route", "web"},
      Applied{FacetLabel{Facet::FrameworkGlue, std::nullopt}, Region::lines(12, 25), "hook", "web"},
      Applied{FacetLabel{Facet::FrameworkGlue, "axum"}, Region::lines(1, 40), "wide", "web"},
  };
  const auto found = entry_points(net.g, {{"src/routes.rs", labels}, {"src/main.rs", FileFacetLines{}}});
  EXPECT_EQ(names_of(net.g, found), (std::vector<std::string>{"src/routes.rs#router:glue route",
                                                              "src/routes.rs#handler:glue hook",
                                                              "src/routes.rs#lonely:glue hook",
                                                              "src/routes.rs#outside:glue wide"}));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].second.framework, std::optional<std::string>("axum"));
  // The framework comes from the same label as the rule. "wide" names axum and covers handler as
  // well, but nothing is borrowed from it when "hook" has no framework.
  EXPECT_EQ(found[1].second.framework, std::nullopt);
}

TEST(RepoOverview, ModuleEdgesCountScopedUsesAndRulesBetweenListedFilesOfTwoModules) {
  Net net;
  const NodeIndex fa = net.file("a/lib.rs");
  const NodeIndex a1 = net.def("a/lib.rs", "one", 1, 2, 0, 10);
  const NodeIndex fb = net.file("b/lib.rs");
  const NodeIndex b1 = net.def("b/lib.rs", "two", 1, 2, 0, 10);
  const NodeIndex fc = net.file("c/lib.rs");
  const NodeIndex c1 = net.def("c/lib.rs", "three", 1, 2, 0, 10);
  const NodeIndex stray = net.def("a/extra/stray.rs", "stray", 1, 2, 0, 10);  // under a/, listed by no module
  const NodeIndex a2 = net.def("a/lib.rs", "four", 3, 4, 11, 20);
  using T = EdgeKind::Tag;
  using R = graph::Resolution;
  // Resolution decides whether a Reference or Test counts: Imported, Scoped and Local do, Unscoped
  // does not. From a to b that leaves one reference, one test and one rule out of six edges.
  net.edge(fa, b1, T::Reference, R::Imported);
  net.edge(a1, b1, T::Test, R::Scoped);
  net.edge(a1, b1, T::Rule, R::Unscoped);       // rules count whatever their resolution
  net.edge(a1, b1, T::Reference, R::Unscoped);  // by name alone: no module edge
  net.edge(a1, b1, T::Test, R::Unscoped);
  net.edge(a1, b1, T::CoChange);
  net.edge(fc, a1, T::Reference, R::Local);
  net.edge(fb, c1, T::Rule);
  net.edge(a1, a2, T::Reference, R::Local);  // inside one module
  // Drawn in both directions, so a definition that belongs to no module is shown to be ignored as
  // the source of an edge and as its target. If its path were matched by the a/ prefix instead, a
  // to b would rise to 4 and a b to a edge would appear.
  net.edge(stray, b1, T::Reference, R::Imported);
  net.edge(b1, stray, T::Reference, R::Imported);
  net.edge(fa, a1, T::Defines);
  // Membership comes from the list of files given first; the manifests only say where the modules
  // are. stray.rs is left out of that list, and the two assertions below make sure of this before
  // the edges are judged.
  const auto modules = modules::Modules::find({"a/lib.rs", "b/lib.rs", "c/lib.rs"},
                                              {{"Cargo.toml", "[workspace]\nmembers = [\"a\", \"b\", \"c\"]\n"},
                                               {"a/Cargo.toml", "[package]\nname = \"a\"\n"},
                                               {"b/Cargo.toml", "[package]\nname = \"b\"\n"},
                                               {"c/Cargo.toml", "[package]\nname = \"c\"\n"}});
  ASSERT_TRUE(modules.has_file("a/lib.rs"));
  ASSERT_FALSE(modules.has_file("a/extra/stray.rs"));
  const auto edges = module_edges(net.g, modules);
  // After the two names come the weight, then references, tests and rules, and the weight is their
  // sum: 3 = 1 + 1 + 1 for a to b. Direction matters, so c to a is its own record and no a to c is
  // made up to match it.
  EXPECT_EQ(edges, (std::vector<ModuleEdge>{{"a", "b", 3, 1, 1, 1}, {"b", "c", 1, 0, 0, 1}, {"c", "a", 1, 1, 0, 0}}));
  EXPECT_TRUE(module_edges(net.g, modules::Modules::find({}, {})).empty());
}

TEST(RepoOverview, FacetSharesAndDominantLabels) {
  const FacetLabel domain{Facet::Domain, std::nullopt};
  const FacetLabel test{Facet::Test, std::nullopt};
  const FacetLabel glue_a{Facet::FrameworkGlue, "axum"};
  const FacetLabel glue_none{Facet::FrameworkGlue, std::nullopt};
  const FacetLabel unknown{};
  struct Case {
    const char* what;
    FileFacetLines file;
    FacetLabel dominant;
  };
  // Sets the line counts and leaves the applied labels empty, so the dominant label of such a file
  // can come only from its counts.
  auto with_lines = [](std::vector<std::pair<FacetLabel, std::uint64_t>> l) {
    FileFacetLines f;
    f.lines = std::move(l);
    return f;
  };
  FileFacetLines whole;
  whole.applied = {Applied{domain, Region::whole(), "d", "p"}, Applied{test, Region::whole(), "t", "p"},
                   Applied{glue_a, Region::lines(1, 3), "g", "p"}};
  FileFacetLines none;
  none.applied = {Applied{glue_a, Region::lines(1, 3), "g", "p"}};
  const Case cases[] = {
      {"most lines", with_lines({{test, 2}, {domain, 5}}), domain},
      {"equal counts: the stronger facet", with_lines({{domain, 4}, {test, 4}}), test},
      {"equal strength: the later entry", with_lines({{glue_none, 4}, {glue_a, 4}}), glue_a},
      {"no text: the strongest whole-file label", whole, test},
      {"no text, only regions: unknown", none, unknown},
      {"empty lines: the whole-file labels", [&] {
         FileFacetLines f = whole;
         // Makes the counts present but empty, which is a different state from absent. Both must
         // fall back to the whole-file labels.
         f.lines.emplace();
         return f;
       }(),
       test},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.file.dominant(), c.dominant);
  }

  modules::Module m;
  m.name = "m";
  // gone.rs has no entry in the map below and is skipped without adding a file or a line to any
  // share.
  m.files = {"a.rs", "b.rs", "c.rs", "d.rs", "gone.rs"};
  const std::map<std::string, FileFacetLines> files{
      {"a.rs", with_lines({{domain, 10}, {test, 2}})},
      {"b.rs", with_lines({{test, 7}})},
      {"c.rs", with_lines({{glue_a, 3}})},
      {"d.rs", whole},  // no text: one file for its whole-file label, no lines
  };
  const auto shares = facet_shares(m, files);
  // domain 10 lines/1 file, test 9 lines/2 files, glue 3/1; test's files count d.rs.
  EXPECT_EQ(shares, (std::vector<FacetShare>{{domain, 1, 10}, {test, 2, 9}, {glue_a, 1, 3}}));
  // Equal lines and files keep label order: test before framework_glue before domain.
  const std::map<std::string, FileFacetLines> tied{{"a.rs", with_lines({{domain, 1}})},
                                                   {"b.rs", with_lines({{glue_a, 1}})},
                                                   {"c.rs", with_lines({{test, 1}})}};
  EXPECT_EQ(facet_shares(m, tied), (std::vector<FacetShare>{{test, 1, 1}, {glue_a, 1, 1}, {domain, 1, 1}}));
}

TEST(RepoOverview, SignaturesAreTheFirstLineTrimmedAndCutAt120Characters) {
  ScratchRepo repo;
  const std::string exact(120, 'x');
  const std::string longer = std::string(60, 'y') + "\u00e9" + std::string(60, 'z');  // 121 characters
  repo.write("src/lib.rs", "   " + exact + "   \n" + longer + "\n\tpub fn short() {}\n");
  repo.commit();
  auto source = query::Source::at(repo.path(), "HEAD");
  ASSERT_TRUE(source);
  // Only the path, start line, kind and name matter to these checks. The kind and name are what
  // the signature falls back on when the line cannot be read.
  auto def = [](std::size_t line, std::string kind = "function", std::string path = "src/lib.rs") {
    Definition d{std::move(path), "named", std::move(kind), std::nullopt, {}, false};
    d.span.start_line = line;
    return d;
  };
  EXPECT_EQ(signature(*source, def(1)), exact);
  // The ellipsis counts towards the limit: 60 + 1 + 58 characters are kept and the mark makes 120.
  // The accented letter takes two bytes in UTF-8, so a cut measured in bytes would keep one z
  // fewer.
  EXPECT_EQ(signature(*source, def(2)), std::string(60, 'y') + "\u00e9" + std::string(58, 'z') + "\u2026");
  EXPECT_EQ(signature(*source, def(3)), "pub fn short() {}");
  EXPECT_EQ(signature(*source, def(9, "struct")), "struct named");
  EXPECT_EQ(signature(*source, def(1, "trait", "src/absent.rs")), "trait named");
}

// A two-crate workspace: the app's main calls into the engine, whose tests call it too.
void write_workspace(const ScratchRepo& repo) {
  repo.write("Cargo.toml", "[workspace]\nmembers = [\"engine\", \"app\"]\n");
  repo.write("engine/Cargo.toml", "[package]\nname = \"engine\"\n");
  repo.write("engine/src/lib.rs",
             "/// One step of the engine.\npub fn step(n: u32) -> u32 {\n    n + 1\n}\n\npub fn twice(n: u32) -> u32 {\n"
             "    step(step(n))\n}\n\n#[cfg(test)]\nmod tests {\n    #[test]\n    fn steps() {\n"
             "        assert_eq!(super::step(1), 2);\n    }\n}\n");
  repo.write("app/Cargo.toml", "[package]\nname = \"app\"\n\n[dependencies]\nengine = { path = \"../engine\" }\n");
  repo.write("app/src/main.rs",
             "use engine::twice;\n\nfn main() {\n    println!(\"{}\", twice(3));\n    helper();\n}\n\nfn helper() {}\n");
  repo.write("README.md", "# two crates\n");
}

// Reduces the reports to one entry per run of the same phase, by cutting each JSON text at its
// first comma. A phase without counts has no comma and keeps its closing brace, which is why graph
// and ranking are expected with one. Only neighbours are merged, so a phase that came back later
// would be listed twice and fail the comparison.
std::vector<std::string> phases(const std::vector<Progress>& seen) {
  std::vector<std::string> out;
  for (const auto& p : seen) {
    std::string name = p.json();
    if (out.empty() || out.back() != name.substr(0, name.find(','))) out.push_back(name.substr(0, name.find(',')));
  }
  return out;
}

TEST(RepoOverview, AWorkspaceOverviewWithItsProgressFirstCold) {
  ScratchRepo repo;
  write_workspace(repo);
  const std::string head = repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();

  std::vector<Progress> seen;
  // Asks by branch name, while the warm run further down asks by commit hash. Both lead to the
  // same commit, so the second must find what the first one stored.
  auto first = overview_with_progress(*index, "main", 8, [&](const Progress& p) { seen.push_back(p); });
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->commit, head);

  // The phases in their order, each counted phase from 0 to its total, files done never falling.
  EXPECT_EQ(phases(seen), (std::vector<std::string>{"{\"phase\":\"parsing\"", "{\"phase\":\"graph\"}",
                                                    "{\"phase\":\"facets\"", "{\"phase\":\"ranking\"}"}));
  for (auto phase : {Progress::Phase::Parsing, Progress::Phase::Facets}) {
    std::vector<Progress> of;
    for (const auto& p : seen)
      if (p.phase == phase) of.push_back(p);
    ASSERT_GE(of.size(), 2u);
    EXPECT_EQ(of.front().done, 0u);
    EXPECT_EQ(of.back().done, of.back().total);
    EXPECT_GT(of.back().total, 0u);
    for (std::size_t i = 1; i < of.size(); ++i) {
      EXPECT_GE(of[i].done, of[i - 1].done);
      EXPECT_EQ(of[i].total, of.front().total);
    }
  }
  EXPECT_EQ(seen.back(), (Progress{Progress::Phase::Ranking, 0, 0}));

  std::set<std::string> module_names;
  for (const auto& m : first->modules) module_names.insert(m.summary.name);
  EXPECT_TRUE(module_names.contains("engine"));
  EXPECT_TRUE(module_names.contains("app"));
  // These point into the modules of the first result, which has to stay alive and unchanged while
  // they are used.
  const ModuleOverview* app = nullptr;
  const ModuleOverview* engine = nullptr;
  for (const auto& m : first->modules) {
    if (m.summary.name == "app") app = &m;
    if (m.summary.name == "engine") engine = &m;
  }
  ASSERT_TRUE(app && engine);
  ASSERT_EQ(app->entry_points.size(), 1u);
  EXPECT_EQ(app->entry_points[0].name, "main");
  EXPECT_EQ(app->entry_points[0].path, "app/src/main.rs");
  EXPECT_EQ(app->entry_points[0].line, 3u);
  EXPECT_EQ(app->entry_points[0].signature, "fn main() {");
  EXPECT_TRUE(app->entry_points[0].entry.main);
  // The engine has a test function and public functions but no main and no glue, and none of those
  // is a way in by itself.
  EXPECT_TRUE(engine->entry_points.empty());
  std::set<std::string> engine_top;
  for (const auto& d : engine->top) engine_top.insert(d.name);
  EXPECT_TRUE(engine_top.contains("step")) << first->json();
  EXPECT_TRUE(engine_top.contains("twice")) << first->json();
  for (const auto& d : engine->top) {
    EXPECT_EQ(d.path, "engine/src/lib.rs");
    if (d.name == "step") {
      EXPECT_EQ(d.signature, "pub fn step(n: u32) -> u32 {");
    }
  }
  ASSERT_FALSE(first->edges.empty()) << first->json();
  EXPECT_EQ(first->edges[0].from, "app");
  EXPECT_EQ(first->edges[0].to, "engine");
  EXPECT_EQ(first->edges[0].weight, first->edges[0].references + first->edges[0].tests + first->edges[0].rules);
  // More than a sanity check: the warm run expects its cached count to equal this number, which
  // would say nothing if it were 0.
  EXPECT_GT(first->stats.parsed, 0u);
  EXPECT_EQ(first->stats.cached, 0u);
  EXPECT_EQ(first->stats.facets_labelled, first->stats.files);
  EXPECT_EQ(first->stats.facets_cached, 0u);
  EXPECT_GE(first->stats.definitions, 4u);

  // The JSON is strict and keeps its keys in order.
  const std::string text = first->json();
  ASSERT_TRUE(calvorine_core::json::parse(text)) << text;
  EXPECT_TRUE(text.starts_with("{\"commit\":\"" + head + "\",\"modules\":[{\"name\":")) << text;
  EXPECT_NE(text.find(R"("entryPoints":[{"name":"main","kind":"function","path":"app/src/main.rs","line":3,)"
                      R"("signature":"fn main() {","entry":{"kind":"main"}}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(,"stats":{"files":)"), std::string::npos) << text;

  // Warm: nothing parsed or labelled again, the same records.
  seen.clear();
  auto again = overview_with_progress(*index, head, 8, [&](const Progress& p) { seen.push_back(p); });
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->stats.parsed, 0u);
  EXPECT_EQ(again->stats.cached, first->stats.parsed);
  EXPECT_EQ(again->stats.facets_labelled, 0u);
  EXPECT_EQ(again->stats.facets_cached, first->stats.files);
  // Compared only up to the stats, since the counts of parsed and cached files must differ between
  // the two runs. Everything before that, including the order of modules and ranked definitions,
  // has to match byte for byte.
  EXPECT_EQ(again->json().substr(0, text.find("\"stats\"")), text.substr(0, text.find("\"stats\"")));
  EXPECT_EQ(seen.back(), (Progress{Progress::Phase::Ranking, 0, 0}));

  // No ranked definitions at all with a cap of 0; entry points are not capped.
  auto none = overview_with_progress(*index, head, 0, [](const Progress&) {});
  ASSERT_TRUE(none);
  for (const auto& m : none->modules) {
    EXPECT_TRUE(m.top.empty()) << m.summary.name;
    if (m.summary.name == "app") {
      EXPECT_EQ(m.entry_points.size(), 1u);
    }
  }
}

TEST(RepoOverview, ARevisionThatNamesNoCommitGivesTheGitErrorAndNoProgress) {
  ScratchRepo repo;
  write_workspace(repo);
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  // Three ways to miss: a name that does not exist, text shaped like a command-line option that
  // must still be taken as a revision, and an expression that resolves to an object which is a
  // tree and not a commit.
  for (const std::string rev : {"no-such-branch", "--output=/tmp/x", "HEAD^{tree}"}) {
    SCOPED_TRACE(rev);
    std::size_t reports = 0;
    auto got = overview_with_progress(*index, rev, 8, [&](const Progress&) { ++reports; });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "git rev-parse " + rev + ": `" + rev + "` names no commit");
    // The revision is resolved before any phase starts, so a caller that shows progress never
    // begins to do so for a run that cannot happen.
    EXPECT_EQ(reports, 0u);
  }
}

TEST(RepoOverview, ARepositoryWithoutModulesStillCountsItsWork) {
  ScratchRepo repo;
  repo.write("notes.txt", "nothing to index\n");
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto got = overview_with_progress(*index, "HEAD", 8, [](const Progress&) {});
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->edges.size(), 0u);
  // The text file is counted although it yields no definitions, and the call succeeds with empty
  // results where it might have failed.
  EXPECT_EQ(got->stats.files, 1u);
  EXPECT_EQ(got->stats.definitions, 0u);
}

TEST(RepoOverview, APackThatWasNotUsedIsAProblemBeforeTheBuildsOwn) {
  ScratchRepo repo;
  repo.write("src/lib.rs", "pub fn a() {}\n");
  repo.commit();
  // Read from the working tree, committed or not: a pack without its notes is not used.
  repo.write(".calvorine/analyzers/mine/analyzer.yaml", "name: mine\n");
  // With the fixture in place, the absent notes are what gets reported. The pack is written before
  // the index is opened.
  repo.write(".calvorine/analyzers/mine/fixture/expected.yaml", "{}\n");
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto got = overview_with_progress(*index, "HEAD", 8, [](const Progress&) {});
  // A pack that cannot be used does not fail the overview; it only adds an entry to the problems,
  // and the last check makes sure that entry is not repeated.
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_FALSE(got->problems.empty());
  EXPECT_EQ(got->problems.front(), "pack mine: NOTES.md is missing");
  EXPECT_EQ(std::count(got->problems.begin(), got->problems.end(), got->problems.front()), 1);
}

TEST(RepoOverview, DebianSerdeCrate) {
  const std::filesystem::path registry = "/usr/share/cargo/registry";
  std::filesystem::path crate;
  // The hyphen and digit keep out sibling crates such as serde_derive, whose names go on with an
  // underscore. If several versions match, the last one visited is used.
  for (const auto& e : std::filesystem::directory_iterator(registry))
    if (e.path().filename().string().starts_with("serde-1")) crate = e.path();
  ASSERT_FALSE(crate.empty()) << "Debian's serde crate is not installed";
  ScratchRepo repo;
  repo.copy_in(crate / "src", "src");
  // Only the src directory is copied, so a minimal manifest is written to make the root a crate
  // with a name.
  repo.write("Cargo.toml", "[package]\nname = \"serde\"\n");
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto got = overview_with_progress(*index, "HEAD", 8, [](const Progress&) {});
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_FALSE(got->modules.empty());
  std::size_t top = 0;
  for (const auto& m : got->modules) {
    EXPECT_LE(m.top.size(), 8u);
    top += m.top.size();
    // Starts at 1 so that modules with no or one ranked definition pass without a comparison.
    // Equal ranks are allowed.
    for (std::size_t i = 1; i < m.top.size(); ++i) EXPECT_GE(m.top[i - 1].rank, m.top[i].rank);
    for (const auto& d : m.top) EXPECT_LE(text::char_count(d.signature), 120u);
    std::uint64_t files = 0;
    for (const auto& s : m.facets) files += s.files;
    // A file counts for one dominant label at most, so the shares together cannot exceed the
    // module's files. They may fall short, as a file without facet data adds nothing.
    EXPECT_LE(files, m.summary.files);
  }
  EXPECT_GT(top, 0u);
  // The bounds are loose because the installed version of the crate decides the exact numbers.
  EXPECT_GT(got->stats.definitions, 100u);
  EXPECT_GT(got->stats.files, 10u);
}

}  // namespace
}  // namespace calvorine_index::overview
