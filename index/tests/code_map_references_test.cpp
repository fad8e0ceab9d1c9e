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

}  // namespace
}  // namespace calvorine_index::code_map
