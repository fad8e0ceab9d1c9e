// The impact walks, test marks, co-change reach and grouping over small hand-built graphs.
#include <gtest/gtest.h>

#include "impact/reach.h"
#include "impact/records.h"

namespace calvorine_index::impact {
namespace {

using graph::Edge;
using graph::EdgeKind;
using graph::NodeIndex;
using graph::Resolution;

// Builds a symbol graph by hand, one definition and one reference at a time, so that a test
// controls each confidence and path.
struct G {
  graph::SymbolGraph g;
  NodeIndex def(const std::string& path, const std::string& name, std::size_t line, bool test = false) {
    graph::Definition d;
    d.path = path;
    d.name = name;
    d.kind = "function";
    d.span = tags::Span{line * 10, line * 10 + 5, line, 0, line + 2, 0};
    d.test = test;
    NodeIndex ix = g.graph.add_node(graph::Node{d});
    // Nodes are put straight into the graph, so the list of definitions per file has to be kept in
    // step here.
    g.defs_by_file[path].push_back(ix);
    return ix;
  }
  // The edge runs from the user to what it uses, and the impact walk follows it backwards. The
  // default resolution keeps the confidence whole, while Unscoped halves it.
  void ref(NodeIndex from, NodeIndex to, double conf, Resolution via = Resolution::Imported,
           EdgeKind::Tag tag = EdgeKind::Tag::Reference) {
    EdgeKind k;
    k.tag = tag;
    k.via = via;
    k.count = 1;
    g.graph.add_edge(from, to, Edge{k, conf});
  }
  // Gives the first item with that symbol name, or null, and passes over items that have no
  // symbol. The pointer is into the caller's vector, so it must not outlive it.
  const Impacted* find(const std::vector<Impacted>& items, const std::string& name) {
    for (const auto& i : items)
      if (i.symbol && i.symbol->name == name) return &i;
    return nullptr;
  }
};

// Default limits. The tests below depend on them: six steps of depth, 150 files and five items per
// file.
const ImpactOptions kOptions;

TEST(ImpactWalk, ConfidencesMultiplyAndNameOnlyEdgesCountHalf) {
  G t;
  auto f = t.def("a.rs", "f", 1);
  auto g1 = t.def("b.rs", "g1", 1);
  auto g2 = t.def("c.rs", "g2", 1);
  auto h = t.def("d.rs", "h", 1);
  t.ref(g1, f, 0.9);
  t.ref(g2, f, 0.9);
  t.ref(h, g1, 0.5, Resolution::Unscoped);
  auto items = reverse_reach(t.g, {{f, Change::Modified}}, {"a.rs"}, kOptions);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_DOUBLE_EQ(t.find(items, "g1")->confidence, 0.9);
  EXPECT_EQ(t.find(items, "g2")->depth, 1u);
  const auto* far = t.find(items, "h");
  // 0.9 for g1 to f, times 0.5 for h to g1, halved again because that edge is matched by name
  // only: 0.225.
  EXPECT_DOUBLE_EQ(far->confidence, 0.9 * 0.5 * 0.5);
  EXPECT_EQ(far->depth, 2u);
  // The path starts at the caller nearest to the impacted item and ends at the changed definition;
  // the item itself is not in it.
  EXPECT_EQ(far->via, (std::vector<Step>{{"b.rs", "g1"}, {"a.rs", "f"}}));
}

TEST(ImpactWalk, DepthConfidenceAndChangedCallersBoundTheWalk) {
  G t;
  std::vector<NodeIndex> chain = {t.def("a.rs", "c0", 1)};
  for (int i = 1; i <= 8; ++i) {
    chain.push_back(t.def("f" + std::to_string(i) + ".rs", "c" + std::to_string(i), 1));
    // Each link has confidence 1.0, so nothing but depth can end the walk along this chain.
    t.ref(chain[i], chain[i - 1], 1.0);
  }
  auto weak = t.def("w.rs", "weak", 1);
  auto beyond = t.def("x.rs", "beyond", 1);
  t.ref(weak, chain[0], 0.04);
  // This edge is strong, so the item can be missing only because the walk stops at the weak caller
  // before it.
  t.ref(beyond, weak, 1.0);
  auto items = reverse_reach(t.g, {{chain[0], Change::Modified}}, {"a.rs"}, kOptions);
  // c6 is six steps from c0 and is the last one kept; c7 would be the seventh.
  EXPECT_TRUE(t.find(items, "c6"));
  EXPECT_FALSE(t.find(items, "c7"));
  EXPECT_FALSE(t.find(items, "weak"));
  EXPECT_FALSE(t.find(items, "beyond"));

  // A changed caller is not impacted and the walk does not pass through it.
  auto again = reverse_reach(t.g, {{chain[0], Change::Modified}, {chain[2], Change::Modified}}, {"a.rs", "f2.rs"},
                             kOptions);
  EXPECT_TRUE(t.find(again, "c1"));
  EXPECT_FALSE(t.find(again, "c2"));
  EXPECT_TRUE(t.find(again, "c3"));  // reached from c2's own start, not through c1
}

TEST(ImpactWalk, AddedDefinitionsOnlyCountCallersInChangedFilesAndTestsReachAsTests) {
  G t;
  auto fresh = t.def("a.rs", "new_fn", 1);
  auto inside = t.def("a.rs", "user", 10);
  auto elsewhere = t.def("b.rs", "old_user", 1);
  auto test = t.def("tests/t.rs", "it_works", 1, true);
  t.ref(inside, fresh, 0.95);
  t.ref(elsewhere, fresh, 0.5, Resolution::Unscoped);
  t.ref(test, inside, 0.9);
  auto items = reverse_reach(t.g, {{fresh, Change::Added}}, {"a.rs"}, kOptions);
  EXPECT_TRUE(t.find(items, "user"));
  // b.rs is not among the changed files, so its reference by name to a newly added definition does
  // not count.
  EXPECT_FALSE(t.find(items, "old_user"));
  // Two steps from the start and in an unchanged file, yet still reached: the limit that dropped
  // old_user does not stop the walk at this test.
  ASSERT_TRUE(t.find(items, "it_works"));
  EXPECT_EQ(t.find(items, "it_works")->reach.kind, Reach::Kind::Test);

  // These records and the nodes below name the same three definitions in the same order. All start
  // with tested false, so a true afterwards was set by mark_tested.
  std::vector<Changed> changed = {
      {"a.rs", Change::Added, SymbolRef{"new_fn", "function", 1, 3}, true, false, false, {}},
      {"a.rs", Change::Removed, SymbolRef{"user", "function", 10, 12}, true, false, false, {}},
      {"b.rs", Change::Modified, SymbolRef{"old_user", "function", 1, 3}, true, false, false, {}},
  };
  // From an added definition every hop must stay in changed files, so the test counts only once
  // its own file is part of the change; the removed item is never marked; old_user has no test.
  const ChangedNodes nodes = {{fresh, Change::Added}, {inside, Change::Removed}, {elsewhere, Change::Modified}};
  mark_tested(t.g, nodes, {"a.rs", "b.rs"}, kOptions, changed);
  EXPECT_FALSE(changed[0].tested);
  mark_tested(t.g, nodes, {"a.rs", "b.rs", "tests/t.rs"}, kOptions, changed);
  EXPECT_TRUE(changed[0].tested);
  // it_works refers to this definition directly and its file is now in the set, so being removed
  // is what keeps the mark off.
  EXPECT_FALSE(changed[1].tested);
  EXPECT_FALSE(changed[2].tested);
}

TEST(ImpactCoChange, PartnersAreFilteredAndTheBestChangedFileWins) {
  G t;
  graph::CoChangeStats stats;
  // a.rs and b.rs changed; p.rs pairs with both; low.rs is weak; b.rs pairs with a.rs itself;
  // stray.rs belongs to no module.
  stats.commits = {{"a.rs", 10}, {"b.rs", 5}, {"p.rs", 10}, {"low.rs", 100}, {"stray.rs", 10}};
  // The last number is the count of shared commits. Divided by the changed file's own commits,
  // b.rs with a.rs gives 5/5 and stray.rs 9/10, both above p.rs, so they would lead the result if
  // they were not filtered out.
  stats.pairs = {{"a.rs", "p.rs", 4}, {"b.rs", "p.rs", 3}, {"a.rs", "low.rs", 2}, {"a.rs", "b.rs", 5},
                 {"a.rs", "stray.rs", 9}};
  t.g.add_co_change(stats, 2);
  // One module holding the known files.
  auto modules = modules::Modules::find({"a.rs", "b.rs", "p.rs", "low.rs", "Cargo.toml"},
                                        {{"Cargo.toml", "[package]\nname = \"m\"\n"}});
  // Checks the setup first: stray.rs has to be outside every module, or its absence from the
  // result would prove something else.
  ASSERT_TRUE(modules.has_file("p.rs"));
  ASSERT_FALSE(modules.has_file("stray.rs"));
  auto items = co_changed(t.g, modules, {"a.rs", "b.rs"}, {"a.rs", "b.rs"}, {}, kOptions);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, "p.rs");
  EXPECT_DOUBLE_EQ(items[0].confidence, 0.6);  // 3 of b.rs's 5 commits beat 4 of a.rs's 10
  // Support comes from the winning pair alone; it is neither the larger 4 of a.rs nor the sum of
  // 7.
  EXPECT_EQ(items[0].reach.support, 3u);
  // Co-change links whole files, so the step has a path and no symbol name.
  EXPECT_EQ(items[0].via, (std::vector<Step>{{"b.rs", std::nullopt}}));
  EXPECT_NE(to_json(items[0]).find("\"reach\":{\"kind\":\"coChange\",\"support\":3}"), std::string::npos);
  EXPECT_NE(to_json(items[0]).find("\"symbol\":null"), std::string::npos);
}

// The symbol's name and extent come from the line, so two calls with the same path and line
// describe the same definition and count as duplicates. Passing no line makes a file-level item.
Impacted item(const std::string& path, double conf, std::optional<std::uint64_t> line = 1, std::uint32_t depth = 1) {
  Impacted i;
  i.path = path;
  if (line) i.symbol = SymbolRef{"f" + std::to_string(*line), "function", *line, *line + 1};
  i.confidence = conf;
  i.depth = depth;
  return i;
}

TEST(ImpactGrouping, DuplicatesScoresCapsAndDirectories) {
  EXPECT_EQ(group({}, kOptions).first.size(), 0u);
  EXPECT_EQ(group({}, kOptions).second, 0u);

  // The two x.rs items differ in confidence only, and the higher one, 0.6, is kept. Merged
  // duplicates are not counted as dropped.
  auto [dups, dropped] = group({item("src/a/x.rs", 0.4), item("src/a/x.rs", 0.6), item("y.rs", 0.3, 2),
                                item("y.rs", 0.3, 2)},
                               kOptions);
  EXPECT_EQ(dropped, 0u);
  ASSERT_EQ(dups.size(), 2u);
  EXPECT_EQ(dups[0].dir, "src/a");
  ASSERT_EQ(dups[0].items.size(), 1u);
  EXPECT_DOUBLE_EQ(dups[0].items[0].confidence, 0.6);
  // A file with no folder in its path is grouped under a dot.
  EXPECT_EQ(dups[1].dir, ".");

  // Two items of 0.5 score 0.75 and put their file ahead of one item of 0.7; a file-level item
  // ranks before a definition of the same confidence; out-of-range confidences are clamped only
  // in the score.
  auto [scored, none] = group({item("d1/one.rs", 0.7), item("d2/two.rs", 0.5, 1), item("d2/two.rs", 0.5, 2),
                               item("d3/wild.rs", 1.5, 3), item("d2/two.rs", 0.5, std::nullopt)},
                              ImpactOptions{.file_cap = 2});
  // The cap of two files leaves out the lowest of three. Two halves combine as 1 - 0.5 * 0.5 =
  // 0.75, above 0.7, so d1/one.rs goes although its single item is stronger than any in d2.
  ASSERT_EQ(scored.size(), 2u);
  EXPECT_EQ(scored[0].dir, "d3");
  EXPECT_DOUBLE_EQ(scored[0].items[0].confidence, 1.5);
  EXPECT_EQ(scored[1].dir, "d2");
  EXPECT_FALSE(scored[1].items[0].symbol);
  EXPECT_EQ(none, 1u);  // d1/one.rs

  std::vector<Impacted> many;
  for (int i = 0; i < 200; ++i) many.push_back(item("f" + std::to_string(i) + ".rs", 0.5));
  for (int i = 0; i < 8; ++i) many.push_back(item("big.rs", 0.9, i + 1));
  auto [capped, cut] = group(many, kOptions);
  std::size_t kept = 0, big = 0;
  for (const auto& g : capped)
    for (const auto& i : g.items) {
      ++kept;
      big += i.path == "big.rs";
    }
  // big.rs ranks first and takes one of the 150 file places with five items; the other 149 files
  // bring one each, 154 in all.
  EXPECT_EQ(kept, 150u * 1 - 1 + 5);
  EXPECT_EQ(big, 5u);
  // The 54 dropped items are three from big.rs and one from each of the 51 files beyond the cap,
  // so both limits feed the same count.
  EXPECT_EQ(cut, 208u - kept);
}

TEST(ImpactJson, RecordsWriteEveryKeyInOrder) {
  Impacted i = item("src/x.rs", 0.25, 4, 2);
  // The kind decides which keys reach has: a rule writes its name and edge, and the support of 0
  // given here does not appear.
  i.reach = Reach{Reach::Kind::Rule, "http-route", "serves", 0};
  i.via = {{"src/y.rs", "g"}, {"src/z.rs", std::nullopt}};
  // The whole text is compared, so a key that is added, renamed or moved fails the test. Missing
  // values are written as null, not left out.
  EXPECT_EQ(to_json(i),
            "{\"path\":\"src/x.rs\",\"symbol\":{\"name\":\"f4\",\"kind\":\"function\",\"line\":4,\"endLine\":5},"
            "\"reach\":{\"kind\":\"rule\",\"rule\":\"http-route\",\"edge\":\"serves\"},\"confidence\":0.25,\"depth\":2,"
            "\"test\":false,\"via\":[{\"path\":\"src/y.rs\",\"name\":\"g\"},{\"path\":\"src/z.rs\",\"name\":null}],"
            "\"module\":null}");
  // The same holds for a changed file without a symbol: the key stays, with null, while a known
  // module is written as its plain name.
  Changed c{"a.rs", Change::Removed, std::nullopt, false, false, false, std::string("core")};
  EXPECT_EQ(to_json(c), "{\"path\":\"a.rs\",\"change\":\"removed\",\"symbol\":null,\"analyzed\":false,\"test\":false,"
                        "\"tested\":false,\"module\":\"core\"}");
}

}  // namespace
}  // namespace calvorine_index::impact
