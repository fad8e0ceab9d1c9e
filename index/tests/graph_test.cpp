// The symbol graph over small repositories: nodes, merged reference edges and their tiers, the
// resolution rules of each language, member references, test edges, lookups and queries.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "facade/repo_graph.h"
#include "graph/rule_edges.h"
#include "query/query.h"
#include "support.h"

namespace calvorine_index {
namespace {

using graph::EdgeKind;
using graph::NodeIndex;
using graph::Resolution;
using testing::ScratchRepo;

// Commits the given files to a scratch repository and builds the graph of HEAD. Members are
// destroyed in reverse order, so the graph and the index go before the repository they were read
// from.
struct Graphed {
  ScratchRepo repo;
  std::optional<Index> index;
  std::optional<RepoGraph> rg;

  explicit Graphed(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) repo.write(path, text);
    // The graph is built from a revision, so files merely written to disk would not be in it.
    repo.commit();
    auto opened = Index::open(repo.path());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    index.emplace(std::move(*opened));
    auto built = index->graph("HEAD");
    EXPECT_TRUE(built) << (built ? "" : built.error().display());
    rg.emplace(std::move(*built));
  }
  const graph::SymbolGraph& g() const { return rg->graph; }

  // Finds a definition by a name that must be unique in its file. Tests with repeated names call
  // g().definition directly, since two hits fail the expectation here.
  NodeIndex def(const std::string& path, const std::string& name) const {
    auto found = g().definition(path, name);
    EXPECT_EQ(found.size(), 1u) << path << " " << name;
    return found.empty() ? graph::kNoNode : found.front();
  }

