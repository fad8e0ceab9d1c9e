// The ranked map: PageRank over files on a graph small enough to solve by hand, what weighs and
// what does not, the rendering of its lines and the fit to a budget by bisection.
#include <gtest/gtest.h>

#include "facade/repo_graph.h"
#include "map/map.h"
#include "modules/modules.h"
#include "query/query.h"
#include "support.h"

namespace calvorine_index::map {
namespace {

using graph::Definition;
using graph::Edge;
using graph::EdgeKind;
using graph::NodeIndex;
using graph::Node;
using testing::ScratchRepo;

// A symbol graph put together by hand, so that a test controls each node, span and edge without
// parsing any source.
struct Net {
  graph::SymbolGraph g;
  NodeIndex file(const std::string& path, bool test = false) { return g.add_file(path, test); }
  // With the default bytes 0 to 10, definitions of one file share the same span, and an equal span
  // does not count as nesting. Tests about nesting pass their own ranges.
  NodeIndex def(const std::string& path, const std::string& name, std::size_t line, std::string kind = "function",
                std::size_t start_byte = 0, std::size_t end_byte = 10, bool test = false) {
    tags::Span span;
    span.start_line = line;
    span.end_line = line;
    span.start_byte = start_byte;
    span.end_byte = end_byte;
    NodeIndex n = g.graph.add_node(Node{Definition{path, name, std::move(kind), std::nullopt, span, test}});
    // The node goes straight into the inner graph, so the per-file list has to be kept in step
    // here.
    g.defs_by_file[path].push_back(n);
    return n;
  }
  // The defaults describe a plain reference resolved through an import at full confidence; a test
  // overrides just the property it is about.
  void ref(NodeIndex from, NodeIndex to, std::uint32_t count, graph::Resolution via = graph::Resolution::Imported,
           EdgeKind::Tag tag = EdgeKind::Tag::Reference, double confidence = 1.0) {
    EdgeKind k;
    k.tag = tag;
    k.count = count;
    k.via = via;
    g.graph.add_edge(from, to, Edge{k, confidence});
  }
};

// a.rs and c.rs use B in b.rs (c.rs four times, so weight 2); b.rs uses C in c.rs. Nothing uses A.
// With damping 0.85 the file ranks are 1.85/37, 18/37 and 17.15/37, so B gets 19/37 and C 18/37.
struct ThreeFiles : Net {
  NodeIndex fa, A, fb, B, fc, C;
  ThreeFiles() {
    fa = file("a.rs");
    A = def("a.rs", "A", 2);
    fb = file("b.rs");
    B = def("b.rs", "B", 1);
    fc = file("c.rs");
    C = def("c.rs", "C", 1);
    // Each file restarts with 0.15/3 = 0.05, which is all a.rs gets: 1.85/37. Then b = 0.05 +
    // 0.85(a + c) and c = 0.05 + 0.85b give b = 18/37 and c = 17.15/37. B collects the ranks of
    // a.rs and c.rs, 19/37 together. The weight of 2 does not show here, since c.rs has a single
    // target to give its rank to.
    ref(fa, B, 1);
    ref(fc, B, 4);
    ref(fb, C, 1);
  }
};

std::vector<NodeIndex> order(const std::vector<std::pair<NodeIndex, double>>& ranked) {
  std::vector<NodeIndex> out;
  for (const auto& [ix, r] : ranked) out.push_back(ix);
  return out;
}

TEST(IndexRankedMap, PageRankByHand) {
  ThreeFiles t;
  auto ranked = rank(t.g, {});
  ASSERT_EQ(order(ranked), (std::vector<NodeIndex>{t.B, t.C, t.A}));
  // The b/c cycle settles by 0.85 a pass, so the 100 passes allowed leave about 1e-8 of it.
  EXPECT_NEAR(ranked[0].second, 19.0 / 37, 1e-7);
  EXPECT_NEAR(ranked[1].second, 18.0 / 37, 1e-7);
  EXPECT_GT(std::abs(ranked[0].second - 19.0 / 37), 1e-10) << "stopped before the pass limit";
  // Exact equality holds because no edge leads to A, so nothing is ever added to its rank.
  EXPECT_EQ(ranked[2].second, 0.0);

  RepoMapOptions focus;
  focus.focus_symbols = {"A"};
  EXPECT_EQ(order(rank(t.g, focus)).front(), t.A) << "a focus symbol comes first even at rank 0";
  RepoMapOptions nothing;
  nothing.focus_symbols = {"Nope"};
  nothing.focus_files = {"z.rs"};
  auto same = rank(t.g, nothing);
  ASSERT_EQ(same.size(), ranked.size());
  // The pairs are compared exactly, doubles included: unknown focus names must leave the
  // arithmetic itself untouched, not just the order.
  for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i], ranked[i]) << "focus that names nothing changes nothing";

