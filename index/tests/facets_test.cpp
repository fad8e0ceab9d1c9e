// Facet rules: compilation and fingerprints, the labels of one file, the winning label of a line,
// hunks, the cached labelling of a whole revision and the facets of a change between commits.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "change_facets/change_facets.h"
#include "impact/between.h"
#include "facade/index.h"
#include "facets/facets.h"
#include "graph_cache/graph_cache.h"
#include "json/write.h"
#include "overview/file_facets.h"
#include "pack/pack.h"
#include "support.h"

namespace calvorine_index {
namespace {

using facets::Applied;
using facets::FacetLabel;
using facets::FacetRules;
using facets::Region;
using pack::Facet;
using testing::ScratchRepo;
namespace fs = std::filesystem;

// Builds a pack in memory from one rules document plus a manifest, notes and an empty fixture
// expectation. If the pack is refused, the failure is recorded and an empty Analyzer returned, so
// the calling test goes on without reading a value that is not there.
pack::Analyzer pack_of(const std::string& name, const std::string& rules) {
  pack::Files files{{"analyzer.yaml", "name: " + name + "\n"}, {"NOTES.md", "n\n"}, {"fixture/expected.yaml", "{}\n"},
                    {"rules/r.yaml", rules}};
  auto a = pack::Analyzer::from_files(name, std::nullopt, files);
  EXPECT_TRUE(a) << (a ? "" : a.error().display());
  return a ? std::move(*a) : pack::Analyzer{};
}

FacetRules compiled(const std::vector<const pack::Analyzer*>& packs) { return FacetRules::compile(packs); }

// "facet[/framework] path[:a[-b]]" per label, as the packs' fixtures write their expectations.
std::string notation(const std::string& path, const Applied& a) {
  std::string out(pack::facet_name(a.label.facet));
  if (a.label.framework) out += "/" + *a.label.framework;
  out += " " + path;
  if (!a.region.file) {
    out += ":" + std::to_string(a.region.start_line);
    if (a.region.end_line != a.region.start_line) out += "-" + std::to_string(a.region.end_line);
  }
  return out;
}

// Each pack is compiled alone and run over its own fixture sources, so another pack's labels
// cannot fill a gap. Both sides are sets: an unexpected label fails just as a missing one does,
// while order and repeats do not matter.
TEST(IndexFacets, BuiltinRulePacksLabelTheirFixturesExactlyAsExpected) {
  auto packs = pack::builtin_packs();
  std::size_t checked = 0;
  for (const auto& p : packs) {
    if (p.facets.empty()) continue;
    auto rules = compiled({&p});
    EXPECT_TRUE(rules.errors().empty()) << p.name << ": " << (rules.errors().empty() ? "" : rules.errors()[0].display());
    std::set<std::string> got;
    for (const auto& [path, text] : p.fixture.sources) {
      for (const auto& a : rules.apply(path, text)) got.insert(notation(path, a));
    }
    std::set<std::string> want;
    for (const auto& v : p.fixture.expected.facets) want.insert(v.as_string());
    EXPECT_EQ(got, want) << p.name;
    ++checked;
  }
  // Packs without facet rules are skipped above, so this floor keeps the test from passing with
  // nothing compared.
  EXPECT_GE(checked, 5u);
}

TEST(IndexFacets, FingerprintFollowsRulesTheirOrderPackAndNote) {
  const std::string a = "id: a\nfacet: test\nfiles: ['**/*.rs']\n";
  const std::string b = "id: b\nfacet: config\nfiles: ['*.toml']\n";
  const std::string bad = "id: bad\nfacet: test\nlanguage: rust\nrule: {kind: no_such_kind}\n";
  auto ab = pack_of("p", a + "---\n" + b);
  auto ba = pack_of("p", b + "---\n" + a);
  auto ab_q = pack_of("q", a + "---\n" + b);
  auto noted = pack_of("p", a + "note: why\n---\n" + b);
  auto with_bad = pack_of("p", a + "---\n" + bad + "---\n" + b);
  // The reference is pack p holding rules a and b in that order. Each inequality below changes one
  // thing against it: the order, the pack's name, a note on a rule, or having no packs at all.
  const auto f = compiled({&ab}).fingerprint();
  EXPECT_EQ(f.size(), 24u);
  EXPECT_NE(f, compiled({&ba}).fingerprint());
  EXPECT_NE(f, compiled({&ab_q}).fingerprint());
  EXPECT_NE(f, compiled({&noted}).fingerprint());
  EXPECT_NE(f, compiled({}).fingerprint());
  auto r = compiled({&with_bad});
  // The bad rule sits between a and b, yet the fingerprint equals that of a and b alone. Only
  // rules that compile count, so a broken rule is reported in errors() while its two neighbours
  // keep working.
  EXPECT_EQ(r.fingerprint(), f);
  ASSERT_EQ(r.errors().size(), 1u);
  EXPECT_TRUE(r.errors()[0].display().starts_with("facet rule bad (p): ")) << r.errors()[0].display();
  EXPECT_EQ(r.rules().size(), 2u);
}

TEST(IndexFacets, GlobsLanguagesAndPathRules) {
  auto p = pack_of("p",
                   "id: cargo\nfacet: config\nfiles: ['**/Cargo.toml']\n---\n"
                   "id: top-rs\nfacet: generated\nfiles: ['*.rs']\n---\n"
                   "id: not-docs\nfacet: unknown\nfiles: ['**']\nignores: ['docs/**']\n---\n"
                   "id: ts-fn\nfacet: framework_glue\nframework: web\nlanguage: typescript\nregion: file\n"
                   "rule: {kind: function_declaration}\n---\n"
                   "id: tsx-fn\nfacet: test\nlanguage: tsx\nregion: file\nrule: {kind: function_declaration}\n");
  auto rules = compiled({&p});
  ASSERT_TRUE(rules.errors().empty());
  // Returns the ids of the rules that label a path. Passing nullopt for the text leaves only what
  // can be decided from the path, which is how the glob rules are tested apart from the syntax
  // rules.
  auto ids = [&](const std::string& path, std::optional<std::string_view> text) {
    std::set<std::string> out;
    for (const auto& a : rules.apply(path, text)) out.insert(a.rule);
    return out;
  };
  const std::string fn = "function f() {}\n";
  using S = std::set<std::string>;
  EXPECT_EQ(ids("Cargo.toml", std::nullopt), (S{"cargo", "not-docs"}));
  EXPECT_EQ(ids("a/b/Cargo.toml", std::nullopt), (S{"cargo", "not-docs"}));
  EXPECT_EQ(ids("lib.rs", std::nullopt), (S{"top-rs", "not-docs"}));
  EXPECT_EQ(ids("src/lib.rs", std::nullopt), (S{"not-docs"}));
  EXPECT_EQ(ids("docs/x.md", std::nullopt), (S{}));
  // A typescript rule also runs on .tsx files, but a tsx rule does not run on .ts, and neither
  // runs on .js. With no text, a.tsx loses both syntax rules and keeps only the label from its
  // path.
  EXPECT_EQ(ids("a.ts", fn), (S{"not-docs", "ts-fn"}));
  EXPECT_EQ(ids("a.tsx", fn), (S{"not-docs", "ts-fn", "tsx-fn"}));
  EXPECT_EQ(ids("a.js", fn), (S{"not-docs"}));
  EXPECT_EQ(ids("a.tsx", std::nullopt), (S{"not-docs"}));
  // A file-scoped rule adds one label however often it matches.
  EXPECT_EQ(rules.apply("many.ts", fn + fn + fn).size(), 2u);
}

TEST(IndexFacets, RegionsTakeCommentsAndAttributesDirectlyAbove) {
  auto p = pack_of("p",
                   "id: fns\nfacet: test\nlanguage: rust\nrule: {kind: function_item}\n---\n"
                   "id: mods\nfacet: test\nlanguage: rust\nrule: {kind: mod_item}\n---\n"
                   "id: tsfn\nfacet: domain\nlanguage: typescript\nrule: {kind: function_declaration}\n");
  auto rules = compiled({&p});
  struct Case {
    const char* what;
    const char* path;
    const char* text;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lines;
  };
  const Case cases[] = {
      {"doc comment and attribute", "a.rs", "use x;\n\n\n\n\n\n\n\n/// doc\n#[test]\nfn t() {\n  1;\n}\n", {{9, 13}}},
      {"a blank line cuts the comment off", "a.rs", "/// doc\n\n#[test]\nfn t() {}\n", {{3, 4}}},
      {"a trailing comment stays with its code", "a.rs", "fn a() {} // about a\nfn b() {}\n", {{1, 1}, {2, 2}}},
      {"a mod and a function inside both count", "a.rs", "mod m {\n  fn f() {}\n}\n", {{1, 3}, {2, 2}}},
      {"an export is part of the declaration", "a.ts", "// c\nexport function f() {\n}\n", {{1, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
    // The results are compared as a list, so their order is checked too. For the mod holding a
    // function, 1 to 3 is expected before 2 to 2 although the function rule is written first:
    // labels follow their place in the file, not the order of the rules.
    for (const auto& a : rules.apply(c.path, std::string_view(c.text))) {
      EXPECT_FALSE(a.region.file);
      got.emplace_back(a.region.start_line, a.region.end_line);
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST(IndexFacets, ARuleThatMatchesEveryNodeStaysBounded) {
  // The first rule's pattern matches any node and the second matches any node but the root, so
  // nearly every token of a real source file is a match. That is the worst case for the number of
  // labels.
  auto p = pack_of("p", "id: all\nfacet: domain\nlanguage: rust\nrule: {pattern: $X}\n---\n"
                        "id: every\nfacet: test\nlanguage: rust\nrule: {not: {kind: source_file}}\n");
  auto rules = compiled({&p});
  ASSERT_TRUE(rules.errors().empty()) << rules.errors()[0].display();
  const std::string text = testing::read_file("/usr/share/cargo/registry/regex-syntax-0.6.27/src/hir/mod.rs");
  const auto lines = facets::split_lines(text).size();
  auto got = rules.apply("src/hir/mod.rs", text);
  // Every label is a distinct line range of the file, for one of the two rules.
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> distinct;
  for (const auto& a : got) {
    ASSERT_FALSE(a.region.file);
    ASSERT_LE(a.region.end_line, lines);
    ASSERT_LE(a.region.start_line, a.region.end_line);
    distinct.emplace(a.rule, a.region.start_line, a.region.end_line);
  }
  // Many nodes share the same lines, and equal sizes prove that each rule reports such a range
  // once. This is what ties the number of labels to line ranges rather than to syntax nodes.
  EXPECT_EQ(distinct.size(), got.size());
  // Guards against an empty or tiny result, for which the checks above would hold without proving
  // anything.
  EXPECT_GT(got.size(), lines / 2);
  auto record = overview::FileFacetLines::label(text, got);
  ASSERT_TRUE(record.lines);
  // Test outranks domain wherever both cover a line.
  for (const auto& [label, n] : *record.lines) EXPECT_NE(label.facet, Facet::Domain) << n;
}

TEST(IndexFacets, TheWinningLabelFollowsPrecedenceThenFramework) {
  auto label = [](Facet f, std::optional<std::string> fw = std::nullopt) { return FacetLabel{f, std::move(fw)}; };
  // Wraps a label as one that covers the whole file, so it applies to whichever line is asked
  // about. The rule and pack names are fillers that the result does not depend on.
  auto file = [](FacetLabel l) { return Applied{std::move(l), Region::whole(), "r", "p"}; };
  struct Case {
    const char* what;
    std::vector<Applied> applied;
    FacetLabel want;
  };
  // In several cases the winner is listed last, so taking the first label would fail. Among equal
  // facets a label without a framework wins, then the alphabetically smaller one: "a" beats "b"
  // although "b" comes first in the list.
  const Case cases[] = {
      {"nothing covers the line", {}, label(Facet::Unknown)},
      {"generated beats test", {file(label(Facet::Test)), file(label(Facet::Generated))}, label(Facet::Generated)},
      {"config beats framework glue", {file(label(Facet::FrameworkGlue, "x")), file(label(Facet::Config))}, label(Facet::Config)},
      {"glue without a framework first", {file(label(Facet::FrameworkGlue, "a")), file(label(Facet::FrameworkGlue))},
       label(Facet::FrameworkGlue)},
      {"then the smaller framework", {file(label(Facet::FrameworkGlue, "b")), file(label(Facet::FrameworkGlue, "a"))},
       label(Facet::FrameworkGlue, "a")},
      {"domain beats unknown", {file(label(Facet::Unknown)), file(label(Facet::Domain))}, label(Facet::Domain)},
      {"lines elsewhere do not count", {Applied{label(Facet::Test), Region::lines(5, 9), "r", "p"}}, label(Facet::Unknown)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(facets::winning(3, c.applied), c.want);
  }
}

TEST(IndexFacets, HunksCountTheirNonBlankLinesPerLabel) {
  const FacetLabel test{Facet::Test, std::nullopt}, domain{Facet::Domain, std::nullopt};
  const std::vector<Applied> applied{Applied{domain, Region::whole(), "d", "p"}, Applied{test, Region::lines(3, 4), "t", "p"}};
  const std::string text = "a\n\nb\nc\n  \nd\n";
  using Lines = std::vector<std::pair<FacetLabel, std::uint64_t>>;
  struct Case {
    const char* what;
    std::uint64_t start, end;
    bool with_text;
    Lines lines;
  };
  // The counts are listed by precedence, not by size or position: test comes first even beside
  // billions of domain lines. That last case also needs the counting to work on ranges, since a
  // step per line would take 4,000,000,000 steps; 2 lines are test and the other 3,999,999,998
  // domain.
  const Case cases[] = {
      {"test lines alone", 3, 4, true, {{test, 2}}},
      {"test and domain", 1, 6, true, {{test, 2}, {domain, 2}}},
      {"all blank counts every line", 5, 5, true, {{domain, 1}}},
      {"past the end counts every line", 9, 11, true, {{domain, 3}}},
      {"start 0 counts from line 1", 0, 2, true, {{domain, 1}}},
      {"end before start is one line", 4, 2, true, {{test, 1}}},
      {"without a text every line counts", 2, 4, false, {{test, 2}, {domain, 1}}},
      {"a range of billions stays bounded", 1, 4'000'000'000, false, {{test, 2}, {domain, 3'999'999'998}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string_view> t;
    if (c.with_text) t = text;
    auto h = facets::label_hunk({"f", c.start, c.end}, applied, t);
    EXPECT_EQ(h.lines, c.lines);
    // A hunk has a label of its own only when all its counted lines agree. A mixed hunk has none,
    // and callers must read the counts instead.
    EXPECT_EQ(h.label.has_value(), c.lines.size() == 1);
  }
  auto touched = facets::label_hunk({"f", 5, 6}, applied, text);
  ASSERT_EQ(touched.applied.size(), 1u);
  EXPECT_EQ(touched.applied[0].rule, "d");
}

TEST(IndexFacets, FileRecordsReadBackAndABrokenOneIsAMiss) {
  const overview::FileFacetLines rec{{Applied{FacetLabel{Facet::FrameworkGlue, "axum"}, Region::lines(2, 9), "r", "p"},
                                      Applied{FacetLabel{Facet::Test, std::nullopt}, Region::whole(), "t", "q"}},
                                     std::vector<std::pair<FacetLabel, std::uint64_t>>{{FacetLabel{Facet::Test, std::nullopt}, 7}}};
  // Pins the stored text exactly. A label without a framework leaves that key out, a whole-file
  // region carries only its kind, and each line count is a pair of label and number.
  EXPECT_EQ(rec.json(),
            R"({"applied":[{"label":{"facet":"framework_glue","framework":"axum"},"region":{"kind":"lines","start_line":2,)"
            R"("end_line":9},"rule":"r","pack":"p"},{"label":{"facet":"test"},"region":{"kind":"file"},"rule":"t","pack":"q"}],)"
            R"("lines":[[{"facet":"test"},7]]})");
  EXPECT_EQ(overview::FileFacetLines::from_json(rec.json()), rec);
  // A record with no line counts must survive the round trip as such, because that is how a file
  // whose text was not read is told apart from one that was.
  overview::FileFacetLines textless{rec.applied, std::nullopt};
  EXPECT_EQ(overview::FileFacetLines::from_json(textless.json()), textless);
  // Covers an empty string, the wrong top-level type, an unknown facet name, a pair without its
  // number and a missing applied list. Each gives no record at all rather than a partly filled
  // one.
  for (const char* broken : {"", "[]", R"({"applied":[{"label":{"facet":"nope"}}],"lines":null})",
                             R"({"applied":[],"lines":[[{"facet":"test"}]]})", R"({"lines":null})"}) {
    EXPECT_FALSE(overview::FileFacetLines::from_json(broken)) << broken;
  }
}

// A repository of real sources with a test pack of its own that fails to compile one rule.
struct Labelled {
  ScratchRepo repo;
  // Empty until open(), so a test can write and commit its files first. Declared after the
  // repository, it is destroyed before it.
  std::optional<Index> index;
  Labelled() {}
  // Returns void because the ASSERT macros need that; a failed one leaves this function only and
  // index stays empty.
  void open() {
    auto opened = Index::open(repo.path());
    ASSERT_TRUE(opened) << opened.error().display();
    index.emplace(std::move(*opened));
  }
};

TEST(IndexFacets, AWholeRevisionIsLabelledOnceAndThenReadFromTheCache) {
  Labelled l;
  l.repo.copy_in("/usr/share/cargo/registry/regex-syntax-0.6.27", "regex-syntax");
  l.repo.write("node_modules/x/index.ts", "export const x = 1;\n");
  // The tail is 14 bytes, a newline, the 12 characters of the attribute and another newline, so
  // the file is exactly 4 MiB (4,194,304 bytes). The next file is one byte over.
  l.repo.write("big/exact.rs", std::string(4 * 1024 * 1024 - 14, ' ') + "\n#[cfg(test)]\n");
  l.repo.write("big/over.rs", std::string(4 * 1024 * 1024 + 1, ' '));
  // The length 11 is given because the literal holds a NUL, at which a plain C string would end: 9
  // characters of code, the NUL and the newline.
  l.repo.write("bin/nul.rs", std::string("fn a() {}\0\n", 11));
  const std::string rev = l.repo.commit();
  l.open();
  auto packs = l.index->packs_in_force(rev);
  ASSERT_TRUE(packs);
  const auto rules = FacetRules::compile(*packs);
  auto listed = git::ls_tree(l.repo.path(), rev);
  ASSERT_TRUE(listed);
  const std::size_t n = listed->size() - 1;  // the node_modules file
  std::vector<Progress> seen;
  auto cold = l.index->file_facets(rev, rules, [&](const Progress& p) { seen.push_back(p); });
  ASSERT_TRUE(cold) << cold.error().display();
  EXPECT_EQ(cold->labelled, n);
  EXPECT_EQ(cold->cached, 0u);
  EXPECT_EQ(cold->files.size(), n);
  EXPECT_FALSE(cold->files.contains("node_modules/x/index.ts"));
  ASSERT_GE(seen.size(), 2u);
  // A cold run must report 0 of n first and n of n last, and may report steps in between. The warm
  // run further down must give exactly these two reports.
  EXPECT_EQ(seen.front(), (Progress{Progress::Phase::Facets, 0, n}));
  EXPECT_EQ(seen.back(), (Progress{Progress::Phase::Facets, n, n}));

  // The tests module of print.rs runs from its attribute to the file's last line.
  const fs::path print = fs::path(l.repo.path()) / "regex-syntax/src/hir/print.rs";
  const auto& pr = cold->files.at("regex-syntax/src/hir/print.rs");
  const std::uint64_t from = testing::line_of(print, "#[cfg(test)]");
  const std::string print_text = testing::read_file(print);
  const auto all = facets::split_lines(print_text);
  bool whole_mod = false;
  for (const auto& a : pr.applied) whole_mod |= a.rule == "rust-cfg-test" && a.region == Region::lines(from, all.size());
  EXPECT_TRUE(whole_mod);
  // Works out the expected counts apart from the code under test: non-blank lines from the
  // attribute on are test and earlier ones have no label. This holds only because the module was
  // just shown to run to the file's last line. Lines count from 1 and the vector from 0, hence i -
  // 1.
  std::uint64_t test_lines = 0, other = 0;
  for (std::uint64_t i = 1; i <= all.size(); ++i) {
    if (facets::blank(all[i - 1])) continue;
    (i >= from ? test_lines : other) += 1;
  }
  ASSERT_TRUE(pr.lines);
  EXPECT_EQ(*pr.lines, (std::vector<std::pair<FacetLabel, std::uint64_t>>{{FacetLabel{Facet::Test, std::nullopt}, test_lines},
                                                                          {FacetLabel{}, other}}));
  EXPECT_EQ(cold->files.at("regex-syntax/Cargo.toml").applied.at(0).label.facet, Facet::Config);
  // A file of exactly the limit is read; one byte more, or a NUL byte, leaves only path labels.
  EXPECT_TRUE(cold->files.at("big/exact.rs").lines);
  EXPECT_FALSE(cold->files.at("big/over.rs").lines);
  EXPECT_FALSE(cold->files.at("bin/nul.rs").lines);

  seen.clear();
  auto warm = l.index->file_facets(rev, rules, [&](const Progress& p) { seen.push_back(p); });
  ASSERT_TRUE(warm);
  EXPECT_EQ(warm->labelled, 0u);
  EXPECT_EQ(warm->cached, n);
  EXPECT_EQ(warm->files, cold->files);
  EXPECT_EQ(seen, (std::vector<Progress>{{Progress::Phase::Facets, 0, n}, {Progress::Phase::Facets, n, n}}));

  // A rename relabels the file under its new path; a row that does not read is labelled again.
  l.repo.git({"mv", "regex-syntax/src/hir/print.rs", "regex-syntax/src/hir/printer.rs"});
  const std::string moved = l.repo.commit();
  auto& conn = l.index->cache().connection();
  const auto* lib = &*std::find_if(listed->begin(), listed->end(), [](const git::Entry& e) { return e.path == "regex-syntax/src/lib.rs"; });
  // Spoils the cached row of lib.rs. The blob id comes from the first listing and is still right,
  // since the commit in between only renamed another file.
  ASSERT_TRUE(conn.exec("UPDATE file_facets SET facets = 'garbage' WHERE blob = '" + lib->blob + "'"));
  auto again = l.index->file_facets(moved, rules, [](const Progress&) {});
  ASSERT_TRUE(again);
  // One is the renamed file, whose content and blob are unchanged, so the blob alone cannot be the
  // cache key: labels also depend on the path. The other is the spoiled row. All the remaining
  // files come from the cache.
  EXPECT_EQ(again->labelled, 2u);
  EXPECT_EQ(again->files.at("regex-syntax/src/hir/printer.rs"), pr);
}

TEST(IndexFacets, NamedFilesAndHunksAreLabelledWithoutTheCache) {
  Labelled l;
  l.repo.write("src/lib.rs", "fn a() {}\n\n#[cfg(test)]\nmod tests {\n  #[test]\n  fn t() {}\n}\n");
  l.repo.write("README.md", "# hi\n\ntext\n");
  l.repo.write("src/x.test.ts", "it('x');\n");
  const std::string rev = l.repo.commit();
  l.open();
  // lib.rs is asked for twice and nope.rs does not exist. The answer holds each file once, sorted
  // by path, and lists the absent one under missing rather than as an error or a problem.
  auto got = l.index->facets(rev, facets::FacetScope::of_paths({"src/lib.rs", "nope.rs", "src/lib.rs", "README.md"}));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->missing, std::vector<std::string>{"nope.rs"});
  ASSERT_EQ(got->files.size(), 2u);
  EXPECT_EQ(got->files[0].path, "README.md");
  EXPECT_EQ(got->files[1].path, "src/lib.rs");
  EXPECT_TRUE(got->problems.empty());
  std::set<std::string> lib;
  for (const auto& a : got->files[1].applied) lib.insert(notation("src/lib.rs", a));
  EXPECT_EQ(lib, (std::set<std::string>{"test src/lib.rs:3-7", "test src/lib.rs:5-6"}));

  auto hunks = l.index->facets(rev, facets::FacetScope::of_hunks({{"src/lib.rs", 1, 1}, {"src/lib.rs", 3, 7},
                                                                   {"src/lib.rs", 1, 5}, {"gone.rs", 1, 1},
                                                                   {"src/x.test.ts", 1, 1}}));
  ASSERT_TRUE(hunks);
  ASSERT_EQ(hunks->hunks.size(), 4u);
  EXPECT_EQ(hunks->hunks[0].label, FacetLabel{});
  EXPECT_EQ(hunks->hunks[1].label, (FacetLabel{Facet::Test, std::nullopt}));
  EXPECT_FALSE(hunks->hunks[2].label);
  EXPECT_EQ(hunks->hunks[2].lines.size(), 2u);
  EXPECT_EQ(hunks->hunks[3].label, (FacetLabel{Facet::Test, std::nullopt}));
}

// zod's own test files are exactly the files its sources name *.test.ts, and a change to one of
// them and to the library beside it is labelled test and unknown.
TEST(IndexFacets, ZodsTestFilesAreTheOnesNamedSo) {
  const fs::path zod = fs::path(CALVORINE_INDEX_FIXTURES) / "npm/node_modules/zod/src";
  std::set<std::string> named;
  for (const auto& e : fs::recursive_directory_iterator(zod)) {
    if (e.is_regular_file() && e.path().filename().string().ends_with(".test.ts")) {
      named.insert("zod/src/" + fs::relative(e.path(), zod).string());
    }
  }
  // Makes sure the fixture is really there. Without it two empty sets would compare equal, and
  // named.begin() below would have nothing to point at.
  ASSERT_GT(named.size(), 100u);
  Labelled l;
  l.repo.copy_in(zod, "zod/src");
  const std::string base = l.repo.commit();
  l.open();
  auto packs = l.index->packs_in_force(base);
  ASSERT_TRUE(packs);
  auto report = l.index->file_facets(base, FacetRules::compile(*packs), [](const Progress&) {});
  ASSERT_TRUE(report) << report.error().display();
  std::set<std::string> labelled;
  for (const auto& [path, rec] : report->files) {
    for (const auto& a : rec.applied) {
      if (a.rule == "test-files" && a.region.file) labelled.insert(path);
    }
  }
  EXPECT_EQ(labelled, named);

  const std::string test = *named.begin();
  const std::string lib = "zod/src/v4/core/core.ts";
  ASSERT_TRUE(fs::exists(fs::path(l.repo.path()) / lib));
  // Both edits append one block at the end of the file, giving one hunk per file. The map by path
  // below depends on this, as a second hunk would overwrite the first one's label.
  l.repo.write(test, testing::read_file(fs::path(l.repo.path()) / test) + "\ntest(\"one more\", () => {});\n");
  l.repo.write(lib, testing::read_file(fs::path(l.repo.path()) / lib) + "\nexport const added = 1;\n");
  const std::string head = l.repo.commit();
  auto change = impact::between(l.repo.path(), base, head);
  ASSERT_TRUE(change);
  auto f = facets::facets_of_change(*l.index, *change);
  ASSERT_TRUE(f);
  std::map<std::string, std::optional<FacetLabel>> by_path;
  for (const auto& h : f->hunks) by_path[h.path] = h.label;
  EXPECT_EQ(by_path, (std::map<std::string, std::optional<FacetLabel>>{{lib, FacetLabel{}}, {test, FacetLabel{Facet::Test, std::nullopt}}}));
}

// Gives the facets of a change as JSON text, so that one comparison covers fields, order and
// problems. On an error it records the failure and returns an empty string.
std::string change_json(const Index& index, const std::string& repo, const std::string& a, const std::string& b) {
  auto change = impact::between(repo, a, b);
  EXPECT_TRUE(change) << (change ? "" : change.error().display());
  if (!change) return "";
  auto f = facets::facets_of_change(index, *change);
  EXPECT_TRUE(f) << (f ? "" : f.error().display());
  return f ? calvorine_core::json::to_string(f->json()) : "";
}

TEST(IndexFacets, AChangeLabelsAddedLinesAtTheHeadAndRemovalsAtTheBase) {
  Labelled l;
  l.repo.write(".calvorine/analyzers/mine/analyzer.yaml", "name: mine\n");
  l.repo.write(".calvorine/analyzers/mine/NOTES.md", "n\n");
  l.repo.write(".calvorine/analyzers/mine/fixture/expected.yaml", "{}\n");
  // The pack lives in the repository itself. Its first rule names a node kind Rust does not have,
  // so it must show up under problems while the glue rule beside it still labels the web files.
  l.repo.write(".calvorine/analyzers/mine/rules/r.yaml",
               "id: broken\nfacet: test\nlanguage: rust\nrule: {kind: nothing_like_this}\n---\n"
               "id: glue\nfacet: framework_glue\nframework: web\nfiles: ['web/**']\n");
  l.repo.write("src/lib.rs", "fn a() {}\nfn b() {}\n\n#[cfg(test)]\nmod tests {\n  fn t() {}\n}\n");
  const std::string rest = "export const b = 2;\nexport const c = 3;\nexport const d = 4;\nexport const e = 5;\n";
  l.repo.write("web/old.ts", "export const a = 1;\n" + rest);
  l.repo.write("data.bin", std::string("\0\1\2", 3));
  const std::string base = l.repo.commit();
  l.repo.write("src/lib.rs", "fn b() {}\n\n#[cfg(test)]\nmod tests {\n  fn t() {}\n  fn u() {}\n}\n");
  l.repo.git({"mv", "web/old.ts", "web/new.ts"});
  // Four of the five lines stay the same, so git still pairs the two names as a rename. The one
  // removed line is reported under the new path, and data.bin, being binary, gives no hunk.
  l.repo.write("web/new.ts", rest);
  l.repo.write("data.bin", std::string("\0\1\3", 3));
  const std::string head = l.repo.commit();
  l.open();
  EXPECT_EQ(change_json(*l.index, l.repo.path(), base, head),
            R"({"hunks":[)"
            R"({"path":"src/lib.rs","oldStart":6,"oldLines":0,"newStart":6,"newLines":1,"facet":"test","lines":[{"facet":"test","lines":1}],"rules":["rust-cfg-test"]},)"
            R"({"path":"src/lib.rs","oldStart":1,"oldLines":1,"newStart":0,"newLines":0,"facet":"unknown","lines":[{"facet":"unknown","lines":1}],"rules":[]},)"
            R"({"path":"web/new.ts","oldStart":1,"oldLines":1,"newStart":0,"newLines":0,"facet":"framework_glue","framework":"web",)"
            R"("lines":[{"facet":"framework_glue","framework":"web","lines":1}],"rules":["glue"]}],)"
            R"("problems":["facet rule broken (mine): rule: `kind`: kind \"nothing_like_this\" is not a node kind of rust"]})");
  // A commit compared with itself gives no hunks, and the broken rule is not reported either.
  EXPECT_EQ(change_json(*l.index, l.repo.path(), head, head), R"({"hunks":[],"problems":[]})");
  // A revision that looks like a git option must be refused as naming no commit, not passed on as
  // an option. HEAD~9 fails the same way because it reaches past the start of the history.
  auto refused = impact::between(l.repo.path(), "--output=x", head);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "git rev-parse --output=x: `--output=x` names no commit");
  auto unknown = impact::between(l.repo.path(), base, "HEAD~9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "git rev-parse HEAD~9: `HEAD~9` names no commit");
}

TEST(IndexFacets, PatchesWithOddPathsAndTrickyLinesReadWhole) {
  const std::string patch =
      "diff --git \"a/we\\nird\" \"b/we\\nird\"\n"
      "index 1..2 100644\n--- \"a/we\\nird\"\n+++ \"b/we\\nird\"\n@@ -1 +1 @@\n--- a/x\n+++ b/y\n"
      "diff --git a/caf\xc3\xa9.rs b/caf\xc3\xa9.rs\nnew file mode 100644\n--- /dev/null\n+++ b/caf\xc3\xa9.rs\n@@ -0,0 +1,2 @@\n+// c\n+\n"
      "diff --git a/gone.rs b/gone.rs\ndeleted file mode 100644\n--- a/gone.rs\n+++ /dev/null\n@@ -1,3 +0,0 @@\n-a\n-\n-b\n"
      "diff --git a/img.png b/img.png\nindex 1..2 100644\nBinary files a/img.png and b/img.png differ\n"
      "diff --git a/old name.rs b/new name.rs\nsimilarity index 100%\nrename from old name.rs\nrename to new name.rs\n"
      "diff --git a/mode.sh b/mode.sh\nold mode 100644\nnew mode 100755\n"
      "diff --git \"a/\\303\\251t\\303\\251\" \"b/\\303\\251t\\303\\251\"\n--- \"a/\\303\\251t\\303\\251\"\n+++ \"b/\\303\\251t\\303\\251\"\n@@ -2,0 +3 @@\n+x\n";
  // The change set reads paths from git's name-status listing; the patch gives each file's hunks.
  const auto sections = impact::split_patch(patch);
  ASSERT_EQ(sections.size(), 7u);
  // A section is a pair of start and end offsets into the patch, not a start and a length, hence
  // the subtraction.
  auto hunks = [&](std::size_t i) { return impact::read_hunks(patch.substr(sections[i].first, sections[i].second - sections[i].first)); };
  ASSERT_EQ(hunks(0).size(), 1u);
  // Inside this hunk the removed line "-- a/x" and the added line "++ b/y" look just like file
  // headers once their signs are in front. The counts in the @@ line decide that they are content;
  // a count left out there means 1.
  EXPECT_EQ(hunks(0)[0], (impact::Hunk{1, 1, 1, 1, {}, {}, {}, {}}));
  // A new file starts from 0,0 on the old side. Of its two added lines, the first is a comment and
  // the second is blank, which is what the 1 and the 2 in the lists record.
  EXPECT_EQ(hunks(1)[0], (impact::Hunk{0, 0, 1, 2, {}, {2}, {}, {1}}));
  EXPECT_EQ(hunks(2)[0].blank_removed, std::vector<std::uint64_t>{2});
  // A binary change, a pure rename and a mode change have no @@ line, so each is a section without
  // hunks rather than an error.
  EXPECT_TRUE(hunks(3).empty());
  EXPECT_TRUE(hunks(4).empty());
  EXPECT_TRUE(hunks(5).empty());
  EXPECT_EQ(hunks(6)[0], (impact::Hunk{2, 0, 3, 1, {}, {}, {}, {}}));
}

TEST(IndexFacets, PathsWithLineBreaksAndForeignBytesAreLabelledUnderTheirNames) {
  Labelled l;
  // The first name holds a line break, which would split a listing read line by line. The second
  // holds the lone byte 0xE9, which is not valid UTF-8.
  const std::string odd = "tests/new\nline.rs", latin = "tests/caf\xe9.rs";
  l.repo.write(odd, "fn a() {}\n");
  l.repo.write(latin, "fn a() {}\n");
  l.repo.write("img.png", std::string("\x89PNG\0\0", 6));
  const std::string base = l.repo.commit();
  l.repo.write(odd, "fn a() {}\nfn b() {}\n");
  l.repo.write(latin, "fn a() {}\nfn b() {}\n");
  l.repo.write("img.png", std::string("\x89PNG\0\1", 6));
  const std::string head = l.repo.commit();
  l.open();
  auto change = impact::between(l.repo.path(), base, head);
  ASSERT_TRUE(change) << change.error().display();
  // The image counts as a changed file, but being binary it adds no hunk, so only two paths are
  // expected below.
  ASSERT_EQ(change->files.size(), 3u);
  auto f = facets::facets_of_change(*l.index, *change);
  ASSERT_TRUE(f) << f.error().display();
  std::set<std::string> paths;
  for (const auto& h : f->hunks) {
    EXPECT_EQ(h.label, (FacetLabel{Facet::Test, std::nullopt})) << h.path;
    paths.insert(h.path);
  }
  // Bytes that are not UTF-8 come through replaced, as every path the index reads from git.
  EXPECT_EQ(paths, (std::set<std::string>{odd, "tests/caf\xef\xbf\xbd.rs"}));
}

TEST(IndexFacets, ATenThousandFileChangeIsLabelledWhole) {
  Labelled l;
  for (int i = 0; i < 10'000; ++i) l.repo.write("f/" + std::to_string(i) + ".rs", "fn a() {}\n");
  const std::string base = l.repo.commit();
  for (int i = 0; i < 10'000; ++i) l.repo.write("f/" + std::to_string(i) + ".rs", "fn a() {}\n#[test]\nfn b() {}\n");
  const std::string head = l.repo.commit();
  l.open();
  auto change = impact::between(l.repo.path(), base, head);
  ASSERT_TRUE(change);
  ASSERT_EQ(change->files.size(), 10'000u);
  auto f = facets::facets_of_change(*l.index, *change);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->hunks.size(), 10'000u);
  // ASSERT stops at the first wrong label instead of printing up to ten thousand failures.
  for (const auto& h : f->hunks) ASSERT_EQ(h.label, (FacetLabel{Facet::Test, std::nullopt})) << h.path;
}

}  // namespace
}  // namespace calvorine_index