  // Reference and test edges out of `from`, as "kind target-name via confidence count".
  std::vector<std::string> edges_from(NodeIndex from) const {
    // Gives edges a readable form that can be compared as a list. Sorting at the end makes the
    // result independent of the order in which the graph stores them.
    std::vector<std::string> out;
    for (const auto& nb : g().outgoing(from)) {
      const auto& k = nb.edge->kind;
      // Skips the other kinds, such as the Defines edges from a file to its definitions.
      if (k.tag != EdgeKind::Tag::Reference && k.tag != EdgeKind::Tag::Test) continue;
      const auto& n = g().node(nb.node);
      char conf[32];
      // Four significant digits print 0.95 and 0.9 as written, without trailing zeros or rounding
      // noise.
      std::snprintf(conf, sizeof conf, "%.4g", nb.edge->confidence);
      out.push_back(std::string(k.text()) + " " + (n.definition() ? n.definition()->name : n.path()) + " " +
                    std::string(graph::resolution_name(k.via)) + " " + conf + " x" + std::to_string(k.count));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> edges_from(const std::string& path, const std::string& name) const { return edges_from(def(path, name)); }
};

TEST(SymbolGraph, NodesFollowTheListingAndEveryDefinitionIsDefinedOnce) {
  Graphed t({{"a.ts", "export function f() {}\nexport function g() { f(); }\n"}, {"b.ts", "const x = 1;\n"}, {"c.txt", "no"}});
  const auto& g = t.g();
  ASSERT_TRUE(g.files.contains("a.ts"));
  EXPECT_FALSE(g.files.contains("c.txt"));
  NodeIndex a = g.files.at("a.ts");
  EXPECT_EQ(a, 0u);
  // Indexes follow the listing: the file a.ts is 0, then its functions f and g are 1 and 2.
  EXPECT_EQ(g.definitions_in("a.ts"), (std::vector<NodeIndex>{1, 2}));
  for (NodeIndex d : g.definitions_in("a.ts")) {
    // f also has an incoming reference from g, so Defines edges are counted by kind and not by the
    // number of neighbours.
    std::size_t defines = 0;
    for (const auto& nb : g.incoming(d)) {
      if (nb.edge->kind.tag == EdgeKind::Tag::Defines) {
        ++defines;
        EXPECT_EQ(nb.node, a);
        EXPECT_EQ(nb.edge->confidence, 1.0);
      }
    }
    EXPECT_EQ(defines, 1u);
  }
  // Works on a copy because add_file changes the graph. Adding a known path returns the existing
  // node and keeps its test flag, even though true is passed here.
  graph::SymbolGraph copy = g;
  EXPECT_EQ(copy.add_file("a.ts", true), a);
  EXPECT_FALSE(copy.node(a).test());
  EXPECT_EQ(copy.graph.node_count(), g.graph.node_count());
}

TEST(SymbolGraph, TypeScriptTiers) {
  // The confidence shows how a name was resolved: 0.95 in the same file, 0.9 through an import,
  // 0.7 for a declaration in scope without either, as with ambient from the .d.ts file. The stray
  // and map functions in other.ts are decoys that matching by name alone would link.
  Graphed t({
      {"src/util.ts", "export function helper() {}\nexport function log() {}\nexport function only() {}\n"},
      {"src/other.ts", "export function stray() {}\nexport function map() {}\n"},
      {"src/globals.d.ts", "declare function ambient(): void;\n"},
      {"src/main.ts",
       "import { helper } from './util';\n"
       "import { map } from 'rxjs';\n"
       "function local() {}\n"
       "export function run() {\n"
       "  helper(); local(); local(); local();\n"
       "  console.log('x');\n"
       "  stray();\n"
       "  map();\n"
       "  ambient();\n"
       "  run();\n"
       "}\n"},
  });
  // helper is imported, local is in the file (three calls merge), console.log is a global's
  // member, stray lives in a file main.ts does not import, map is outside the repository, run
  // calls itself.
  EXPECT_EQ(t.edges_from("src/main.ts", "run"),
            (std::vector<std::string>{"reference ambient scoped 0.7 x1", "reference helper imported 0.9 x1",
                                      "reference local local 0.95 x3"}));
}

TEST(SymbolGraph, TypeScriptImportsGiveNavigationSitesNotEdges) {
  Graphed t({{"src/util.ts", "export class Helper {}\n"}, {"src/main.ts", "import { Helper } from './util';\n"}});
  // The import stands outside any definition, so the site starts at the file node. Sites let a
  // reader jump from the import to Helper, while leaving the file without an outgoing reference
  // keeps imports out of the usage edges.
  auto sites = t.g().sites_in("src/main.ts", 1, 1);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0]->to, t.def("src/util.ts", "Helper"));
  EXPECT_EQ(sites[0]->via, Resolution::Imported);
  EXPECT_EQ(sites[0]->from, t.g().files.at("src/main.ts"));
  EXPECT_TRUE(t.edges_from(t.g().files.at("src/main.ts")).empty());
}

TEST(SymbolGraph, RustPathsPreludeAndPrimitives) {
  // other.rs defines its own Vec and Some, and util.rs a max, to tempt the resolver. Vec::new,
  // Some and u32::max in run mean the prelude and the primitive type, so they must give no edges.
  Graphed t({
      {"Cargo.toml", "[package]\nname = \"demo\"\n"},
      {"src/lib.rs", "pub mod util;\npub fn run() {\n  util::helper();\n  crate::util::helper();\n  let v = Vec::new();\n  let m = u32::max(1, 2);\n  let s = Some(1);\n}\n"},
      {"src/util.rs", "pub fn helper() {}\npub fn max() {}\n"},
      {"src/other.rs", "pub struct Vec;\nimpl Vec { pub fn new() -> Self { Vec } }\npub fn Some() {}\n"},
  });
  // The module's own name in util::helper() is a type reference to the module declaration.
  EXPECT_EQ(t.edges_from("src/lib.rs", "run"),
            (std::vector<std::string>{"reference helper imported 0.9 x2", "reference util local 0.95 x1"}));
  // module_files maps a file to the mod declarations in it, each with the file that holds the
  // module's body.
  auto decls = t.g().module_files.at("src/lib.rs");
  ASSERT_EQ(decls.size(), 1u);
  EXPECT_EQ(decls[0].name, "util");
  EXPECT_EQ(decls[0].file, "src/util.rs");
  // The same answer starting from the declaration's node instead of its file.
  EXPECT_EQ(t.g().module_file_of(t.def("src/lib.rs", "util")), "src/util.rs");
}

TEST(SymbolGraph, RustSelfTypesVariantsAndTests) {
  // One crate holding the names that need context to resolve: Self, self, enum variants with and
  // without their enum, and code inside a test module.
  Graphed t({
      {"Cargo.toml", "[package]\nname = \"demo\"\n"},
      {"src/lib.rs",
       "pub enum Color { Red(u8), Green }\n"
       "pub struct Foo;\n"
       "impl Foo {\n"
       "  pub fn new() -> Self { Foo }\n"
       "  pub fn make() -> Self { Self::new() }\n"
       "}\n"
       "pub fn paint() -> Color { Color::Red(1) }\n"
       "pub fn bare() { Red(2); }\n"
       "impl Color { fn area(&self) -> u32 { self.size() } fn size(&self) -> u32 { 1 } }\n"
       "pub fn work() {}\n"
       "#[cfg(test)]\n"
       "mod tests {\n"
       "  fn helper() {}\n"
       "  #[test]\n"
       "  fn it() { super::work(); helper(); }\n"
       "}\n"
       "pub fn uses_test() { helper(); }\n"},
  });
  // Self::new() is looked up in the impl's own type. Self, both as return type and as qualifier,
  // adds no edge to Foo.
  EXPECT_EQ(t.edges_from("src/lib.rs", "make"), (std::vector<std::string>{"reference new local 0.95 x1"}));
  // The variant's use is an edge to its enum and a user of the variant.
  NodeIndex paint = t.def("src/lib.rs", "paint");
  // Variants are definitions with nodes of their own, though the edges go to their enum.
  NodeIndex red = t.def("src/lib.rs", "Red");
  // The return type and the variant's use merge into one edge to the enum.
  EXPECT_EQ(t.edges_from(paint), (std::vector<std::string>{"reference Color local 0.95 x3"}));
  // An unqualified variant name needs the variant or its enum's glob in scope.
  EXPECT_TRUE(t.edges_from("src/lib.rs", "bare").empty());
  // self.size() goes by the type of the impl block around it, here Color.
  EXPECT_EQ(t.edges_from("src/lib.rs", "area"), (std::vector<std::string>{"reference size local 0.95 x1"}));
  // No outgoing edge may point at Red itself, so the use is not counted twice. The next step shows
  // that users still finds paint, because uses of a variant are kept apart from the edges.
  for (const auto& nb : t.g().outgoing(paint)) EXPECT_NE(nb.node, red);
  auto users = t.g().users(red);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].node, paint);
  // The flag belongs to the definition and not to the file: it and work are both in lib.rs.
  EXPECT_TRUE(t.g().definition_of(t.def("src/lib.rs", "it"))->test);
  EXPECT_FALSE(t.g().definition_of(t.def("src/lib.rs", "work"))->test);
  auto from_it = t.edges_from("src/lib.rs", "it");
  // The kind depends on both ends. From test code to production code the edge is a test edge;
  // helper is test code as well, so that one stays a plain reference.
  EXPECT_EQ(from_it, (std::vector<std::string>{"reference helper local 0.95 x1", "test work local 0.95 x1"}));
  // Production code never links to test code.
  EXPECT_TRUE(t.edges_from("src/lib.rs", "uses_test").empty());
  // Owners: the impl's type for its methods, the enum for its variants.
  EXPECT_EQ(t.g().definition_of(t.def("src/lib.rs", "new"))->owner, "Foo");
  EXPECT_EQ(t.g().definition_of(red)->owner, "Color");
}

