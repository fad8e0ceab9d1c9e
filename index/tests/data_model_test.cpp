// The data-model records' JSON and the type lookups over small hand-built graphs.
#include <gtest/gtest.h>

#include "data_model/data_model.h"

namespace calvorine_index::data_model {
namespace {

using graph::NodeIndex;

// Lets a test lay out a symbol graph by hand, choosing spans, kinds and confidences itself. Nodes
// go into the graph and into their file's definition list in call order, and the tests below lean
// on that order where two candidates tie. Definitions come first, since references take the node
// indices they return.
struct G {
  graph::SymbolGraph g;
  // Lines come before bytes in the parameters but after them in the span, so swapping the two
  // pairs would still compile and misplace the definition.
  NodeIndex def(const std::string& path, const std::string& name, const std::string& kind, std::size_t first,
                std::size_t last, std::size_t start_byte, std::size_t end_byte) {
    graph::Definition d;
    d.path = path;
    d.name = name;
    d.kind = kind;
    d.span = tags::Span{start_byte, end_byte, first, 0, last, 0};
    NodeIndex ix = g.graph.add_node(graph::Node{d});
    g.defs_by_file[path].push_back(ix);
    return ix;
  }
  void ref(NodeIndex from, NodeIndex to, double conf, graph::Resolution via = graph::Resolution::Imported,
           std::uint32_t count = 1) {
    graph::EdgeKind k;
    k.tag = graph::EdgeKind::Tag::Reference;
    k.via = via;
    k.count = count;
    g.graph.add_edge(from, to, graph::Edge{k, conf});
  }
};

TEST(DataModelJson, LinesTypesAndEmptyViewsWriteEveryKeyInOrder) {
  // A removed line has no head number: line is written as null rather than left out, and old keeps
  // the base number 12.
  EXPECT_EQ(to_json(ModelLine{'-', "    old(x) + 1", std::nullopt, 12}), R"({"mark":"-","text":"    old(x) + 1","line":null,"old":12})");
  EXPECT_EQ(to_json(ModelLine{' ', "a \"q\" \\ \x01 é", 40, std::nullopt}),
            "{\"mark\":\" \",\"text\":\"a \\\"q\\\" \\\\ \\u0001 é\",\"line\":40,\"old\":null}");
  EXPECT_EQ(to_json(DataModel{"b1", "h2", {}, {}}), R"({"base":"b1","head":"h2","types":[],"edges":[]})");
  ModelType t{"a.rs#S@3", "a.rs", "S", "type", 3, 9, ".", false, "changed", 1, 2, {ModelLine{'+', "x", 4, {}}}, 5, 1};
  EXPECT_EQ(to_json(t), R"({"id":"a.rs#S@3","path":"a.rs","name":"S","kind":"type","line":3,"endLine":9,"module":".",)"
                        R"("test":false,"status":"changed","added":1,"removed":2,"lines":[{"mark":"+","text":"x","line":4,)"
                        R"("old":null}],"clipped":5,"hidden":1})");
  EXPECT_EQ(to_json(ModelEdge{"a", "b", 3, "added"}), R"({"from":"a","to":"b","count":3,"status":"added"})");
}

TEST(DataModelTypes, MembersAndNestedTypesAnswerTheOutermostType) {
  G t;
  // Inner and its field x both lie inside Outer, so both answer Outer. The method lies inside it
  // too but answers nothing, because of its kind.
  auto outer = t.def("a.rs", "Outer", "class", 1, 20, 0, 400);
  auto inner = t.def("a.rs", "Inner", "type", 3, 8, 20, 120);
  auto field = t.def("a.rs", "x", "field", 4, 4, 30, 40);
  auto method = t.def("a.rs", "go", "method", 10, 12, 150, 200);
  auto lone = t.def("a.rs", "Lone", "interface", 30, 32, 500, 560);
  auto twin1 = t.def("b.rs", "A", "type", 1, 5, 0, 50);
  auto twin2 = t.def("b.rs", "B", "type", 1, 5, 0, 50);
  auto variant = t.def("b.rs", "V", "variant", 2, 2, 10, 12);
  // This node is in the graph but in no file's list, so it answers nothing although its own kind
  // is type.
  graph::Definition ghost;
  ghost.path = "unlisted.rs";
  ghost.name = "G";
  ghost.kind = "type";
  auto unlisted = t.g.graph.add_node(graph::Node{ghost});
  Types types(t.g);
  EXPECT_EQ(types.of(outer), outer);
  EXPECT_EQ(types.of(inner), outer);
  EXPECT_EQ(types.of(field), outer);
  EXPECT_EQ(types.of(method), std::nullopt);
  EXPECT_EQ(types.of(lone), lone);
  EXPECT_EQ(types.of(twin1), twin2);  // equal spans: the later one in the file's list
  EXPECT_EQ(types.of(variant), twin2);
  EXPECT_EQ(types.of(unlisted), std::nullopt);
  EXPECT_EQ(types.of(unlisted), std::nullopt);
}

TEST(DataModelTypes, EdgesCountConfidentScopedReferencesBetweenDifferentTypes) {
  G t;
  auto a = t.def("a.rs", "A", "type", 1, 5, 0, 50);
  auto a_field = t.def("a.rs", "f", "field", 2, 2, 10, 20);
  auto a_other = t.def("a.rs", "g", "field", 3, 3, 20, 30);
  auto b = t.def("b.rs", "B", "type", 1, 5, 0, 50);
  auto c = t.def("c.rs", "C", "type", 1, 5, 0, 50);
  auto d = t.def("d.rs", "D", "type", 1, 5, 0, 50);
  // The reference starts at a field but is counted for the enclosing type, so the pair is (A, B)
  // with the edge's own count of 2.
  t.ref(a_field, b, 0.9, graph::Resolution::Imported, 2);
  t.ref(a_field, a_other, 0.95);                           // inside one type: nothing
  t.ref(a, c, 0.5);                                        // exactly 0.5 counts
  t.ref(a, d, 0.49);                                       // below: not
  t.ref(b, c, 0.9, graph::Resolution::Unscoped);           // by name alone: never
  Types types(t.g);
  auto edges = types.edges();
  using Pair = std::pair<NodeIndex, NodeIndex>;
  EXPECT_EQ(edges, (std::map<Pair, std::uint32_t>{{{a, b}, 2}, {{a, c}, 1}}));
}

TEST(DataModelLookup, TwinsNearestAndTheLineCap) {
  G head, base;
  auto n = head.def("x.rs", "S", "type", 20, 25, 0, 10);
  auto at10 = base.def("x.rs", "S", "type", 10, 12, 0, 10);
  auto at30 = base.def("x.rs", "S", "type", 30, 32, 20, 30);
  base.def("x.rs", "K", "class", 1, 2, 40, 50);
  auto k = head.def("x.rs", "K", "type", 1, 2, 40, 50);
  EXPECT_EQ(twin(head.g, n, base.g, "x.rs", 19), at10);
  EXPECT_EQ(twin(head.g, n, base.g, "x.rs", 20), at10);  // a tie: the one listed first
  EXPECT_EQ(twin(head.g, n, base.g, "x.rs", 29), at30);
  EXPECT_EQ(twin(head.g, k, base.g, "x.rs", std::nullopt), std::nullopt);  // only a class of that name
  // Higher counts come first and equal counts go by lower index: 2 has 9, then 1 and 3 share 5.
  EXPECT_EQ(nearest({{3, 5}, {1, 5}, {2, 9}}), (std::vector<NodeIndex>{2, 1, 3}));

  auto lines = [](std::size_t n, std::optional<std::size_t> changed) {
    std::vector<ModelLine> v;
    // An empty optional equals no index, so passing nullopt leaves every line unmarked.
    for (std::size_t i = 0; i < n; ++i) v.push_back(ModelLine{changed == i ? '+' : ' ', std::to_string(i), {}, {}});
    return v;
  };
  // 160 lines is the longest listing shown whole. One more line triggers the cut, and without a
  // changed line just the first 8 stay, leaving 153 out.
  auto [all, none] = cap(lines(160, std::nullopt));
  EXPECT_EQ(all.size(), 160u);
  EXPECT_EQ(none, 0u);
  auto [first, cut] = cap(lines(161, std::nullopt));
  EXPECT_EQ(first.size(), 8u);
  EXPECT_EQ(cut, 153u);
  // The change at 100 keeps three lines on either side, 97 to 103, besides the first 8. That is 15
  // lines kept and 161 - 15 = 146 cut.
  auto [around, left] = cap(lines(161, 100));
  std::vector<std::string> kept;
  for (const auto& l : around) kept.push_back(l.text);
  EXPECT_EQ(kept, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "97", "98", "99", "100", "101", "102",
                                            "103"}));
  EXPECT_EQ(left, 146u);
}

}  // namespace
}  // namespace calvorine_index::data_model