  // Focus on a.rs: its one reference to B weighs 50 times more and the walk restarts there.
  RepoMapOptions from_a;
  from_a.focus_files = {"a.rs"};
  auto focused = rank(t.g, from_a);
  EXPECT_EQ(order(focused).front(), t.B);
  // B already leads without a focus, by 1/37 or about 0.027, so its place alone would prove
  // nothing; the lead has to grow.
  EXPECT_GT(focused[0].second - focused[1].second, ranked[0].second - ranked[1].second);
}

TEST(IndexRankedMap, WhatAddsWeight) {
  using R = graph::Resolution;
  using Tag = EdgeKind::Tag;
  struct Case {
    const char* what;
    std::function<void(ThreeFiles&)> add;
    bool changes;
  };
  // Counts of 9 make an edge that does weigh easy to see. The rule edge has count 0 and the same
  // Unscoped resolution that silences a plain reference, and it still has to move the ranks.
  const std::vector<Case> cases = {
      {"same-file reference", [](ThreeFiles& t) { t.ref(t.fb, t.B, 9); }, false},
      {"unscoped reference", [](ThreeFiles& t) { t.ref(t.fa, t.C, 9, R::Unscoped); }, false},
      {"imported reference", [](ThreeFiles& t) { t.ref(t.fa, t.C, 9, R::Imported); }, true},
      {"reference to a file node", [](ThreeFiles& t) { t.ref(t.fa, t.fc, 9); }, false},
      {"containment", [](ThreeFiles& t) { t.ref(t.fa, t.C, 9, R::Imported, Tag::Defines); }, false},
      {"co-change", [](ThreeFiles& t) { t.ref(t.fa, t.fc, 9, R::Imported, Tag::CoChange); }, false},
      {"rule edge", [](ThreeFiles& t) { t.ref(t.fa, t.C, 0, R::Unscoped, Tag::Rule); }, true},
  };
  // Comparing whole rankings works because ThreeFiles adds its nodes in a fixed order, so equal
  // indices mean the same definition in every copy.
  auto base = rank(ThreeFiles().g, {});
  for (const Case& c : cases) {
    // Each case starts from a fresh graph, so that one added edge cannot hide the effect of the
    // next.
    ThreeFiles t;
    c.add(t);
    EXPECT_EQ(rank(t.g, {}) != base, c.changes) << c.what;
  }

  // From test code a reference weighs a quarter; to a name with "_" a tenth. Both references
  // leave a.rs, so the two targets split its rank in the ratio of their weights.
  auto ratio = [](bool second_from_test, std::string second_name) {
    Net n;
    n.file("a.rs");
    NodeIndex user = n.def("a.rs", "user", 1);
    // Bytes 20 to 30 keep `tester` apart from `user` at 0 to 10, so neither is nested in the
    // other.
    NodeIndex tester = n.def("a.rs", "tester", 5, "function", 20, 30, second_from_test);
    NodeIndex b = n.def("b.rs", "B", 1);
    NodeIndex c = n.def("c.rs", second_name, 1);
    n.ref(user, b, 4);
    n.ref(tester, c, 4);
    double rb = 0, rc = 0;
    // The two targets are found by node and not by position, because their order changes with the
    // weights under test.
    for (auto [ix, v] : rank(n.g, {})) {
      if (ix == b) rb = v;
      if (ix == c) rc = v;
    }
    return rc / rb;
  };
  EXPECT_NEAR(ratio(false, "C"), 1.0, 1e-12);
  EXPECT_NEAR(ratio(true, "C"), 0.25, 1e-12);
  EXPECT_NEAR(ratio(false, "_c"), 0.1, 1e-12);
  // The two reductions multiply: 0.25 * 0.1 = 0.025.
  EXPECT_NEAR(ratio(true, "_c"), 0.025, 1e-12);
}

