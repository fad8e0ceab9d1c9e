// The symbol graph of real code nobody here wrote: Debian's regex-syntax, serde and syn crates and
// the rxjs and zod packages from npm, with rxjs's own tsconfig path aliases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "facade/repo_graph.h"
#include "query/query.h"
#include "support.h"
#include "tests_of/tests_of.h"

namespace calvorine_index {
namespace {

namespace fs = std::filesystem;
using graph::NodeIndex;
using testing::line_of;
using testing::ScratchRepo;

const fs::path kCrateRegistry = "/usr/share/cargo/registry";
const fs::path kNpmModules = fs::path(CALVORINE_INDEX_FIXTURES) / "npm/node_modules";

struct RealGraph {
  ScratchRepo repo;
  std::optional<Index> index;
  std::optional<RepoGraph> rg;

  explicit RealGraph(const std::vector<std::pair<fs::path, std::string>>& sources,
                     const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    for (const auto& [from, to] : sources) {
      if (fs::is_directory(from)) {
        repo.copy_in(from, to);
      } else {
        fs::create_directories(fs::path(repo.path()) / fs::path(to).parent_path());
        fs::copy_file(from, fs::path(repo.path()) / to);
      }
    }
    for (const auto& [path, text] : extra) repo.write(path, text);
    repo.commit("real code");
    auto opened = Index::open(repo.path());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    index.emplace(std::move(*opened));
    auto built = index->graph("HEAD");
    EXPECT_TRUE(built) << (built ? "" : built.error().display());
    rg.emplace(std::move(*built));
  }
  const graph::SymbolGraph& g() const { return rg->graph; }
  fs::path file(const std::string& rel) const { return fs::path(repo.path()) / rel; }

  NodeIndex def(const std::string& path, const std::string& name) const {
    auto found = g().definition(path, name);
    EXPECT_EQ(found.size(), 1u) << path << " " << name;
    return found.empty() ? graph::kNoNode : found.front();
  }
  // Callers as "path:name".
  std::set<std::string> callers_of(NodeIndex def) const {
    std::set<std::string> out;
    for (const auto& r : query::callers(g(), def)) out.insert(r.path + ":" + (r.symbol ? r.symbol->name : "-"));
    return out;
  }
};

// The files under `dir` (repository-relative, below `root`) whose text matches `pattern`.
std::set<std::string> files_matching(const fs::path& root, const std::string& dir, const std::regex& pattern) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".ts") continue;
    std::ifstream in(e.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (std::regex_search(text, pattern)) out.insert(fs::relative(e.path(), root).string());
  }
  return out;
}

TEST(RealGraph, RustCratesFindReferencesAndCallers) {
  RealGraph t({{kCrateRegistry / "regex-syntax-0.6.27", "regex-syntax"},
               {kCrateRegistry / "serde-1.0.152", "serde"},
               {kCrateRegistry / "syn-1.0.107", "syn"}});
  const auto& g = t.g();
  EXPECT_TRUE(t.rg->problems.empty());

  auto hir = query::find(g, "HirKind", std::nullopt, std::nullopt, 5);
  ASSERT_TRUE(hir.exact);
  ASSERT_EQ(hir.found.size(), 1u);
  EXPECT_EQ(hir.found[0].path, "regex-syntax/src/hir/mod.rs");
  EXPECT_EQ(hir.found[0].line, line_of(t.file("regex-syntax/src/hir/mod.rs"), "pub enum HirKind {"));

  // unicode::class is called from production code once, in the translator, and from its tests.
  NodeIndex uclass = t.def("regex-syntax/src/unicode.rs", "class");
  EXPECT_EQ(t.callers_of(uclass), (std::set<std::string>{"regex-syntax/src/hir/translate.rs:hir_unicode_class"}));
  auto refs = query::references(g, uclass);
  ASSERT_EQ(refs.referenced_by.size(), 2u);
  EXPECT_EQ(refs.referenced_by[0].symbol->name, "hir_unicode_class");
  EXPECT_EQ(refs.referenced_by[0].kind.tag, query::RefKind::Tag::Reference);
  EXPECT_EQ(refs.referenced_by[0].kind.via, graph::Resolution::Imported);
  EXPECT_EQ(refs.referenced_by[1].symbol->name, "hir_uclass_query");
  EXPECT_EQ(refs.referenced_by[1].kind.tag, query::RefKind::Tag::Test);
  EXPECT_EQ(refs.found.references, 1u);
  EXPECT_EQ(refs.found.tests, 1u);
  // The crate root's wrapper calls the Unicode module's function through its path.
  auto word = query::references(g, t.def("regex-syntax/src/unicode.rs", "is_word_character"));
  ASSERT_EQ(word.referenced_by.size(), 1u);
  EXPECT_EQ(word.referenced_by[0].path, "regex-syntax/src/lib.rs");
  EXPECT_EQ(word.referenced_by[0].symbol->name, "try_is_word_character");
  EXPECT_DOUBLE_EQ(word.referenced_by[0].confidence, 0.9);
  // `pub mod hir;` in the crate root names its module file.
  EXPECT_EQ(g.module_file_of(g.definition("regex-syntax/src/lib.rs", "hir").front()), "regex-syntax/src/hir/mod.rs");
}