// Method calls and field accesses go where the receiver's inferred type says, not to every
// member of that name; a type without the method gives no edge at all.
TEST(SymbolGraph, RustReceiverTypes) {
  // Circle and Square share the names grow and radius, and area exists both as a trait's
  // declaration and in a blanket impl, so that a match by name alone would give edges to the wrong
  // ones.
  Graphed t({
      {"Cargo.toml", "[package]\nname = \"demo\"\n"},
      {"src/lib.rs",
       "pub mod shapes;\n"
       "use crate::shapes::{Circle, Round};\n"
       "pub fn go() {\n"
       "  let c = Circle::new();\n"
       "  c.grow();\n"
       "  let r = c.radius;\n"
       "  c.vanish();\n"
       "  c.area();\n"
       "}\n"},
      {"src/shapes.rs",
       "pub struct Circle { pub radius: f64 }\n"
       "pub struct Square { pub radius: f64 }\n"
       "impl Circle { pub fn new() -> Circle { Circle { radius: 1.0 } } pub fn grow(&mut self) {} }\n"
       "impl Square { pub fn grow(&mut self) {} pub fn vanish(self) {} }\n"
       "pub trait Round {}\n"
       "pub trait Area { fn area(&self) -> f64; }\n"
       "impl Round for Circle {}\n"
       "impl<T: Round> Area for T { fn area(&self) -> f64 { 1.0 } }\n"},
  });
  const auto& g = t.g();
  auto defs_named = [&](const std::string& name) { return g.definition("src/shapes.rs", name); };
  // Makes sure that each name really is ambiguous; otherwise the checks below would prove nothing.
  ASSERT_EQ(defs_named("grow").size(), 2u);
  ASSERT_EQ(defs_named("radius").size(), 2u);
  ASSERT_EQ(defs_named("area").size(), 2u);
  // Tells definitions of the same name apart by the line of shapes.rs they start on: 1 and 2 are
  // the structs, 3 and 4 their impls, 6 the Area trait and 8 the blanket impl. Adding a line to
  // that fixture shifts these numbers.
  auto on_line = [&](const std::string& name, std::size_t line) {
    for (NodeIndex n : defs_named(name)) {
      if (g.definition_of(n)->span.start_line == line) return n;
    }
    return graph::kNoNode;
  };
  // Circle's own grow, the blanket impl's area that Circle gets through Round, and the field's
  // use as an edge to its struct; nothing for vanish, which only Square has.
  EXPECT_EQ(t.edges_from("src/lib.rs", "go"),
            (std::vector<std::string>{"reference Circle imported 0.9 x2", "reference area imported 0.9 x1",
                                      "reference grow imported 0.9 x1", "reference new imported 0.9 x1"}));
  NodeIndex go = t.def("src/lib.rs", "go");
  // edges_from gives names, which cannot show which grow was meant; the node indexes can.
  std::set<NodeIndex> targets;
  for (const auto& nb : g.outgoing(go)) targets.insert(nb.node);
  EXPECT_TRUE(targets.contains(on_line("grow", 3)));
  EXPECT_FALSE(targets.contains(on_line("grow", 4)));
  // Circle implements Round, and the blanket impl gives Area to whatever implements Round. The
  // call therefore lands on the body in that impl and not on the declaration in the trait.
  EXPECT_TRUE(targets.contains(on_line("area", 8)));
  EXPECT_FALSE(targets.contains(on_line("area", 6)));
  // Circle's radius is used by go and by Circle::new's struct literal; Square's by nobody.
  std::set<NodeIndex> users;
  // Like variants, fields have users of their own, while the edge goes to the struct.
  for (const auto& u : g.users(on_line("radius", 1))) users.insert(u.node);
  EXPECT_EQ(users, (std::set<NodeIndex>{go, on_line("new", 3)}));
  EXPECT_TRUE(g.users(on_line("radius", 2)).empty());
  // A typed receiver is established: its sites are not matches by name.
  auto sites = g.sites_in("src/lib.rs", 5, 8);
  EXPECT_EQ(sites.size(), 3u);
  for (const auto* s : sites) EXPECT_FALSE(s->by_name) << s->line << ":" << s->col;
}

