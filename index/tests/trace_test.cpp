// Flow traces over small hand-made graphs: starts, costs, grouping by the second hop, pruning,
// limits, notes and the JSON; and the call sites of a name in a file.
#include <gtest/gtest.h>

#include "facade/index.h"
#include "support.h"
#include "trace/trace.h"

namespace calvorine_index::trace {
namespace {

using graph::Definition;
using graph::Edge;
using graph::EdgeKind;
using graph::Node;

// A graph of functions, one file each unless given, joined by reference edges.
struct Net {
  graph::SymbolGraph g;
  // The node goes straight into the graph, so it is also listed by hand under its path in
  // `defs_by_file`. The span covers three lines, from `line` to `line + 2`; byte offsets and
  // columns keep their defaults.
  NodeIndex fn(const std::string& name, const std::string& path, bool test = false, std::size_t line = 1) {
    g.add_file(path, test);
    tags::Span span;
    span.start_line = line;
    span.end_line = line + 2;
    NodeIndex n = g.graph.add_node(Node{Definition{path, name, "function", std::nullopt, span, test}});
    g.defs_by_file[path].push_back(n);
    return n;
  }
  // The edge runs from caller to callee, so a trace follows it backwards from its target. Calls
  // without an explicit confidence all weigh the same, which lets tests build exact ties.
  void calls(NodeIndex from, NodeIndex to, double confidence = 0.9) {
    EdgeKind k;
    k.tag = EdgeKind::Tag::Reference;
    k.count = 1;
    k.via = graph::Resolution::Imported;
    g.graph.add_edge(from, to, Edge{k, confidence});
  }
};

// Keeps the order of the paths, so comparisons check the ranking too. The first hop must have a
// name: a file node has none, and dereferencing it here would be undefined.
std::vector<std::string> starts(const Trace& t) {
  std::vector<std::string> out;
  for (const auto& p : t.paths) out.push_back(*p.hops.front().name);
  return out;
}

TEST(Trace, StepCosts) {
  EXPECT_EQ(step_cost(1.0), 100'000u);
  // A step costs 100,000 plus a million times the negative natural logarithm of its confidence:
  // for 0.5 that is 693,147 + 100,000. Zero costs the same as 0.000001, which keeps the cost
  // finite, and values above 1 count as 1.
  EXPECT_EQ(step_cost(0.5), 793'147u);
  EXPECT_EQ(step_cost(0.0), step_cost(0.000001));
  EXPECT_EQ(step_cost(7.0), 100'000u);
}

TEST(Trace, AnUncalledTargetIsItsOwnStart) {
  Net n;
  NodeIndex t = n.fn("alone", "src/a.rs");
  // With no callers the path is the target alone. No step is taken, so the cost is 0 and the
  // weakest confidence stays 1.
  auto tr = trace(n.g, {}, t, 3);
  ASSERT_EQ(tr.paths.size(), 1u);
  EXPECT_EQ(tr.paths[0].hops.size(), 1u);
  EXPECT_EQ(tr.paths[0].outermost, Outermost::None);
  EXPECT_EQ(tr.paths[0].weakest, 1.0);
  EXPECT_EQ(tr.paths[0].cost, 0.0);
  EXPECT_EQ(tr.note, "Nothing calls this and no entry point covers it: no entry point above it that the index knows of.");
}

TEST(Trace, MainStaysAStartTestsAreNotFollowedCyclesReachNothing) {
  Net n;
  NodeIndex main = n.fn("main", "src/main.rs");
  NodeIndex caller = n.fn("caller", "src/b.rs");
  // `main` has a caller here, yet as an entry it must remain a start. It comes first, since its
  // path has no step to pay for.
  n.calls(caller, main);
  NodeIndex checked = n.fn("checked", "src/c.rs");
  // The only caller is a test, which a trace doesn't follow, so `checked` counts as uncalled and
  // becomes its own start.
  n.calls(n.fn("a_test", "tests/t.rs", true), checked);
  NodeIndex x = n.fn("x", "src/x.rs"), y = n.fn("y", "src/y.rs"), z = n.fn("z", "src/z.rs");
  // `x` and `y` call each other and `y` calls `z`. Going back from `z`, each function has a
  // caller, so no start is found and the path list is empty.
  n.calls(x, y);
  n.calls(y, x);
  n.calls(y, z);
  Entries entries{{main, EntryKind{}}};
  auto with_main = trace(n.g, entries, main, 5);
  EXPECT_EQ(starts(with_main), (std::vector<std::string>{"main", "caller"}));
  EXPECT_EQ(with_main.paths[0].outermost, Outermost::Entry);
  EXPECT_EQ(with_main.note, std::nullopt);
  auto only_test = trace(n.g, {}, checked, 5);
  EXPECT_EQ(starts(only_test), (std::vector<std::string>{"checked"}));
  auto ring = trace(n.g, {}, z, 5);
  EXPECT_TRUE(ring.paths.empty());
  EXPECT_EQ(ring.note, "Nothing the index knows of reaches this, not even through a cycle.");
}

TEST(Trace, EntriesWinEqualCostsConventionalRootsBreakTies) {
  Net n;
  NodeIndex t = n.fn("target", "src/t.rs");
  NodeIndex glue = n.fn("handler", "src/web.rs");
  NodeIndex plain = n.fn("plain", "src/util.rs");
  NodeIndex lib = n.fn("root", "src/lib.rs");
  n.calls(glue, t);
  n.calls(plain, t);
  n.calls(lib, t);
  Entries entries{{glue, EntryKind{false, "axum", "route"}}};
  // All three ways cost the same. The framework entry comes first, then `root` because it lies in
  // `src/lib.rs`; it was added after `plain`, so insertion order can't explain the result.
  EXPECT_EQ(starts(trace(n.g, entries, t, 5)), (std::vector<std::string>{"handler", "root", "plain"}));
}

TEST(Trace, StartsMergingAtTheSecondHopShareAWay) {
  // One start is shown as the path and the other k - 1 go to `also`, which holds at most four; the
  // rest are only counted. Five starts give 4 and 0, seven give 4 and 2.
  for (std::size_t k : {5u, 7u}) {
    Net n;
    NodeIndex t = n.fn("target", "src/t.rs");
    NodeIndex hub = n.fn("hub", "src/hub.rs");
    n.calls(hub, t);
    for (std::size_t i = 0; i < k; ++i) n.calls(n.fn("s" + std::to_string(i), "src/s" + std::to_string(i) + ".rs"), hub);
    auto tr = trace(n.g, {}, t, 5);
    ASSERT_EQ(tr.paths.size(), 1u) << k;
    EXPECT_EQ(tr.paths[0].hops.size(), 3u);
    EXPECT_EQ(tr.paths[0].also.size(), 4u);
    EXPECT_EQ(tr.paths[0].also_more, k - 5);
    EXPECT_EQ(tr.note, "None of these starts at an entry point: no `main` or framework entry the index knows of is on a short way in.");
  }
}

TEST(Trace, WeakWaysArePrunedAndTheLimitCounts) {
  Net n;
  NodeIndex t = n.fn("target", "src/t.rs");
  n.calls(n.fn("strong", "src/a.rs"), t, 0.6);
  // At 0.03 this way is twenty times less likely than the 0.6 one, and it is dropped.
  n.calls(n.fn("weak", "src/b.rs"), t, 0.03);
  auto pruned = trace(n.g, {}, t, 5);
  EXPECT_EQ(starts(pruned), (std::vector<std::string>{"strong"}));
  // Five ways are now left, four at 0.9 and one at 0.6. A limit of 3 leaves 2 in `others`; the
  // pruned way is not counted there.
  for (int i = 0; i < 4; ++i) n.calls(n.fn("more" + std::to_string(i), "src/m" + std::to_string(i) + ".rs"), t, 0.9);
  auto limited = trace(n.g, {}, t, 3);
  EXPECT_EQ(limited.paths.size(), 3u);
  EXPECT_EQ(limited.others, 2u);
  // A limit of 0 still gives one path.
  EXPECT_EQ(trace(n.g, {}, t, 0).paths.size(), 1u);

  // Pruning is relative to the best way: 0.03 was dropped beside 0.6, but here it is the best
  // itself, and 0.01 is close enough to stay.
  Net w;
  NodeIndex u = w.fn("target", "src/t.rs");
  w.calls(w.fn("a", "src/a.rs"), u, 0.03);
  w.calls(w.fn("b", "src/b.rs"), u, 0.01);
  EXPECT_EQ(trace(w.g, {}, u, 5).paths.size(), 2u);
}

TEST(Trace, JsonHasEveryKeyInOrder) {
  Net n;
  NodeIndex t = n.fn("target", "src/t.rs", false, 3);
  // The caller is the file node, which stands for code outside any function. Its hop has a null
  // name, and the path's `outermost` is `topLevel`.
  NodeIndex file = n.g.add_file("src/top.ts", false);
  n.calls(file, t, 1.0);
  auto tr = trace(n.g, {}, t, 1);
  // A hop's `link` describes the edge leading into it, so it is null on the first hop. The cost of
  // 0.1 is one step of 100,000 expressed in millions.
  EXPECT_EQ(tr.json(),
            "{\"target\":{\"path\":\"src/t.rs\",\"name\":\"target\",\"kind\":\"function\",\"line\":3,\"endLine\":5,\"link\":null,"
            "\"confidence\":1.0,\"entry\":null},\"paths\":[{\"hops\":[{\"path\":\"src/top.ts\",\"name\":null,\"kind\":\"file\","
            "\"line\":1,\"endLine\":1500,\"link\":null,\"confidence\":1.0,\"entry\":null},{\"path\":\"src/t.rs\",\"name\":\"target\","
            "\"kind\":\"function\",\"line\":3,\"endLine\":5,\"link\":{\"kind\":\"reference\",\"via\":\"imported\"},\"confidence\":1.0,"
            "\"entry\":null}],\"outermost\":\"topLevel\",\"weakest\":1.0,\"cost\":0.1,\"also\":[],\"alsoMore\":0}],\"others\":0,"
            "\"note\":null}");
  auto none = trace_at(n.g, {}, "src/t.rs", 99, std::nullopt, 1);
  EXPECT_EQ(none.json(), "{\"target\":null,\"paths\":[],\"others\":0,\"note\":\"The index has no definition at src/t.rs:99.\"}");
}

TEST(CallSites, RecordedReferencesElseWholeWords) {
  testing::ScratchRepo repo;
  repo.write("a.ts", "function f() {}\nexport function g() {\n  f();\n  const ff = 1;\n  // f here\n}\n");
  // The index is asked for `HEAD`, so the file has to be committed before the run below.
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {}));
  EXPECT_EQ(index->call_sites("HEAD", "a.ts", 1, 30, "f").value(), (std::vector<std::size_t>{3}));
  // No recorded reference of `here`: the text names it on line 5.
  EXPECT_EQ(index->call_sites("HEAD", "a.ts", 1, 30, "here").value(), (std::vector<std::size_t>{5}));
  EXPECT_TRUE(index->call_sites("HEAD", "a.ts", 1, 30, "").value().empty());
  EXPECT_TRUE(index->call_sites("HEAD", "a.ts", 4, 4, "f").value().empty());
}

}  // namespace
}  // namespace calvorine_index::trace