// A builder chain reaches the methods of the builder it is called on: regex-syntax has two
// ParserBuilder types with the same methods, and the chains below name the one in ast/parse.rs.
TEST(RealGraph, RustBuilderChainsFollowTheirReceiverTypes) {
  RealGraph t({{kCrateRegistry / "regex-syntax-0.6.27", "regex-syntax"}});
  const auto& g = t.g();
  auto def_at = [&](const std::string& path, const std::string& name, const std::string& text) {
    const std::size_t line = line_of(t.file(path), text);
    for (NodeIndex n : g.definition(path, name)) {
      if (g.definition_of(n)->span.start_line == line) return n;
    }
    ADD_FAILURE() << path << ": no " << name << " on line " << line;
    return graph::kNoNode;
  };
  const std::string ast = "regex-syntax/src/ast/parse.rs", top = "regex-syntax/src/parser.rs";
  const NodeIndex octal = def_at(ast, "octal", "pub fn octal(&mut self, yes: bool) -> &mut ParserBuilder {");
  const NodeIndex build = def_at(ast, "build", "pub fn build(&self) -> Parser {");
  const NodeIndex parse = def_at(ast, "parse", "pub fn parse(&mut self, pattern: &str) -> Result<Ast> {");
  const NodeIndex top_octal = def_at(top, "octal", "pub fn octal(&mut self, yes: bool) -> &mut ParserBuilder {");
  const NodeIndex top_build = def_at(top, "build", "pub fn build(&self) -> Parser {");
  const NodeIndex top_parse = def_at(top, "parse", "pub fn parse(&mut self, pattern: &str) -> Result<hir::Hir> {");
  auto targets = [&](NodeIndex from) {
    std::map<NodeIndex, const graph::Edge*> out;
    for (const auto& nb : g.outgoing(from)) out.emplace(nb.node, nb.edge);
    return out;
  };

  // hir/translate.rs's tests: `ParserBuilder::new().octal(true).build().parse(pattern).unwrap()`,
  // with ast::parse::ParserBuilder imported; test code reaching production code makes test edges.
  auto from_test = targets(def_at("regex-syntax/src/hir/translate.rs", "parse", "fn parse(pattern: &str) -> Ast {"));
  for (NodeIndex n : {octal, build, parse}) {
    ASSERT_TRUE(from_test.contains(n)) << g.definition_of(n)->name;
    EXPECT_EQ(from_test.at(n)->kind.tag, graph::EdgeKind::Tag::Test);
    EXPECT_EQ(from_test.at(n)->kind.via, graph::Resolution::Imported);
    EXPECT_DOUBLE_EQ(from_test.at(n)->confidence, 0.9);
  }
  for (NodeIndex n : {top_octal, top_build, top_parse}) EXPECT_FALSE(from_test.contains(n)) << g.definition_of(n)->name;

  // ast/parse.rs's own `ParserBuilder::new().octal(true).build()`: the same file's methods.
  auto from_local = targets(def_at(ast, "parser_octal", "fn parser_octal(pattern: &str) -> ParserI<'_, Parser> {"));
  for (NodeIndex n : {octal, build}) {
    ASSERT_TRUE(from_local.contains(n)) << g.definition_of(n)->name;
    EXPECT_EQ(from_local.at(n)->kind.via, graph::Resolution::Local);
    EXPECT_DOUBLE_EQ(from_local.at(n)->confidence, 0.95);
  }
  for (NodeIndex n : {top_octal, top_build}) EXPECT_FALSE(from_local.contains(n)) << g.definition_of(n)->name;

  // The sites of the chain's methods are typed, not matches by name.
  const std::size_t chain = line_of(t.file("regex-syntax/src/hir/translate.rs"), "ParserBuilder::new().octal(true).build().parse(pattern)");
  std::set<NodeIndex> reached;
  for (const auto* s : g.sites_in("regex-syntax/src/hir/translate.rs", chain, chain)) {
    if (s->to == octal || s->to == build || s->to == parse) {
      reached.insert(s->to);
      EXPECT_FALSE(s->by_name);
    }
  }
  EXPECT_EQ(reached, (std::set<NodeIndex>{octal, build, parse}));
}