TEST(SymbolGraph, ClojureAliasesAndRefers) {
  // Two ways to reach another namespace: u/helper through the alias given with :as, and the bare
  // other through :refer. Both count as imports.
  Graphed t({
      {"src/app/util.clj", "(ns app.util)\n(defn helper [] 1)\n(defn other [] 2)\n"},
      {"src/app/core.clj", "(ns app.core (:require [app.util :as u] [app.util :refer [other]]))\n(defn run [] (u/helper) (other))\n"},
  });
  EXPECT_EQ(t.edges_from("src/app/core.clj", "run"),
            (std::vector<std::string>{"reference helper imported 0.9 x1", "reference other imported 0.9 x1"}));
}

TEST(Lookups, DefinitionAtEnclosingAndNames) {
  Graphed t({{"a.rs", "pub struct P {\n  x: u32,\n}\nimpl P {\n  fn m(&self) {\n  }\n}\n"},
             {"b.ts", "export class K {\n  run() {\n    return 1;\n  }\n}\nfunction run() {}\n"}});
  const auto& g = t.g();
  // The field is a definition too, but a lookup by line passes over it and answers with the struct
  // around it.
  EXPECT_EQ(g.definition_at("a.rs", 2), t.def("a.rs", "P"));  // inside the field: the struct
  // run is defined twice in b.ts, so the test takes the first in file order, which is the method.
  EXPECT_EQ(g.definition_at("b.ts", 3), g.definition("b.ts", "run").front());  // the method, not the class
  EXPECT_EQ(g.definition_at("b.ts", 1), t.def("b.ts", "K"));
  // The text has six lines; one past the end belongs to nothing.
  EXPECT_EQ(g.definition_at("b.ts", 7), std::nullopt);
  auto runs = g.definitions_named("run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_LT(g.definition_of(runs[0])->span.start_line, g.definition_of(runs[1])->span.start_line);
  // Answers the same question for byte ranges within one file, giving the innermost definition
  // that covers the whole range.
  auto enc = graph::Enclosing::of(g, "b.ts");
  const auto& method = g.definition_of(g.definition("b.ts", "run").front())->span;
  EXPECT_EQ(enc.at(method.start_byte + 1, method.start_byte + 2), g.definition("b.ts", "run").front());
  const auto& klass = g.definition_of(t.def("b.ts", "K"))->span;
  // An empty range on the first byte of a definition counts as inside it.
  EXPECT_EQ(enc.at(klass.start_byte, klass.start_byte), t.def("b.ts", "K"));
  // Byte 0 lies outside K only if the span begins after the "export" keyword, so the check depends
  // on where the span starts.
  if (klass.start_byte > 0) {
    EXPECT_EQ(enc.at(0, 0), std::nullopt);
  }
  // A range that starts inside the class but runs past its end is not enclosed by it.
  EXPECT_EQ(enc.at(klass.end_byte - 1, klass.end_byte + 5), std::nullopt);
}

TEST(Queries, FindReferencesCallersAndDefinitionNamed) {
  Graphed t({
      {"src/parse.ts", "export function parse() {}\nexport function parse_args() {}\nexport function reparse_everything() {}\n"},
      {"src/use.ts", "import { parse } from './parse';\nexport function main() { parse(); }\n"},
      {"src/parse.test.ts", "import { parse } from './parse';\nfunction check() { parse(); }\n"},
  });
  const auto& g = t.g();
  // An exact name hides partial ones: parse_args and reparse_everything contain "parse" but are
  // not returned. The arguments after the name are the folder, the kind and the limit.
  auto exact = query::find(g, "parse", std::nullopt, std::nullopt, 10);
  EXPECT_TRUE(exact.exact);
  ASSERT_EQ(exact.found.size(), 1u);
  // main calls parse once, and check in parse.test.ts does so once; the two are counted
  // separately.
  EXPECT_EQ(exact.found[0].references, 1u);
  EXPECT_EQ(exact.found[0].tests, 1u);
  // Nothing is called "PARSE", so the search falls back to parts of names regardless of case.
  // Three functions match; the limit of 1 returns the closest, parse, and leaves 2 in `more`.
  auto sub = query::find(g, "PARSE", std::string_view("src/"), std::string_view("function"), 1);
  EXPECT_FALSE(sub.exact);
  ASSERT_EQ(sub.found.size(), 1u);
  EXPECT_EQ(sub.found[0].name, "parse");
  EXPECT_EQ(sub.more, 2u);
  // The kind filter applies to exact names as well. No type is called parse, so the exact hit is
  // dropped.
  auto by_kind = query::find(g, "parse", std::nullopt, std::string_view("type"), 10);
  EXPECT_FALSE(by_kind.exact);
  EXPECT_TRUE(by_kind.found.empty());
  // A folder may be given with or without its trailing slash.
  EXPECT_EQ(query::find(g, "parse", std::string_view("src"), std::nullopt, 10).found,
            query::find(g, "parse", std::string_view("src/"), std::nullopt, 10).found);

  NodeIndex parse = t.def("src/parse.ts", "parse");
  auto refs = query::references(g, parse);
  ASSERT_EQ(refs.referenced_by.size(), 2u);
  // Production code comes before tests: by path alone, src/parse.test.ts would sort ahead of
  // src/use.ts.
  EXPECT_EQ(refs.referenced_by[0].path, "src/use.ts");
  EXPECT_EQ(refs.referenced_by[0].kind.tag, query::RefKind::Tag::Reference);
  EXPECT_EQ(refs.referenced_by[1].kind.tag, query::RefKind::Tag::Test);
  EXPECT_TRUE(refs.referenced_by[1].test);
  auto callers = query::callers(g, parse);
  // Unlike references, callers leaves the test function check out.
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_EQ(callers[0].symbol->name, "main");
  EXPECT_EQ(query::definition_named(g, "src/parse.ts", "parse", 0), parse);
  EXPECT_EQ(query::definition_named(g, "src/parse.ts", "nothing", 0), std::nullopt);
}

TEST(Queries, WordsAndFolders) {
  // "_", "$" and letters beyond ASCII such as é belong to a word, so "id" is not found in
  // "user_id", "$id" or "éid". In "éid id" the first hit fails and the search must go on to the
  // second. An empty word matches nothing.
  const std::vector<std::tuple<std::string, std::string, bool>> words = {
      {"let id = 1", "id", true},  {"let idx = 1", "id", false}, {"user_id", "id", false},
      {"$id", "id", false},        {"(id)", "id", true},         {"éid id", "id", true},
      {"éid", "id", false},        {"", "id", false},            {"x", "", false},
  };
  for (const auto& [text, word, expected] : words) EXPECT_EQ(query::names_word(text, word), expected) << text << " / " << word;
  // A folder contains itself, and "." contains everything. The match ends at a slash, so "src"
  // does not take in srcx.
  EXPECT_TRUE(query::under("src/a.ts", "src/"));
  EXPECT_TRUE(query::under("src", "src"));
  EXPECT_TRUE(query::under("x/y", "."));
  EXPECT_FALSE(query::under("srcx/a.ts", "src"));
}

TEST(Queries, SourceLinesAtARevision) {
  ScratchRepo repo;
  // One line ends in CRLF and one in LF. The carriage return is not part of the line, and the
  // final newline does not start a third one.
  repo.write("w.txt", "one\r\ntwo\n");
  repo.commit();
  auto opened = Index::open(repo.path());
  ASSERT_TRUE(opened);
  auto src = opened->source("HEAD");
  ASSERT_TRUE(src);
  EXPECT_EQ(src->line("w.txt", 1), "one");
  EXPECT_EQ(src->line("w.txt", 2), "two");
  EXPECT_EQ(src->line("w.txt", 3), std::nullopt);
  // Lines count from 1, so 0 is answered with nothing instead of wrapping round.
  EXPECT_EQ(src->line("w.txt", 0), std::nullopt);
  EXPECT_EQ(src->line("absent.txt", 1), std::nullopt);
  EXPECT_FALSE(opened->source("no-such-revision"));
}

TEST(RuleEdges, JoinKeysAndConstants) {
  using rules::EndMatch;
  // Makes a one-byte match at offset `at`, so that tests can recognise an end by its start_byte.
  auto m = [](std::size_t rule, EndMatch::End end, std::string key, std::size_t at, bool named = false,
              std::optional<std::string> defines = std::nullopt) {
    return EndMatch{rule, end, std::move(key), named, std::move(defines), at, at + 1, 1, 1};
  };
  const auto From = EndMatch::End::From;
  const auto To = EndMatch::End::To;
  // Matches refer to these rules by position: 0 is invoke and 1 is emit. The last field is what
  // sets emit apart as a broadcast.
  std::vector<graph::RuleInfo> rules{{"invoke", "command", false}, {"emit", "event", true}};
  // The result has four edges. invoke joins its two get_tasks sources to the one target. For emit,
  // SIZE is marked as a name, so it is first replaced by "resized", the value defined in
  // consts.rs, and then joined to both listeners. "nobody" has no target, and rule 7 is beyond the
  // two rules given, as an outdated cache entry might be; both are dropped.
  auto edges = graph::join_rule_matches(
      rules, {{"web/a.ts", {m(0, From, "get_tasks", 10), m(0, From, "get_tasks", 20), m(0, From, "nobody", 30),
                            m(1, From, "SIZE", 5, true), m(7, From, "stale", 1)}},
              {"src/cmd.rs", {m(0, To, "get_tasks", 3), m(1, To, "resized", 9), m(1, To, "resized", 19)}},
              {"src/consts.rs", {m(1, From, "SIZE", 0, false, "resized")}}});
  ASSERT_EQ(edges.size(), 4u);
  // Edges come out ordered by rule name, so the two emit edges precede invoke although emit is the
  // second rule.
  EXPECT_EQ(edges[0].rule, "emit");
  EXPECT_EQ(edges[0].from.name, "resized");
  // Two listeners receive the event, yet each edge keeps the full 0.85.
  EXPECT_DOUBLE_EQ(edges[0].confidence, 0.85);  // broadcast: not split
  EXPECT_EQ(edges[2].rule, "invoke");
  EXPECT_EQ(edges[2].from.start_byte, 10u);
  EXPECT_DOUBLE_EQ(edges[2].confidence, 0.85);
  EXPECT_EQ(edges[3].from.start_byte, 20u);

  using Defs = std::vector<std::pair<std::string, std::string>>;
  // A definition in the asking file wins over the others. Without one, the other files must agree:
  // A and B conflict and give nothing, while A twice gives A.
  const std::vector<std::pair<Defs, std::optional<std::string>>> constants = {
      {Defs{{"a.ts", "A"}, {"b.ts", "B"}}, "A"},
      {Defs{{"b.ts", "A"}, {"c.ts", "B"}}, std::nullopt},
      {Defs{{"b.ts", "A"}, {"c.ts", "A"}}, "A"},
      {Defs{}, std::nullopt},
  };
  for (const auto& [defs, expected] : constants) EXPECT_EQ(graph::resolve_constant("a.ts", defs), expected);
}

TEST(RuleEdges, EndsLandOnDefinitionsOrFiles) {
  Graphed t({{"src/a.ts", "export function caller() {\n  invoke('x');\n}\n"}, {"src/cmd.rs", "pub fn get() {}\n"}});
  // A copy, because rule_end may add nodes and add_rule_edges adds edges.
  graph::SymbolGraph g = t.g();
  const auto& caller = g.definition_of(t.def("src/a.ts", "caller"))->span;
  const auto& get = g.definition_of(t.def("src/cmd.rs", "get"))->span;
  // Three positions for an end: within a function, around a whole function, and in a file the
  // graph does not have. The first lands on the function around it and the second on the function
  // it contains, since a rule may match more than the definition alone.
  graph::RuleMatch inside{"src/a.ts", "x", caller.start_byte + 5, caller.start_byte + 8, 2, 2};
  graph::RuleMatch covering{"src/cmd.rs", "x", 0, get.end_byte + 1, 1, 1};
  graph::RuleMatch elsewhere{"README.md", "x", 0, 3, 1, 1};
  EXPECT_EQ(g.rule_end(inside), t.def("src/a.ts", "caller"));
  EXPECT_EQ(g.rule_end(covering), t.def("src/cmd.rs", "get"));
  const auto before = g.graph.node_count();
  // README.md was not in the graph, so asking for its end creates a file node. The count before
  // and after shows that exactly one is added.
  NodeIndex readme = g.rule_end(elsewhere);
  EXPECT_EQ(g.graph.node_count(), before + 1);
  EXPECT_EQ(g.node(readme).path(), "README.md");
  // The second edge has caller at both ends and must not show up among the references of get.
  g.add_rule_edges({graph::RuleEdge{"invoke", "command", inside, covering, 0.85}, graph::RuleEdge{"x", "y", inside, inside, 0.85}});
  auto refs = query::references(g, t.def("src/cmd.rs", "get"));
  ASSERT_EQ(refs.referenced_by.size(), 1u);
  EXPECT_EQ(refs.referenced_by[0].kind.tag, query::RefKind::Tag::Rule);
  EXPECT_EQ(refs.referenced_by[0].kind.rule, "invoke");
  // An edge made by a rule counts as a reference in search results as well.
  EXPECT_EQ(query::found(g, t.def("src/cmd.rs", "get")).references, 1u);
}

TEST(CoChange, EdgesBothWaysWithDirectionalConfidence) {
  graph::SymbolGraph g;
  graph::CoChangeStats stats;
  // a.rs and b.rs changed together in 3 commits, a.rs and c.rs in 1. The totals below are how
  // often each file changed at all.
  stats.pairs = {{"a.rs", "b.rs", 3}, {"a.rs", "c.rs", 1}};
  stats.commits = {{"a.rs", 6}, {"b.rs", 3}, {"c.rs", 1}};
  // The 2 is the smallest shared count that makes an edge, so the pair with c.rs is left out. The
  // graph starts empty, and adding the statistics is enough for both files to be found by path.
  g.add_co_change(stats, 2);
  auto from_a = g.co_changed_with("a.rs");
  ASSERT_EQ(from_a.size(), 1u);
  EXPECT_EQ(from_a[0].path, "b.rs");
  EXPECT_EQ(from_a[0].count, 3u);
  // Shared commits divided by the commits of the file asked about: 3 of 6 for a.rs, but 3 of 3 for
  // b.rs. Half of the changes to a.rs touch b.rs, while a change to b.rs has come with one to a.rs
  // each time.
  EXPECT_DOUBLE_EQ(from_a[0].confidence, 0.5);
  EXPECT_DOUBLE_EQ(g.co_changed_with("b.rs")[0].confidence, 1.0);
  EXPECT_TRUE(g.co_changed_with("c.rs").empty());
}

TEST(BadInput, CyclesAndHugeFilesEndWithProblemsNotCrashes) {
  std::string huge;
  // 60,000 one-line functions go past the graph's limit of 50,000 definitions for a file.
  for (int i = 0; i < 60'000; ++i) huge += "export function f" + std::to_string(i) + "() {}\n";
  // p.ts and q.ts export each other's names, and the Rust modules a and b do the same with globs.
  // Thing is passed back and forth but defined in neither, so a search that does not remember
  // where it has been would run forever.
  Graphed t({
      {"p.ts", "export * from './q';\nexport function fromP() {}\n"},
      {"q.ts", "export * from './p';\n"},
      {"use.ts", "import { fromP } from './q';\nexport function go() { fromP(); }\n"},
      {"src/lib.rs", "pub mod a;\npub mod b;\n"},
      {"src/a.rs", "pub use crate::b::*;\npub use crate::b::Thing;\n"},
      {"src/b.rs", "pub use crate::a::*;\npub use crate::a::Thing;\npub fn g() { crate::a::Thing::new(); }\n"},
      {"huge.ts", huge},
  });
  // The name is found through q.ts in p.ts, so the guard against cycles must not cut off the way
  // to a real definition.
  EXPECT_EQ(t.edges_from("use.ts", "go"), (std::vector<std::string>{"reference fromP imported 0.9 x1"}));
  // The oversized file is the sole problem reported; cycles and the unresolved Thing pass in
  // silence.
  ASSERT_EQ(t.rg->problems.size(), 1u);
  EXPECT_EQ(t.rg->problems[0],
            "huge.ts: 60000 definitions, more than the graph takes from one file (50000); its definitions and references are left out");
  // The file keeps its node, so it can still be listed and linked to, but has no definitions under
  // it.
  EXPECT_TRUE(t.g().files.contains("huge.ts"));
  EXPECT_TRUE(t.g().definitions_in("huge.ts").empty());
}

}  // namespace
}  // namespace calvorine_index