TEST(IndexRankedMap, SelectionAndTies) {
  Net n;
  n.file("m.rs");
  // Byte ranges decide what is local. `inner` at 10 to 20 lies in the function `outer` at 0 to 100
  // and drops out of the ranking, while `go` at 210 to 250 lies in a class and stays.
  NodeIndex outer = n.def("m.rs", "outer", 1, "function", 0, 100);
  NodeIndex inner = n.def("m.rs", "inner", 2, "function", 10, 20);
  NodeIndex imp = n.def("m.rs", "S", 5, "class", 200, 300);
  NodeIndex method = n.def("m.rs", "go", 6, "method", 210, 250);
  // This and the next two definitions must be missing from the ranking: a field and a variant
  // because of their kind, `tested` because it is marked as test code.
  n.def("m.rs", "field", 7, "field", 260, 270);
  n.def("m.rs", "Variant", 8, "variant", 280, 290);
  n.def("m.rs", "tested", 9, "function", 300, 310, true);
  NodeIndex twin = n.def("m.rs", "twin", 1, "function", 0, 100);  // same span as outer: not inside it
  // Added last but expected first, since a.rs sorts before m.rs when all ranks are equal.
  NodeIndex other = n.def("a.rs", "z", 3);
  EXPECT_TRUE(is_local(n.g, inner));
  EXPECT_FALSE(is_local(n.g, method));
  EXPECT_FALSE(is_local(n.g, twin));
  EXPECT_FALSE(is_local(n.g, n.g.files.at("m.rs")));
  // Everything ranks 0: path, then line, then node order.
  EXPECT_EQ(order(rank(n.g, {})), (std::vector<NodeIndex>{other, outer, twin, imp, method}));
}