TEST(RealGraph, TypeScriptPackagesAndRxjsPathAliases) {
  RealGraph t({{kNpmModules / "rxjs/src", "rxjs/src"}, {kNpmModules / "rxjs/tsconfig.json", "rxjs/tsconfig.json"}, {kNpmModules / "zod/src", "zod/src"}},
              {{"rxjs/probe.ts", "import { Observable } from 'rxjs/internal/Observable';\nexport const probe = new Observable();\n"}});
  const auto& g = t.g();
  // Both tsconfig files that declare paths; the src one (and its neighbour with a block comment
  // and no paths) is read from inside src.
  EXPECT_EQ(t.rg->layout.aliases, (std::vector<scope::TsAlias>{
                                      {"rxjs/src", "rxjs/", "rxjs/src/"},
                                      {"rxjs/src", "rxjs", "rxjs/src"},
                                      {"rxjs", "rxjs/internal/", "rxjs/src/internal/"},
                                      {"rxjs", "rxjs/operators", "rxjs/src/operators/index"},
                                      {"rxjs", "rxjs/webSocket", "rxjs/src/webSocket/index"},
                                      {"rxjs", "rxjs/testing", "rxjs/src/testing/index"},
                                      {"rxjs", "rxjs/fetch", "rxjs/src/fetch/index"},
                                      {"rxjs", "rxjs/ajax", "rxjs/src/ajax/index"},
                                      {"rxjs", "rxjs", "rxjs/src/index"},
                                  }));
  // The alias leads the probe's import to the class, and its use to an imported edge.
  NodeIndex observable = t.def("rxjs/src/internal/Observable.ts", "Observable");
  auto sites = g.sites_in("rxjs/probe.ts", 1, 1);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0]->to, observable);
  auto probe_refs = query::references(g, t.def("rxjs/probe.ts", "probe")).refers_to;
  ASSERT_EQ(probe_refs.size(), 1u);
  EXPECT_EQ(probe_refs[0].symbol->name, "Observable");
  EXPECT_EQ(probe_refs[0].kind.via, graph::Resolution::Imported);

  auto found = query::find(g, "Observable", std::string_view("rxjs"), std::string_view("class"), 5);
  ASSERT_TRUE(found.exact);
  ASSERT_EQ(found.found.size(), 1u);
  EXPECT_EQ(found.found[0].line, line_of(t.file("rxjs/src/internal/Observable.ts"), "export class Observable<T>"));

  // isFunction's callers are exactly the functions of the files that import and call it.
  NodeIndex isf = t.def("rxjs/src/internal/util/isFunction.ts", "isFunction");
  std::set<std::string> caller_files;
  for (const auto& c : query::callers(g, isf)) caller_files.insert(c.path);
  const std::regex imports_and_calls(R"(import \{[^}]*\bisFunction\b[^}]*\} from ['"][^'"]*/isFunction['"][\s\S]*\bisFunction\()");
  EXPECT_EQ(caller_files, files_matching(t.repo.path(), "rxjs/src", imports_and_calls));
  EXPECT_GT(caller_files.size(), 20u);

  // A bare 'rxjs' from inside src goes through the src tsconfig's alias to the index barrel and on
  // through its re-exports to the operator.
  std::set<std::string> paths;
  for (const auto& [p, n] : g.files) paths.insert(p);
  scope::Resolver resolver(paths, t.rg->layout);
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> ts_imports;
  // (the resolver answers re-exports only from the imports it is given: the barrel's own)
  auto barrel = t.index->file("HEAD", "rxjs/src/index.ts");
  ASSERT_TRUE(barrel && *barrel);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& i : (*barrel)->imports) pairs.emplace_back(i.name, i.source);
  ts_imports.emplace_back("rxjs/src/index.ts", pairs);
  resolver.with_ts_imports(ts_imports);
  auto r = resolver.resolve_ts("rxjs/src/internal/x.ts", "'rxjs'", "map", 0);
  ASSERT_EQ(r.kind, scope::Resolved::Kind::Files);
  // (`export * from './internal/types'` is followed too, since it may carry the name)
  EXPECT_EQ(r.files, (std::vector<std::string>{"rxjs/src/index.ts", "rxjs/src/internal/types.ts",
                                               "rxjs/src/internal/operators/map.ts"}));
}


