// Links from a file's lines to what they name, and the references of a definition or a file, on
// small scratch repositories; columns in UTF-16 code units.
#include <gtest/gtest.h>

#include "code_map/references.h"
#include "code_map/tree.h"
#include "query/query.h"
#include "support.h"

namespace calvorine_index::code_map {
namespace {

using testing::ScratchRepo;
using Cols = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

TEST(IndexCodeMapReferences, Utf16Columns) {
  struct Case {
    std::string line;
    std::size_t start, end;
    std::string name;
    Cols want;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::vector<Case> cases = {
      {"let x = call(1);", 8, 12, "call", Cols{{8, 12}}},
      {"\xC3\xA9 call", 3, 7, "call", Cols{{2, 6}}},               // "é" counts one unit
      {smile + " call", 5, 9, "call", Cols{{3, 7}}},               // a non-BMP character counts two
      {"x" + smile + "y", 1, 5, smile, Cols{{1, 3}}},              // a non-BMP name is two units wide
      {"\xE2\x82\xAC" + smile + "call", 7, 11, "call", Cols{{3, 7}}},  // "€" is one
      {"let x = call(1);", 8, 12, "cell", std::nullopt},           // other text
      {"let x = call(1);", 12, 8, "", std::nullopt},               // start after end
      {"let x = call(1);", 8, 40, "call(1);", std::nullopt},       // past the line
      {smile + "a", 1, 5, "\x9F\x98\x80" "a", std::nullopt},       // inside a character
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_columns_in(c.line, c.start, c.end, c.name), c.want) << c.line;
}

struct Fixture {
  ScratchRepo repo;
  std::string head;
  std::optional<RepoGraph> graph;
  std::optional<query::Source> source;
  void build() {
    head = repo.commit();
    auto index = Index::open(repo.path());
    ASSERT_TRUE(index) << index.error().display();
    auto g = code_map_graph(*index, head);
    ASSERT_TRUE(g) << g.error().display();
    graph = std::move(*g);
    auto s = query::Source::at(repo.path(), head);
    ASSERT_TRUE(s);
    source = std::move(*s);
  }
};

std::string links_json(const std::vector<MapLink>& links) {
  std::string out = "[";
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (i) out += ',';
    links[i].write(out);
  }
  return out + "]";
}

// A Rust module declaration links to its file, a call to its definition, a local name to its
// declaration; "\u00e9" before a name counts one UTF-16 unit.
TEST(IndexCodeMapReferences, LinksAndReferences) {
  Fixture f;
  f.repo.write("src/lib.rs",
               "mod util;\n\npub fn b() -> u32 {\n    1\n}\n\npub fn a() -> u32 {\n    let \u00e9 = b();\n    \u00e9 + util::c()\n}\n");
  f.repo.write("src/util.rs", "pub fn c() -> u32 {\n    2\n}\n");
  f.repo.write("web/x.ts", "import { y } from './y';\nexport function x() {\n  const v = y();\n  return v;\n}\n");
  f.repo.write("web/y.ts", "export function y() {\n  return 1;\n}\n");
  ASSERT_NO_FATAL_FAILURE(f.build());

  auto [links, defs] = links_in(*f.graph, *f.source, "src/lib.rs", 1, 20);
  EXPECT_EQ(links_json(links),
            R"j([{"line":1,"col":4,"end":8,"to":"src/util.rs","file":true},{"line":8,"col":12,"end":13,"to":"src/lib.rs#b@3"},)j"
            R"j({"line":9,"col":4,"end":5,"to":"src/lib.rs","name":"é","at":{"line":8,"col":8,"end":9}},)j"
            R"j({"line":9,"col":8,"end":12,"to":"src/util.rs","file":true},{"line":9,"col":14,"end":15,"to":"src/util.rs#c@1"}])j");
  std::vector<std::string> ids;
  for (const auto& [id, def] : defs) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"src/lib.rs#b@3", "src/util.rs#c@1"}));
  // Only the lines asked for.
  auto [line_nine, nine_defs] = links_in(*f.graph, *f.source, "src/lib.rs", 9, 9);
  EXPECT_EQ(line_nine.size(), 3u);
  auto [ts_links, ts_defs] = links_in(*f.graph, *f.source, "web/x.ts", 1, 5);
  EXPECT_EQ(links_json(ts_links),
            R"j([{"line":1,"col":9,"end":10,"to":"web/y.ts#y@1"},{"line":3,"col":12,"end":13,"to":"web/y.ts#y@1"}])j");

  const std::string def_a = R"j("src/lib.rs#a@7":{"path":"src/lib.rs","name":"a","kind":"function","line":7,"endLine":10,"test":false,"module":"src","sig":"pub fn a() -> u32 {","src":""})j";
  const std::string def_b = R"j("src/lib.rs#b@3":{"path":"src/lib.rs","name":"b","kind":"function","line":3,"endLine":5,"test":false,"module":"src","sig":"pub fn b() -> u32 {","src":""})j";
  const std::string def_util = R"j("src/lib.rs#util@1":{"path":"src/lib.rs","name":"util","kind":"module","line":1,"endLine":1,"test":false,"module":"src","sig":"mod util;","src":""})j";
  const std::string def_c = R"j("src/util.rs#c@1":{"path":"src/util.rs","name":"c","kind":"function","line":1,"endLine":3,"test":false,"module":"src","sig":"pub fn c() -> u32 {","src":""})j";
  const std::string edges = R"j("edges":[{"from":"src/lib.rs#a@7","to":"src/lib.rs#b@3","kind":"reference","via":"local","count":1,"confidence":0.95},)j"
      R"j({"from":"src/lib.rs#a@7","to":"src/lib.rs#util@1","kind":"reference","via":"local","count":1,"confidence":0.95},)j"
      R"j({"from":"src/lib.rs#a@7","to":"src/util.rs#c@1","kind":"reference","via":"imported","count":1,"confidence":0.9}])j";
  const std::string commit = R"j({"commit":")j" + f.head + "\",";
  // Line 8 is inside a, where no definition named "a" starts: the covering definition answers.
  EXPECT_EQ(references_in(*f.graph, *f.source, f.head, "src/lib.rs", "a", 8).json(),
            commit + R"j("id":"src/lib.rs#a@7","defs":{)j" + def_a + "," + def_b + "," + def_util + "," + def_c + "}," + edges + "}");
  // The whole file: a's call of b is listed once, and the file's definitions are "also".
  EXPECT_EQ(file_references_in(*f.graph, *f.source, f.head, "src/lib.rs").json(),
            commit + R"j("id":"src/lib.rs#(top level)@0","defs":{"src/lib.rs#(top level)@0":{"path":"src/lib.rs","name":"(top level)","kind":"file","line":0,"endLine":0,"test":false,"module":"src","sig":"","src":""},)j" +
                def_a + "," + def_b + "," + def_util + "," + def_c + "}," + edges +
                R"j(,"also":["src/lib.rs#util@1","src/lib.rs#b@3","src/lib.rs#a@7"]})j");
  EXPECT_EQ(references_in(*f.graph, *f.source, f.head, "src/lib.rs", "(top level)", 0).json(),
            commit + R"j("id":"src/lib.rs#(top level)@0","defs":{"src/lib.rs#(top level)@0":{"path":"src/lib.rs","name":"(top level)","kind":"file","line":0,"endLine":0,"test":false,"module":"src","sig":"","src":""}},"edges":[]})j");
  // Who uses c: a, through the imported path.
  CodeMapReferences c = references_in(*f.graph, *f.source, f.head, "src/util.rs", "c", 1);
  ASSERT_EQ(c.edges.size(), 1u);
  EXPECT_EQ(c.edges[0].from, "src/lib.rs#a@7");
  EXPECT_EQ(c.edges[0].to, "src/util.rs#c@1");

  // Unknown files, names and lines answer empty.
  EXPECT_EQ(references_in(*f.graph, *f.source, f.head, "src/nope.rs", "z", 3).json(),
            commit + R"j("id":"src/nope.rs#z@3","defs":{},"edges":[]})j");
  EXPECT_EQ(file_references_in(*f.graph, *f.source, f.head, "src/nope.rs").json(),
            commit + R"j("id":"src/nope.rs#(top level)@0","defs":{},"edges":[]})j");
  auto [none, none_defs] = links_in(*f.graph, *f.source, "src/nope.rs", 1, 10);
  EXPECT_TRUE(none.empty() && none_defs.empty());
}

// The linking rules on a graph made by hand over a real file: which sites link, which are
// dropped, and what wins when two links start at one place.
TEST(IndexCodeMapReferences, LinkRules) {
  using graph::Definition;
  using graph::NodeIndex;
  const std::string smile = "\xF0\x9F\x98\x80";
  const std::vector<std::string> lines = {
      "target dup lowc unsc byn twice same half",  // 1: sites of every kind
      "v target",                                  // 2: a local name, then a definition
      "let v = 2;",                                // 3: the local's declaration
      "fn outer() {",                              // 4
      "  inner",                                   // 5: inside outer
      "}",                                         // 6
      "inner",                                     // 7: outside outer
      "mod util;",                                 // 8: a module declaration
      smile + " target",                           // 9: a non-BMP character first
      "fn same() { same }",                        // 10: a namesake inside a namesake
  };
  ScratchRepo repo;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  repo.write("src/a.rs", text);
  repo.write("src/b.rs", "fn target() {}\n");
  std::string head = repo.commit();
  auto source = query::Source::at(repo.path(), head);
  ASSERT_TRUE(source);

  RepoGraph rg;
  graph::SymbolGraph& g = rg.graph;
  g.add_file("src/a.rs", false);
  auto def = [&](const std::string& path, const std::string& name, const std::string& kind, std::size_t first,
                 std::size_t last, std::size_t start_byte, std::size_t end_byte) {
    tags::Span span;
    span.start_line = first;
    span.end_line = last;
    span.start_byte = start_byte;
    span.end_byte = end_byte;
    NodeIndex ix = g.graph.add_node(graph::Node{Definition{path, name, kind, std::nullopt, span, false}});
    g.defs_by_file[path].push_back(ix);
    return ix;
  };
  const NodeIndex target = def("src/b.rs", "target", "function", 1, 1, 0, 14);
  const NodeIndex dup_a = def("src/b.rs", "dup", "function", 2, 2, 15, 20);
  const NodeIndex dup_b = def("src/b.rs", "dup", "function", 3, 3, 21, 26);
  const NodeIndex same = def("src/b.rs", "same", "function", 4, 4, 27, 30);
  const NodeIndex half = def("src/b.rs", "half", "function", 5, 5, 31, 35);
  const NodeIndex twice = def("src/b.rs", "twice", "function", 6, 6, 36, 40);
  const NodeIndex outer = def("src/a.rs", "outer", "function", 4, 6, 100, 200);
  const NodeIndex inner = def("src/a.rs", "inner", "function", 5, 5, 120, 130);
  const NodeIndex same_here = def("src/a.rs", "same", "function", 10, 10, 300, 318);
  auto site = [&](std::uint64_t line, std::uint64_t col, std::uint64_t end, NodeIndex to, double confidence,
                  graph::Resolution via = graph::Resolution::Imported, bool by_name = false,
                  NodeIndex from = graph::kNoNode) {
    graph::Site s;
    s.line = line;
    s.col = col;
    s.end_col = end;
    s.to = to;
    s.from = from;
    s.confidence = confidence;
    s.via = via;
    s.by_name = by_name;
    g.sites["src/a.rs"].push_back(s);
  };
  site(1, 0, 6, target, 0.9);
  site(1, 7, 10, dup_a, 0.9);  // two targets at one place: not linked
  site(1, 7, 10, dup_b, 0.9);
  site(1, 11, 15, target, 0.49);                                  // below the bar
  site(1, 16, 20, target, 0.9, graph::Resolution::Unscoped);      // by name alone
  site(1, 21, 24, target, 0.9, graph::Resolution::Imported, true);  // doubtful
  site(1, 25, 30, twice, 0.9);  // two sites, one target: one link
  site(1, 25, 30, twice, 0.7);
  site(1, 31, 35, same, 0.5);   // text "same" is the name: exactly at the bar
  site(1, 36, 40, half, 0.5);   // text "half"
  site(2, 2, 8, target, 0.9);
  site(5, 2, 7, inner, 0.95, graph::Resolution::Local);
  site(7, 0, 5, inner, 0.95, graph::Resolution::Local);
  site(8, 4, 8, target, 0.9);  // the module file record takes this place
  site(9, 5, 11, target, 0.9);
  site(10, 12, 16, same, 0.9, graph::Resolution::Imported, false, same_here);
  g.local_sites["src/a.rs"].push_back(graph::LocalSite{2, 0, 1, {3, 4, 5}});
  g.local_sites["src/a.rs"].push_back(graph::LocalSite{1, 0, 6, {9, 5, 11}});  // where a definition link stands
  graph::ModuleFile util;
  util.name = "util";
  util.file = "src/util.rs";
  util.span.start_line = util.span.end_line = 8;
  util.span.start_col = 4;
  util.span.end_col = 8;
  g.module_files["src/a.rs"].push_back(util);

  auto [links, defs] = links_in(rg, *source, "src/a.rs", 1, 10);
  EXPECT_EQ(links_json(links),
            R"j([{"line":1,"col":0,"end":6,"to":"src/b.rs#target@1"},{"line":1,"col":25,"end":30,"to":"src/b.rs#twice@6"},)j"
            R"j({"line":1,"col":31,"end":35,"to":"src/b.rs#same@4"},{"line":1,"col":36,"end":40,"to":"src/b.rs#half@5"},)j"
            R"j({"line":2,"col":0,"end":1,"to":"src/a.rs","name":"v","at":{"line":3,"col":4,"end":5}},)j"
            R"j({"line":2,"col":2,"end":8,"to":"src/b.rs#target@1"},{"line":5,"col":2,"end":7,"to":"src/a.rs#inner@5"},)j"
            R"j({"line":8,"col":4,"end":8,"to":"src/util.rs","file":true},{"line":9,"col":3,"end":9,"to":"src/b.rs#target@1"}])j");
  std::vector<std::string> ids;
  for (const auto& [id, d] : defs) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"src/a.rs#inner@5", "src/b.rs#half@5", "src/b.rs#same@4",
                                           "src/b.rs#target@1", "src/b.rs#twice@6"}));
  EXPECT_EQ(defs.at("src/b.rs#target@1").sig, "fn target() {}");
  // outer is there only to hold inner: the use on line 7 lies outside it.
  EXPECT_EQ(g.local_to(inner)->start_line, g.definition_of(outer)->span.start_line);
}

}  // namespace
}  // namespace calvorine_index::code_map