// The same three files with text in a repository, for the rendering and the budget.
struct Rendering {
  ScratchRepo repo;
  ThreeFiles t;
  std::optional<query::Source> source;
  modules::Modules none;
  Rendering() {
    repo.write("a.rs", "// a\n\tpub fn a() {}\n");
    // The trailing blanks, tab and carriage return must not reach the rendered line, while the
    // leading tab in a.rs is kept.
    repo.write("b.rs", "pub fn b() {}  \t\r\n");
    repo.write("c.rs", "pub fn c() { /* " + std::string(101, 'x') + " */ }\n");  // 121 characters
    std::string head = repo.commit();
    auto s = query::Source::at(repo.path(), head);
    EXPECT_TRUE(s);
    source.emplace(std::move(*s));
    t.def("d.rs", "gone", 100'000);  // no such file: shown by kind and name
  }
};

TEST(IndexRankedMap, RenderedLines) {
  Rendering r;
  auto ranked = rank(r.t.g, {});
  Rendered all = render(r.t.g, r.none, *r.source, ranked, ranked.size());
  // A long line is cut to 119 characters and an ellipsis, 120 in all. Line numbers are
  // right-aligned in five columns, and the six digits of 100000 run over that width instead of
  // being cut.
  std::string c_line = "pub fn c() { /* " + std::string(101, 'x') + " */ }";
  EXPECT_EQ(all.text, "Module .\nb.rs\n    1\u2502pub fn b() {}\nc.rs\n    1\u2502" + c_line.substr(0, 119) +
                          "\u2026\na.rs\n    2\u2502\tpub fn a() {}\nd.rs\n100000\u2502function gone\n");
  EXPECT_EQ(all.files, 4u);
  EXPECT_EQ(all.modules, 1u);
  // With no entries there is no module heading either, so a budget of 0 can be met.
  EXPECT_EQ(render(r.t.g, r.none, *r.source, ranked, 0).text, "");
  EXPECT_EQ(tokens_of(""), 0u);
  EXPECT_EQ(tokens_of("abcd"), 1u);
  // Four characters make a token and a started group counts in full, so five characters cost two.
  EXPECT_EQ(tokens_of("abcde"), 2u);
  EXPECT_EQ(tokens_of("\u2502\u2502\u2502\u2502"), 1u) << "characters, not bytes";
}

TEST(IndexRankedMap, BudgetBisection) {
  Rendering r;
  auto ranked = rank(r.t.g, {});
  std::vector<std::uint64_t> cost;  // tokens of the first k entries
  // The bound is inclusive: four entries give five costs, and cost[0] belongs to the empty text.
  // This scan over every prefix is the answer that the bisection is checked against.
  for (std::size_t k = 0; k <= ranked.size(); ++k) cost.push_back(tokens_of(render(r.t.g, r.none, *r.source, ranked, k).text));
  struct Case {
    std::uint64_t budget;
    std::uint64_t shown;
  };
  // Budgets sit exactly on a cost and one token below it, where a bisection that is off by one
  // would show one entry too many or too few.
  const std::vector<Case> cases = {{0, 0}, {cost[1] - 1, 0}, {cost[1], 1}, {cost[2] - 1, 1}, {cost[2], 2},
                                   {cost[4] - 1, 3}, {cost[4], 4}, {10'000'000, 4}};
  for (const Case& c : cases) {
    RepoMapOptions o;
    o.max_tokens = c.budget;
    RepoMap m = repo_map(r.t.g, r.none, *r.source, o);
    EXPECT_EQ(m.shown, c.shown) << c.budget;
    EXPECT_EQ(m.total, 4u);
    EXPECT_EQ(m.tokens, cost[c.shown]) << c.budget;
    EXPECT_LE(m.tokens, c.budget);
    EXPECT_EQ(m.text, render(r.t.g, r.none, *r.source, ranked, c.shown).text);
    // Files equal entries here because each of the four definitions lies in a file of its own.
    EXPECT_EQ(m.files, c.shown);
    EXPECT_EQ(m.modules, c.shown ? 1u : 0u);
  }

  graph::SymbolGraph empty;
  // With nothing ranked, the search has no entries to bisect and must still return an empty map.
  RepoMap nothing = repo_map(empty, r.none, *r.source, {});
  EXPECT_EQ(nothing.text, "");
  EXPECT_EQ(nothing.total + nothing.shown + nothing.tokens + nothing.files + nothing.modules, 0u);
}

TEST(IndexRankedMap, RealCrate) {
  const std::filesystem::path serde = "/usr/share/cargo/registry";
  std::filesystem::path crate;
  // The `-1` in the prefix keeps out sibling crates such as serde_derive. The iterator throws when
  // the registry directory itself is missing, so the assertion below speaks for a registry without
  // the crate.
  for (const auto& e : std::filesystem::directory_iterator(serde))
    if (e.path().filename().string().starts_with("serde-1")) crate = e.path();
  ASSERT_FALSE(crate.empty()) << "Debian's serde crate is not installed";
  ScratchRepo repo;
  repo.copy_in(crate / "src", "src");
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();
  for (std::uint64_t budget : {0ull, 200ull, 10'000'000ull}) {
    RepoMapOptions o;
    o.max_tokens = budget;
    auto m = repo_map_at(*index, "HEAD", o);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_LE(m->tokens, budget);
    EXPECT_GT(m->total, 100u);
    if (budget == 0) {
      EXPECT_EQ(m->shown, 0u);
    }
    if (budget == 200) {
      // The middle budget has to cut the map: some entries fit, but not all of them.
      EXPECT_GT(m->shown, 0u);
      EXPECT_LT(m->shown, m->total);
      EXPECT_TRUE(m->text.starts_with("Module ")) << m->text;
    }
    if (budget == 10'000'000) {
      EXPECT_EQ(m->shown, m->total);
    }
  }
  // An unknown revision comes back as an error value, not as an empty map.
  auto missing = repo_map_at(*index, "no-such-branch", {});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace calvorine_index::map