// Everything a graph holds, one line per record, in its own order; confidences by their exact bits.
std::vector<std::string> everything(const graph::SymbolGraph& g) {
  std::vector<std::string> out;
  auto bits = [](double d) {
    std::uint64_t u = 0;
    std::memcpy(&u, &d, sizeof u);
    return std::to_string(u);
  };
  auto span = [](const tags::Span& s) {
    return std::to_string(s.start_byte) + "-" + std::to_string(s.end_byte) + "@" + std::to_string(s.start_line) + ":" +
           std::to_string(s.start_col) + "-" + std::to_string(s.end_line) + ":" + std::to_string(s.end_col);
  };
  auto edge = [&](const graph::Edge& e) {
    const auto& k = e.kind;
    std::string t = std::to_string(static_cast<int>(k.tag)) + " " + std::string(graph::resolution_name(k.via)) + " x" +
                    std::to_string(k.count) + " " + bits(e.confidence);
    if (k.label) t += " " + k.rule() + "/" + k.edge() + "/" + k.key();
    return t;
  };
  for (std::size_t i = 0; i < g.graph.node_count(); ++i) {
    const auto ix = static_cast<NodeIndex>(i);
    const auto& n = g.node(ix);
    std::string line = "node " + std::to_string(i) + " " + n.path() + (n.test() ? " test" : "");
    if (const auto* d = n.definition()) line += " " + d->kind + " " + d->name + " " + d->owner.value_or("-") + " " + span(d->span);
    line += " out " + std::to_string(g.graph.first_out(ix)) + " in " + std::to_string(g.graph.first_in(ix));
    out.push_back(line);
  }
  for (std::size_t e = 0; e < g.graph.edge_count(); ++e) {
    const auto& r = g.graph.edge(static_cast<std::uint32_t>(e));
    out.push_back("edge " + std::to_string(r.from) + ">" + std::to_string(r.to) + " " + edge(r.weight) + " next " +
                  std::to_string(r.next_out) + "/" + std::to_string(r.next_in));
  }
  // In the maps' own order: the same insertions give the same order, and readers walk them so.
  auto keys_of = [](const auto& map) {
    std::vector<typename std::decay_t<decltype(map)>::key_type> keys;
    for (const auto& [k, v] : map) keys.push_back(k);
    return keys;
  };
  for (const auto& k : keys_of(g.files)) out.push_back("file " + k + " " + std::to_string(g.files.at(k)));
  for (const auto& k : keys_of(g.defs_by_file)) {
    std::string line = "defs " + k;
    for (NodeIndex n : g.defs_by_file.at(k)) line += " " + std::to_string(n);
    out.push_back(line);
  }
  for (const auto& k : keys_of(g.sites)) {
    for (const auto& s : g.sites.at(k)) {
      out.push_back("site " + k + " " + std::to_string(s.line) + ":" + std::to_string(s.col) + "-" + std::to_string(s.end_col) +
                    " " + std::to_string(s.from) + ">" + std::to_string(s.to) + " " +
                    std::string(graph::resolution_name(s.via)) + " " + bits(s.confidence) + (s.member ? " member" : "") +
                    (s.by_name ? " by-name" : ""));
    }
  }
  for (const auto& k : keys_of(g.module_files)) {
    for (const auto& m : g.module_files.at(k)) out.push_back("module " + k + " " + m.name + " " + m.file + " " + span(m.span));
  }
  for (const auto& k : keys_of(g.users_of)) {
    for (const auto& [from, e] : g.users_of.at(k)) out.push_back("user " + std::to_string(k) + "<" + std::to_string(from) + " " + edge(e));
  }
  for (const auto& k : keys_of(g.local_sites)) {
    for (const auto& l : g.local_sites.at(k)) {
      out.push_back("local " + k + " " + std::to_string(l.line) + ":" + std::to_string(l.col) + "-" + std::to_string(l.end_col) +
                    " " + std::to_string(l.binding[0]) + ":" + std::to_string(l.binding[1]) + ":" + std::to_string(l.binding[2]));
    }
  }
  return out;
}

