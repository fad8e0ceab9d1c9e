// The repository graph's rule edges: the edge rules of the packs in force matched in every file,
// cached per blob and rule set, and joined into edges between the definitions around the ends.
#include <gtest/gtest.h>

#include <set>

#include "facade/index.h"
#include "facade/repo_graph.h"
#include "support.h"

namespace calvorine_index {
namespace {

namespace fs = std::filesystem;
using testing::ScratchRepo;

// "edge from#name -> to#name" for every rule edge, as the packs' fixtures write them.
std::set<std::string> rule_edges(const graph::SymbolGraph& g) {
  auto name_of = [&](graph::NodeIndex n) {
    const auto& node = g.node(n);
    return node.path() + "#" + (node.definition() ? node.definition()->name : std::string("(file)"));
  };
  std::set<std::string> out;
  for (std::uint32_t e = 0; e < g.graph.edge_count(); ++e) {
    const auto& rec = g.graph.edge(e);
    if (rec.weight.kind.tag != graph::EdgeKind::Tag::Rule) continue;
    out.insert(rec.weight.kind.edge() + " " + name_of(rec.from) + " -> " + name_of(rec.to));
  }
  return out;
}

std::size_t cached_rows(const Index& index) {
  auto st = index.cache().connection().prepare("SELECT count(*) FROM rule_matches");
  EXPECT_TRUE(st);
  auto row = st->step();
  EXPECT_TRUE(row && *row);
  return static_cast<std::size_t>(st->column_i64(0).value_or(0));
}

TEST(IndexGraphRuleEdges, TheTauriFixtureJoinsIntoItsExpectedEdgesAndIsMatchedOnce) {
  ScratchRepo repo;
  const fs::path fixture = fs::path(CALVORINE_INDEX_FIXTURES) / "../../builtin-packs/tauri/fixture";
  for (const char* f : {"commands.rs", "api.ts", "events.rs", "events.ts", "View.tsx"}) {
    repo.write(f, testing::read_file(fixture / f));
  }
  // The tauri pack is in force only where the revision uses tauri 2.
  repo.write("package.json", R"({"name":"app","dependencies":{"@tauri-apps/api":"^2.1.0"}})");
  repo.write(".calvorine/analyzers/broken/analyzer.yaml", "name: broken\n");
  repo.write(".calvorine/analyzers/broken/NOTES.md", "n\n");
  repo.write(".calvorine/analyzers/broken/fixture/expected.yaml", "{}\n");
  repo.write(".calvorine/analyzers/broken/rules/r.yaml",
             "id: bad-edge\nedge: call\nfrom: {language: rust, key: $X, rule: {kind: no_such_kind}}\n"
             "to: {language: rust, key: $X, rule: {kind: function_item}}\n");
  repo.commit();
  auto opened = Index::open(repo.path());
  ASSERT_TRUE(opened) << opened.error().display();
  auto first = opened->graph("HEAD");
  ASSERT_TRUE(first) << first.error().display();
  const std::set<std::string> want{
      "event events.rs#nudge -> events.ts#NudgeBadge",        "event events.rs#nudge -> events.ts#onNudge",
      "event events.rs#refresh_all -> events.ts#onTasksChanged", "event events.rs#report_leftover -> events.ts#onLeftover",
      "event events.rs#report_size -> events.ts#onSize",      "invoke View.tsx#View -> commands.rs#get_tasks",
      "invoke api.ts#getReview -> commands.rs#get_review",    "invoke api.ts#getTasks -> commands.rs#get_tasks",
      "invoke api.ts#refresh -> commands.rs#get_review"};
  EXPECT_EQ(rule_edges(first->graph), want);
  EXPECT_EQ(std::count(first->problems.begin(), first->problems.end(),
                       "edge rule bad-edge: from: rule: `kind`: kind \"no_such_kind\" is not a node kind of rust"),
            1);
  const std::size_t rows = cached_rows(*opened);
  EXPECT_EQ(rows, 5u);  // one per file an end covers

  // A second build reads every file's matches from the cache and joins the same edges.
  auto second = opened->graph("HEAD");
  ASSERT_TRUE(second);
  EXPECT_EQ(rule_edges(second->graph), want);
  EXPECT_EQ(cached_rows(*opened), rows);
}

TEST(IndexGraphRuleEdges, ARepositoryWithoutThePackGetsNoRuleEdges) {
  ScratchRepo repo;
  const fs::path fixture = fs::path(CALVORINE_INDEX_FIXTURES) / "../../builtin-packs/tauri/fixture";
  for (const char* f : {"commands.rs", "api.ts"}) repo.write(f, testing::read_file(fixture / f));
  repo.commit();
  auto opened = Index::open(repo.path());
  ASSERT_TRUE(opened);
  auto g = opened->graph("HEAD");
  ASSERT_TRUE(g);
  EXPECT_TRUE(rule_edges(g->graph).empty());
}

}  // namespace
}  // namespace calvorine_index