// The graph's input as the index keeps it: every file's cached tags, in node order, with the Rust
// test regions worked out from the checked-out text.
std::vector<graph::FileTags> tagged_files(const RealGraph& t) {
  std::vector<graph::FileTags> files;
  for (std::size_t i = 0; i < t.g().graph.node_count(); ++i) {
    const auto* file = t.g().node(static_cast<NodeIndex>(i)).file();
    if (!file) continue;
    const auto language = language::of_path(file->path);
    auto extracted = t.index->file("HEAD", file->path);
    if (!language || !extracted || !*extracted) {
      ADD_FAILURE() << file->path << " has no cached tags";
      continue;
    }
    graph::FileTags f{file->path, (*extracted)->symbols, (*extracted)->imports, (*extracted)->has_error, {},
                      t.index->analyzers().at(*language).has_imports, *language};
    if (*language == language::Language::Rust && !tests_of::is_test_path(file->path)) {
      std::ifstream in(t.file(file->path));
      f.test_regions = tests_of::rust_test_regions(std::string((std::istreambuf_iterator<char>(in)), {}));
    }
    files.push_back(std::move(f));
  }
  return files;
}

// crc32fast 1.3.2 names no edition, so it is a 2015 crate: its submodules call
// `::combine::combine`, which starts at the crate root; from 2018 on the `::` names another crate.
TEST(RealGraph, RustPathsFromTheRootFollowTheCratesEdition) {
  const fs::path crate = kCrateRegistry / "crc32fast-1.3.2";
  const std::string manifest = testing::read_file(crate / "Cargo.toml");
  ASSERT_NE(manifest.find("[package]\n"), std::string::npos);
  ASSERT_EQ(manifest.find("edition"), std::string::npos);
  std::string edition_2018 = manifest;
  edition_2018.insert(edition_2018.find("[package]\n") + 10, "edition = \"2018\"\n");
  const std::set<std::string> from_root{"crc32fast/src/baseline.rs:combine", "crc32fast/src/specialized/aarch64.rs:combine",
                                        "crc32fast/src/specialized/pclmulqdq.rs:combine"};
  for (const auto& [text, want] : std::vector<std::pair<std::optional<std::string>, std::set<std::string>>>{
           {std::nullopt, from_root}, {edition_2018, {}}}) {
    std::vector<std::pair<std::string, std::string>> extra;
    if (text) extra.emplace_back("crc32fast/Cargo.toml", *text);
    RealGraph t({{crate, "crc32fast"}}, extra);
    EXPECT_EQ(t.callers_of(t.def("crc32fast/src/combine.rs", "combine")), want) << (text ? "2018" : "no edition");
  }
}

// The reference walk spread over threads, each with memos of its own, gives the graph it gives on
// one: the same nodes, edges in the same order with the same confidences, sites, members and locals.
TEST(RealGraph, EveryThreadCountBuildsTheSameGraph) {
  RealGraph t({{kCrateRegistry / "regex-syntax-0.6.27", "regex-syntax"}, {kCrateRegistry / "serde-1.0.152", "serde"}, {kNpmModules / "zod/src/v3", "zod/src/v3"}});
  const auto files = tagged_files(t);
  ASSERT_GT(files.size(), 100u);
  const auto one = everything(graph::SymbolGraph::build(files, t.rg->layout, 1));
  auto count = [&](std::string_view prefix) {
    return std::count_if(one.begin(), one.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  // Enough of each kind that a reordering or a lost answer shows.
  EXPECT_GT(count("edge "), 10000);
  EXPECT_GT(count("site "), 10000);
  EXPECT_GT(count("user "), 1000);
  EXPECT_GT(count("local "), 1000);
  for (unsigned threads : {1u, 2u, 3u, 8u, 64u, 0u}) {
    const auto many = everything(graph::SymbolGraph::build(files, t.rg->layout, threads));
    EXPECT_EQ(many.size(), one.size()) << threads << " threads";
    const auto differs = std::mismatch(one.begin(), one.end(), many.begin(), many.end());
    if (differs.first != one.end() || differs.second != many.end()) {
      ADD_FAILURE() << threads << " threads: " << (differs.first == one.end() ? "(end)" : *differs.first) << "\n  became "
                    << (differs.second == many.end() ? "(end)" : *differs.second);
    }
  }
}

// The index builds its graph from outlines, each file's whole symbols handed over while the file
// is walked (unpacked from what its one read of the parse cache packed); that graph is the one the
// whole files give, on any thread count.
TEST(RealGraph, OutlinesWithStreamedSymbolsBuildTheWholeFilesGraph) {
  RealGraph t({{kCrateRegistry / "regex-syntax-0.6.27", "regex-syntax"}, {kCrateRegistry / "serde-1.0.152", "serde"}, {kNpmModules / "zod/src/v3", "zod/src/v3"}});
  const auto files = tagged_files(t);
  ASSERT_GT(files.size(), 100u);
  const auto whole = everything(graph::SymbolGraph::build(files, t.rg->layout));
  auto outlines = files;
  for (auto& f : outlines) graph::outline_of(f);
  struct FromFiles final : graph::SymbolSource {
    explicit FromFiles(const std::vector<graph::FileTags>& f) : files(f) {}
    const std::vector<graph::FileTags>& files;
    std::vector<tags::Symbol> symbols(std::size_t file, std::vector<tags::Symbol>) const override { return files.at(file).symbols; }
  };
  const FromFiles source(files);
  auto report = [&](const std::vector<std::string>& got, const std::string& what) {
    EXPECT_EQ(got.size(), whole.size()) << what;
    const auto differs = std::mismatch(whole.begin(), whole.end(), got.begin(), got.end());
    if (differs.first != whole.end() || differs.second != got.end()) {
      ADD_FAILURE() << what << ": " << (differs.first == whole.end() ? "(end)" : *differs.first) << "\n  became "
                    << (differs.second == got.end() ? "(end)" : *differs.second);
    }
  };
  for (unsigned threads : {1u, 3u, 0u}) {
    report(everything(graph::SymbolGraph::build(outlines, source, t.rg->layout, threads)), std::to_string(threads) + " threads");
  }
  // What the index answers is built that way from its own cache.
  report(everything(t.g()), "the index's graph");
  // The outlines keep only the references to impl blocks, and the imports: almost every site and
  // every local comes through the source.
  const FromFiles bare(outlines);
  const auto without = everything(graph::SymbolGraph::build(outlines, bare, t.rg->layout));
  auto count = [](const std::vector<std::string>& lines, std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_GT(count(whole, "site "), 10000);
  EXPECT_LT(count(without, "site ") * 10, count(whole, "site "));
  EXPECT_EQ(count(without, "local "), 0);
}

}  // namespace
}  // namespace calvorine_index
