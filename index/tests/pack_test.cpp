// Analyzer packs: the YAML read, the rule and manifest records with their refusal texts, one
// pack's load and checks, the built-in table, a repository's own packs and the merge by name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "json/write.h"
#include "modules/glob.h"
#include "pack/pack.h"
#include "yaml_text/yaml.h"
#include "support.h"

namespace {

using namespace calvorine_index;
using pack::Files;
using language::Language;
using calvorine_index::testing::ScratchRepo;
namespace fs = std::filesystem;

// A name alone is enough for a manifest to load; description, languages and frameworks may all be
// left out.
const char* kManifest = "name: demo\n";
const char* kNotes = "notes\n";

// These three files are the least a pack needs: take one away and the load fails with "is
// missing". Tests start from this set and change one thing, so that an error can only come from
// that change.
Files minimal() {
  return {{"analyzer.yaml", kManifest}, {"NOTES.md", kNotes}, {"fixture/expected.yaml", "{}\n"}};
}

// Turns a load into one string, so tables can compare success and failure alike: "(loaded)" on
// success, else the error's text. `name` plays the folder's name, which errors carry until the
// manifest has been read. The nullopt says the pack comes from no folder on disk.
std::string load_error(const Files& files, const std::string& name = "demo") {
  auto a = pack::Analyzer::from_files(name, std::nullopt, files);
  if (a) return "(loaded)";
  return a.error().display();
}

TEST(IndexPackYaml, RepeatedKeysAreRefusedAtAnyDepth) {
  // The same key is repeated at the top level, in a nested block mapping, in a flow mapping inside
  // a list, and in the explicit "? key" form.
  const char* cases[] = {
      "a: 1\na: 2\n",
      "a:\n  b: 1\n  b: 2\n",
      "list:\n  - {x: 1, x: 1}\n",
      "? a\n: 1\n? a\n: 2\n",
  };
  for (const char* text : cases) {
    auto v = pack::yaml::read_document(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_NE(v.error().find("duplicate key `"), std::string::npos) << v.error();
  }
  // Keys are compared within one mapping only, so `a` at the top and another `a` under `b` do not
  // clash.
  auto ok = pack::yaml::read_document("a: 1\nb:\n  a: 2\n");
  ASSERT_TRUE(ok.has_value()) << ok.error();
}

TEST(IndexPackYaml, ScalarsTakeTheirTypesAndMappingsSortByKey) {
  // Quotes decide the type: "12" and 'true' stay text, while the bare 12 and true become a number
  // and a boolean, and ~ becomes null. Keys are written from z down to s and must come out from s
  // up to z.
  auto v = pack::yaml::read_document("z: ~\ny: true\nx: 12\nw: -3\nv: 1.5\nu: \"12\"\nt: text\ns: 'true'\n");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(calvorine_core::json::to_string(*v),
            R"({"s":"true","t":"text","u":"12","v":1.5,"w":-3,"x":12,"y":true,"z":null})");
}

TEST(IndexPackYaml, StreamsSkipEmptyAndNullDocumentsAndOneDocumentMeansOne) {
  // Of the six parts here, the comment, the ~, the null and the empty one between two separators
  // are dropped. Only `a: 1` and `b: 2` remain, hence the size of 2.
  auto s = pack::yaml::read_stream("# only a comment\n---\n~\n---\nnull\n---\na: 1\n---\n---\nb: 2\n");
  ASSERT_TRUE(s.has_value()) << s.error();
  ASSERT_EQ(s->size(), 2u);
  // Two real documents are fine for read_stream but an error for read_document, which does not
  // quietly take the first.
  EXPECT_FALSE(pack::yaml::read_document("a: 1\n---\nb: 2\n").has_value());
}

// A comma where a node should begin, or after a whole node outside any flow collection, is never
// valid YAML: each is refused with where it stands (another YAML library read these for ever), and
// commas that belong to a node or a flow collection still read.
TEST(IndexPackYaml, AStrayCommaIsRefusedWithWhereItStands) {
  for (const char* text : {",", " ,", ",\"comm2}", "- a\n,", "\"x\"\n,", "--- ,", "%YAML 1.2\n---\n,", "a\n---\n ,",
                           "\t,", "!!str ,", "&a ,", "a: &x ,", "{},", "[],", "{} ,", "{a: 1},", "[1],\n", "{},x",
                           "{}\n,", "--- [a, b] ,", "a: [1], b\n", "\"}\",", "'a' ,", "a: \"x\", y\n", "''''\"\",", "'a'\"b\" ,"}) {
    // Each text goes through both entry points, since they must refuse it with the very same
    // message, whichever one a caller uses.
    auto stream = pack::yaml::read_stream(text);
    auto document = pack::yaml::read_document(text);
    ASSERT_FALSE(stream.has_value()) << text;
    ASSERT_FALSE(document.has_value()) << text;
    EXPECT_EQ(stream.error(), document.error());
    EXPECT_NE(stream.error().find(" at line "), std::string::npos) << text << ": " << stream.error();
  }
  // In `x,y` the comma is part of a plain text, in the quoted rows it is inside the quotes, and
  // after # it belongs to a comment. A check that merely looked for commas outside brackets would
  // wrongly refuse these.
  for (const char* text : {"a: [1, 2]\n", "a: {b: 1, c: 2}\n", "a: x,y\n", "a: 'x, y'\n", "a: \"x,\n  y\"\n",
                           "a: 1 # one, two\n", "a: [\n  1,\n  2\n]\n", "a: {} # x, y\n",
                           "- [1, 2]\n- {a: b}\n", "a: [\"x\", 'y']\n", "a: {\"b\": 1, 'c': 2}\n"}) {
    auto v = pack::yaml::read_stream(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << v.error();
  }
}

// YAML allows no NUL byte; it is named with its line.
TEST(IndexPackYaml, ANulByteIsRefusedWithItsLine) {
  using namespace std::string_literals;
  for (const auto& [text, line] : std::vector<std::pair<std::string, int>>{
           {"\0,"s, 1}, {"\0\0\0,\\x\""s, 1}, {"a: 1\nb: \0\n"s, 2}, {"- a\n- b\n\0"s, 3}, {"\n\0,"s, 2}}) {
    auto stream = pack::yaml::read_stream(text);
    auto document = pack::yaml::read_document(text);
    ASSERT_FALSE(stream.has_value());
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(stream.error(), "a YAML text cannot hold a NUL byte (line " + std::to_string(line) + ")");
    EXPECT_EQ(document.error(), stream.error());
  }
}

// What the values cannot hold is refused with where it stands; an alias of a text stands for it as a key.
TEST(IndexPackYaml, AliasesKeysAndNestingOutsideTheValuesAreRefused) {
  // The refusal falls on the 202nd opening bracket, so the text needs that many. The matching
  // closing brackets leave depth as the only thing wrong with it. Columns count from 1: in `a:
  // *nowhere` the star is at column 4.
  const std::string deep = std::string(202, '[') + std::string(202, ']');
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"a: *nowhere\n", "the alias *nowhere names no anchor before it at line 1 column 4"},
           {"? [1]\n: x\n", "a mapping key must be text at line 1 column 3"},
           {"~: x\n", "a mapping key must be text at line 1 column 1"},
           {deep, "nesting deeper than 200 at line 1 column 202"}}) {
    auto v = pack::yaml::read_document(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error(), error);
  }
  // The space after *name keeps the colon from being read as part of the alias's name. The alias
  // resolves to "b", which becomes the key. Quoted '~' is text and may be a key, whereas the bare
  // ~ above is null and may not.
  auto keyed = pack::yaml::read_document("k: &name b\n*name : 2\n'~': 3\n");
  ASSERT_TRUE(keyed.has_value()) << keyed.error();
  EXPECT_EQ(calvorine_core::json::to_string(*keyed), R"({"b":2,"k":"b","~":3})");
}

TEST(IndexPackYaml, AliasExpansionIsBounded) {
  // Each level doubles the value; without a bound this would expand to 2^40 nodes.
  std::string text = "a0: &a0 [x, x]\n";
  // a0 holds two texts, a1 four, a2 eight: the text grows by one short line a level while the
  // value doubles.
  for (int i = 1; i <= 40; ++i) {
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + "]\n";
  }
  auto v = pack::yaml::read_document(text);
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().find("more than"), std::string::npos) << v.error();

  // Few values, but each alias a copy of one long text: bounded by the bytes the copies hold.
  const std::string big = "big: &b \"" + std::string(600'000, 'A') + "\"\n";
  // Builds a document with the long text once and n aliases of it in a list, with a comma before
  // each alias but the first.
  const auto uses = [&](int n) {
    std::string t = big + "list: [";
    for (int i = 0; i < n; ++i) t += i == 0 ? "*b" : ",*b";
    return t + "]\n";
  };
  // Twenty copies hold 12,000,000 bytes, under the limit of 16,777,216, so ordinary repeated use
  // of an anchor still loads.
  auto kept = pack::yaml::read_document(uses(20));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->find("list")->as_array().size(), 20u);
  // With 28 copies the text comes to 16,800,000 bytes, just past the limit. With 90,000 it would
  // be 54 GB, so the bound has to act while the copies are being counted, not once they have been
  // made.
  for (const int n : {28, 90'000}) {
    auto refused = pack::yaml::read_document(uses(n));
    ASSERT_FALSE(refused.has_value()) << n;
    EXPECT_EQ(refused.error(), "the document holds more than 16777216 bytes of text once its aliases are copied") << n;
  }
}

// The form of `error` picks the check made in the loop: an empty one means the pack loads, one
// that begins with "pack " is the whole message, and anything else is a fragment to be found after
// the pack and file prefix.
struct RuleCase {
  const char* doc;
  const char* error;  // "" when it loads
};

// Rule documents converted and checked, each in a pack of its own.
TEST(IndexPackRules, ConversionAndLoadChecksGiveTheirTexts) {
  // Several rows depend on precedence or position. With both `facet` and `edge` present, `facet`
  // decides the kind and `edge` becomes an unknown field. An end may be a list in field order:
  // language, rule, key, constraints, consts, so a sixth element is refused while nulls in the
  // fourth and fifth are not the complaint. A `seam` list is kind, from, to and needs all three.
  // Words made only of spaces count as empty.
  const RuleCase cases[] = {
      {"id: a\nfacet: test\nedge: x\nfiles: ['**']\n",
       "pack demo: rules/r.yaml: unknown field `edge`, expected one of `id`, `language`, `facet`, `framework`, `note`, "
       "`files`, `ignores`, `region`, `rule`, `constraints`, `utils`"},
      {"id: 5\nfacet: test\nzzz: 1\n", "pack demo: rules/r.yaml: invalid type: integer `5`, expected a string"},
      {"facet: test\nfiles: ['**']\n", "pack demo: rules/r.yaml: missing field `id`"},
      {"id: a\nfacet: tests\nfiles: ['**']\n",
       "pack demo: rules/r.yaml: unknown variant `tests`, expected one of `test`, `generated`, `framework_glue`, "
       "`config`, `domain`, `unknown`"},
      {"id: a\nfacet: test\nregion: all\nfiles: ['**']\n",
       "pack demo: rules/r.yaml: unknown variant `all`, expected `match` or `file`"},
      {"id: a\nfacet: test\nfiles: [3]\n", "pack demo: rules/r.yaml: invalid type: integer `3`, expected a string"},
      {"id: a\nfacet: test\nfiles: '**'\n", "pack demo: rules/r.yaml: invalid type: string \"**\", expected a sequence"},
      {"id: a\nfacet: test\nfiles: ['**']\nregion: file\n", ""},
      {"id: a\nfacet: {test: ~}\nfiles: ['**']\n", ""},
      {"id: a\nfacet: test\nfiles: ['**']\nconstraints: {X: {kind: y}}\n", ""},
      {"id: a\nfacet: framework_glue\nfiles: ['**']\n", "pack demo: rules/r.yaml: rule a is framework_glue but names no `framework`"},
      {"id: a\nfacet: test\nframework: react\nfiles: ['**']\n",
       "pack demo: rules/r.yaml: rule a names a `framework` but is not framework_glue"},
      {"id: a\nfacet: test\nrule: {kind: x}\n", "pack demo: rules/r.yaml: rule a has a `rule` but no `language`"},
      {"id: a\nfacet: test\n", "pack demo: rules/r.yaml: rule a has no `rule` to match and no `files` to label"},
      {"id: a\nfacet: test\nlanguage: rust\n", "pack demo: rules/r.yaml: rule a names a `language` but has no `rule`"},
      {"id: a\nfacet: test\nlanguage: rust\nrule: {}\n", "pack demo: rules/r.yaml: rule a: `rule` must be a non-empty mapping"},
      {"id: a\nfacet: test\nfiles: ['{a']\n", "pack demo: rules/r.yaml: rule a: glob \"{a\" does not compile"},
      {"id: e\nedge: x\nfrom: {language: rust, rule: {kind: a}, key: NAME}\nto: {language: rust, rule: {kind: a}, key: $N}\n",
       "pack demo: rules/r.yaml: rule e: key \"NAME\" is not a metavariable like $NAME"},
      {"id: e\nedge: x\nfrom: {language: rust, rule: {kind: a}, key: $}\nto: {language: rust, rule: {kind: a}, key: $N}\n",
       "pack demo: rules/r.yaml: rule e: key \"$\" is not a metavariable like $NAME"},
      {"id: e\nedge: x\nfrom: {language: rust, rule: {kind: a}, key: $A}\nto: {language: rust, rule: ~, key: $N}\n",
       "pack demo: rules/r.yaml: rule e: `rule` must be a non-empty mapping"},
      {"id: e\nedge: x\nfrom: {language: ~, rule: {kind: a}, key: $A}\nto: {language: rust, rule: {kind: a}, key: $N}\n",
       "pack demo: rules/r.yaml: invalid type: unit value, expected string or map"},
      {"id: e\nedge: x\nbroadcast: 'yes'\nfrom: [rust, {kind: a}, $A]\nto: [rust, {kind: a}, $B]\n",
       "pack demo: rules/r.yaml: invalid type: string \"yes\", expected a boolean"},
      {"id: e\nedge: x\nbroadcast: ~\nfrom: [rust, {kind: a}, $A]\nto: [rust, {kind: a}, $B]\n",
       "pack demo: rules/r.yaml: invalid type: unit value, expected a boolean"},
      {"id: e\nedge: x\nseam: [command, invokes, handles]\nfrom: [rust, {kind: a}, $A]\nto: [rust, {kind: a}, $B]\n", ""},
      {"id: e\nedge: x\nseam: [command, invokes]\nfrom: [rust, {kind: a}, $A]\nto: [rust, {kind: a}, $B]\n",
       "pack demo: rules/r.yaml: invalid length 2, expected struct SeamOf with 3 elements"},
      {"id: e\nedge: x\nseam: {kind: ' ', from: a, to: b}\nfrom: [rust, {kind: a}, $A]\nto: [rust, {kind: a}, $B]\n",
       "pack demo: rules/r.yaml: rule e: `seam` needs a `kind` and a word for `from` and for `to`"},
      {"id: e\nedge: x\nfrom: [rust, {kind: a}, $A, ~, ~, 1]\nto: [rust, {kind: a}, $B]\n",
       "pack demo: rules/r.yaml: invalid length 6, expected fewer elements in array"},
      {"id: e\nedge: x\nfrom: 7\nto: [rust, {kind: a}, $B]\n",
       "pack demo: rules/r.yaml: invalid type: integer `7`, expected struct EdgeEnd"},
      {"id: s\nseam: env var\nlabel: reads\noutside: env\n",
       "pack demo: rules/r.yaml: rule s: a seam rule has exactly one of `from` and `to`; two ends are an edge rule with a `seam`"},
      {"id: s\nseam: env var\nlabel: ' '\noutside: env\nfrom: [rust, {kind: a}, $A]\n",
       "pack demo: rules/r.yaml: rule s: `seam`, `label` and `outside` must each say something"},
      {"id: s\nseam: env var\nlabel: reads\noutside: env\nfrom: [rust, {kind: a}, $A]\n", ""},
      {"just: text\n", "pack demo: rules/r.yaml: a rule needs `facet`, `edge` or `seam` to say what it adds"},
      {"- a\n- b\n", "pack demo: rules/r.yaml: a rule needs `facet`, `edge` or `seam` to say what it adds"},
      {"id: a\nfacet: test\nfacet: test\nfiles: ['**']\n", "duplicate key `facet`"},
      {"# nothing\n---\n~\n---\nnull\n", ""},
  };
  for (const auto& c : cases) {
    // A fresh pack for each row keeps one row's rule file from reaching the next.
    Files files = minimal();
    files["rules/r.yaml"] = c.doc;
    std::string got = load_error(files);
    if (std::string_view(c.error).empty()) {
      // The last row lands here too: a rules file holding nothing but comments and null documents
      // adds no rules and is no error.
      EXPECT_EQ(got, "(loaded)") << c.doc;
    } else if (std::string_view(c.error).starts_with("pack ")) {
      EXPECT_EQ(got, c.error) << c.doc;
    } else {
      // The fragment comes from the YAML reader, before any rule is converted. The prefix is
      // checked apart from it, so the message must still say which pack and file it is about.
      EXPECT_NE(got.find(c.error), std::string::npos) << c.doc << " gave " << got;
      EXPECT_TRUE(got.starts_with("pack demo: rules/r.yaml: ")) << got;
    }
  }
}

TEST(IndexPackRules, DocumentsLoadInFileThenDocumentOrderAndIdsAreUniqueAcrossKinds) {
  Files files = minimal();
  // One file holds one rule of each kind, and its .yml ending is accepted like .yaml. Loading
  // sorts the documents into the facets, seams and edges lists.
  files["rules/b.yml"] = "id: b1\nfacet: test\nfiles: ['**']\n---\nid: b2\nseam: s\nlabel: l\noutside: o\nto: [rust, {kind: a}, $A]\n"
                         "---\nid: b3\nedge: x\nfrom: [rust, {kind: a}, $A]\nto: [rust, {kind: a}, $B]\n";
  files["rules/a/c.yaml"] = "id: a1\nfacet: config\nfiles: ['x']\n";
  // This would fail as a rule with no `facet`, `edge` or `seam` if it were read, so the load below
  // shows that other endings under rules/ are passed over.
  files["rules/z.txt"] = "not: a rule\n";
  auto a = pack::Analyzer::from_files("demo", std::nullopt, files);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  ASSERT_EQ(a->facets.size(), 2u);
  // Files go in path order, and rules/a/c.yaml sorts before rules/b.yml, so a1 comes first
  // although its file was added later.
  EXPECT_EQ(a->facets[0].id, "a1");
  EXPECT_EQ(a->facets[1].id, "b1");
  ASSERT_EQ(a->seams.size(), 1u);
  ASSERT_EQ(a->edges.size(), 1u);

  // b3 is already the edge in b.yml, and here it names a facet. Ids share one space over all kinds
  // and files, and the message names the pack but not a file.
  files["rules/c.yaml"] = "id: b3\nfacet: test\nfiles: ['**']\n";
  EXPECT_EQ(load_error(files), "pack demo: rule id b3 is used twice");
}

TEST(IndexPackRules, CanonicalFormFollowsFieldOrderNotDocumentOrder) {
  // A failed load is reported and gives an empty analyzer. For f1 and e, the size checks that
  // follow then end the test before an empty list is indexed.
  auto read = [](const char* doc) {
    Files files = minimal();
    files["rules/r.yaml"] = doc;
    auto a = pack::Analyzer::from_files("demo", std::nullopt, files);
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().display());
    return a ? *a : pack::Analyzer{};
  };
  // f1 and f2 are one rule with its keys in a different order, both at the top and inside `rule`.
  auto f1 = read("rule: {pattern: x, kind: y}\nlanguage: rust\nid: a\nfacet: test\n");
  auto f2 = read("id: a\nfacet: test\nlanguage: rust\nrule: {kind: y, pattern: x}\n");
  ASSERT_EQ(f1.facets.size(), 1u);
  // Each field of a facet rule is written, in a fixed order: absent ones as null or an empty list,
  // and `region` as its default, match. Inside `rule` the keys are sorted, so kind comes before
  // pattern.
  EXPECT_EQ(pack::canonical_json(f1.facets[0]),
            R"({"id":"a","language":"rust","facet":"test","framework":null,"note":null,"files":[],"ignores":[],)"
            R"("region":"match","rule":{"kind":"y","pattern":"x"},"constraints":null,"utils":null})");
  EXPECT_EQ(pack::canonical_json(f1.facets[0]), pack::canonical_json(f2.facets[0]));
  auto f3 = read("id: a\nfacet: test\nlanguage: rust\nnote: changed\nrule: {kind: y, pattern: x}\n");
  // The note is part of the canonical form, so a change to nothing but a rule's note gives a
  // different text.
  EXPECT_NE(pack::canonical_json(f1.facets[0]), pack::canonical_json(f3.facets[0]));

  // The two ends use both spellings, list and mapping, and must come out in the same shape.
  // `consts` is given as a list with one element, which fills its first field, `rule`.
  auto e = read("id: e\nedge: x\nbroadcast: false\nfrom: [rust, {kind: a}, $A]\nto: {language: tsx, rule: {kind: b}, key: $B, "
                "consts: [{kind: c}]}\n");
  ASSERT_EQ(e.edges.size(), 1u);
  // Unlike a facet, an edge leaves some parts out instead of writing null: `broadcast` when false,
  // `seam` when absent, and `consts` on the end that has none. Absent `note` and `constraints`
  // still appear as null. Writing one of the omitted parts as null would change the text of each
  // edge without it.
  EXPECT_EQ(pack::canonical_json(e.edges[0]),
            R"({"id":"e","edge":"x","note":null,"from":{"language":"rust","rule":{"kind":"a"},"key":"$A","constraints":null},)"
            R"("to":{"language":"tsx","rule":{"kind":"b"},"key":"$B","constraints":null,"consts":{"rule":{"kind":"c"},"constraints":null}}})");
}

TEST(IndexPackManifest, ManifestReadsAndRefusals) {
  // `error` is a fragment, or empty when the manifest loads. Unknown fields are treated
  // differently by level: `extra` is ignored inside a framework entry but refused at the top of
  // the manifest. Names of languages and ecosystems are matched exactly, so `Cargo` is not
  // `cargo`.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"name: x\n", ""},
      {"name: x\ndescription: ~\n", ""},
      {"name: x\nlanguages: [rust, rust]\n", ""},
      {"name: x\nframeworks: [{package: p, ecosystem: npm, versions: '>=2, <3', extra: 1}]\n", ""},
      {"name: x\nextra: 1\n", "unknown field `extra`, expected one of `name`, `description`, `languages`, `frameworks`"},
      {"description: d\n", "missing field `name`"},
      {"name: x\nlanguages: [go]\n", "unknown variant `go`, expected one of `rust`, `typescript`, `tsx`, `clojure`"},
      {"name: x\nframeworks: [{package: p, ecosystem: Cargo, versions: '1'}]\n", "unknown variant `Cargo`, expected `cargo` or `npm`"},
      {"name: x\nframeworks: [{ecosystem: cargo}]\n", "missing field `package`"},
      {"name: x\nframeworks: [{package: p, ecosystem: cargo, versions: 'soon'}]\n", "versions \"soon\": "},
      {"name: x\n---\nname: y\n", "more than one document"},
  };
  for (const auto& c : cases) {
    auto m = pack::read_manifest("folder", c.text);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(m.has_value()) << c.text << (m ? "" : m.error().display());
      // A manifest that loaded has no error to read, so the checks below must be skipped for it.
      continue;
    }
    ASSERT_FALSE(m.has_value()) << c.text;
    // All refusals have the same kind, whether the YAML, a field, a version requirement or the
    // number of documents is at fault.
    EXPECT_EQ(m.error().kind, pack::PackError::Kind::Parse);
    EXPECT_TRUE(m.error().display().starts_with("pack folder: analyzer.yaml: ")) << m.error().display();
    EXPECT_NE(m.error().display().find(c.error), std::string::npos) << m.error().display();
  }
  auto twice = pack::read_manifest("f", "name: x\nlanguages: [rust, rust]\n");
  ASSERT_TRUE(twice.has_value());
  // The list is kept as written; reading does not remove the repeated language.
  EXPECT_EQ(twice->languages.size(), 2u);
}

TEST(IndexPackExpected, ExpectationFilesReadAndRefusals) {
  // An empty mapping is a full expectation file, as each of its sections may be left out. That is
  // why minimal() can use it.
  auto empty = pack::read_expected("p", "{}\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->files.empty());
  auto contracts = pack::read_expected("p", "files:\n  a.rs: {contract: []}\n  b.rs: {definitions: [x]}\nfacets: [{a: 1}]\n");
  ASSERT_TRUE(contracts.has_value()) << contracts.error().display();
  // An empty `contract` list and no `contract` at all are kept apart: a.rs has a value that is an
  // empty list, b.rs has no value. Reading both as an empty list would lose the difference.
  EXPECT_EQ(contracts->files.at("a.rs").contract, std::vector<std::string>{});
  EXPECT_FALSE(contracts->files.at("b.rs").contract.has_value());
  EXPECT_TRUE(contracts->facets.at(0).is_object());
  // In turn: an unknown section, an unknown field of a file, a definition that is not text, a path
  // listed twice, and a second document.
  const char* refused[] = {
      "other: []\n",
      "files:\n  a.rs: {defs: []}\n",
      "files:\n  a.rs: {definitions: [{x: 1}]}\n",
      "files:\n  a.rs: {}\n  a.rs: {}\n",
      "seams: []\n---\nseams: []\n",
  };
  for (const char* text : refused) {
    auto e = pack::read_expected("p", text);
    ASSERT_FALSE(e.has_value()) << text;
    EXPECT_TRUE(e.error().display().starts_with("pack p: fixture/expected.yaml: ")) << e.error().display();
  }
}

TEST(IndexPackLoad, OnePacksFilesAndTheirChecks) {
  struct Case {
    const char* what;
    Files files;
    const char* error;
  };
  // Copies the minimal pack, removes the paths in `drop`, then adds or overwrites those in `more`.
  // As removal comes first, a path given in both ends up present.
  auto with = [](std::initializer_list<std::pair<const std::string, std::string>> more, std::vector<std::string> drop = {}) {
    Files f = minimal();
    for (const auto& d : drop) f.erase(d);
    for (const auto& kv : more) f[kv.first] = kv.second;
    return f;
  };
  // A shared query such as tags.scm is parsed for each language in `languages`, while
  // tags.rust.scm serves rust alone. So the shared imports.scm reaches clojure, which has no tags
  // here, and is refused. The text "((((" is no valid query; that its pack loads shows that a
  // query for an undeclared language is not compiled.
  const Case cases[] = {
      {"no manifest", with({}, {"analyzer.yaml"}), "pack demo: analyzer.yaml is missing"},
      {"no notes", with({}, {"NOTES.md"}), "pack demo: NOTES.md is missing"},
      {"no expectations", with({}, {"fixture/expected.yaml"}), "pack demo: fixture/expected.yaml is missing"},
      {"shared tags, no languages", with({{"tags.scm", "(identifier) @name"}}),
       "pack demo: tags.scm, imports.scm or contract.scm with no `languages` to parse them as"},
      {"own tags, no languages: ignored", with({{"tags.rust.scm", "(((("}}), "(loaded)"},
      {"imports without tags",
       with({{"analyzer.yaml", "name: demo\nlanguages: [rust, clojure]\n"},
             {"tags.rust.scm", "((function_item name: (identifier) @name) @definition.function)"},
             {"imports.scm", "((identifier) @import.name @import.source)"}}),
       "pack demo: imports for clojure without a tags query to scope"},
      {"contract without tags", with({{"analyzer.yaml", "name: demo\nlanguages: [rust]\n"}, {"contract.rust.scm", "(identifier) @contract.body"}}),
       "pack demo: a contract query for rust without a tags query to name its definitions"},
      {"tags that do not compile", with({{"analyzer.yaml", "name: demo\nlanguages: [rust]\n"}, {"tags.scm", "(no_such_node) @name"}}),
       "pack demo: "},
      {"manifest not UTF-8", with({{"analyzer.yaml", "name: \xff\n"}}), "pack demo: analyzer.yaml is not valid UTF-8"},
      {"fixture not UTF-8", with({{"fixture/a.rs", "\xfe"}}), "pack demo: fixture/a.rs is not valid UTF-8"},
      {"rules not UTF-8", with({{"rules/a.yaml", "\xfe"}}), "pack demo: rules/a.yaml is not valid UTF-8"},
      {"bad yaml", with({{"rules/a.yaml", "a: [1\n"}}), "pack demo: rules/a.yaml: "},
  };
  for (const auto& c : cases) {
    std::string got = load_error(c.files);
    // Only the start is compared, because some rows stop where a parser's own wording begins, as
    // in "pack demo: " for the query that does not compile.
    EXPECT_TRUE(got.starts_with(c.error)) << c.what << ": " << got;
  }
  // The manifest's name names errors met after it was read; the folder's name those before.
  Files renamed = with({{"analyzer.yaml", "name: other\n"}, {"fixture/a.rs", "\xfe"}});
  EXPECT_EQ(load_error(renamed), "pack other: fixture/a.rs is not valid UTF-8");
  // Now two things are wrong, and the missing notes are reported: required files are looked for
  // before the manifest is read and before the fixture's bytes are checked.
  renamed.erase("NOTES.md");
  EXPECT_EQ(load_error(renamed), "pack demo: NOTES.md is missing");
}

TEST(IndexPackLoad, QueriesJoinPerLanguageAndFixtureSourcesLoseTheirPrefix) {
  Files f = minimal();
  // Two languages are declared so that the shared query goes to both, while tags.tsx.scm goes only
  // to Tsx.
  f["analyzer.yaml"] = "name: demo\nlanguages: [typescript, tsx]\n";
  f["tags.scm"] = "(function_declaration name: (identifier) @name) @definition.function";
  f["tags.tsx.scm"] = "(jsx_self_closing_element name: (identifier) @name) @reference.component";
  f["fixture/src-tauri/Cargo.toml"] = "[package]\n";
  auto a = pack::Analyzer::from_files("demo", "/somewhere", f);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(a->tags.at(Language::TypeScript), f["tags.scm"]);
  // The shared text comes first, then the language's own, with a newline between them so that the
  // last line of one and the first line of the other do not run together.
  EXPECT_EQ(a->tags.at(Language::Tsx), f["tags.scm"] + "\n" + f["tags.tsx.scm"]);
  // Source keys drop the leading `fixture/`, so path rules see src-tauri/Cargo.toml as they would
  // in a real tree.
  EXPECT_EQ(a->fixture.sources.count("src-tauri/Cargo.toml"), 1u);
  EXPECT_EQ(a->dir, std::optional<std::string>("/somewhere"));
}

// Builds a pack by hand, without loading or checks. "q" is not a real query, which is enough here:
// these cases turn on which languages have tags, not on what the tags say.
pack::Analyzer tagged(const std::string& name, std::vector<Language> langs) {
  pack::Analyzer a;
  a.name = name;
  for (auto l : langs) a.tags[l] = "q";
  return a;
}

// Keeps the packs' order, so comparisons against it check the order as well as which packs are
// there.
std::vector<std::string> names(const pack::Analyzers& a) {
  std::vector<std::string> out;
  for (const auto& p : a.packs) out.push_back(p.name);
  return out;
}

TEST(IndexPackResolve, ReplacementByNameAndTagsOwnership) {
  {
    // Each repository pack arrives either loaded or as its error, so resolve can turn a failure
    // into a line of `problems` and carry on with the others.
    std::vector<std::expected<pack::Analyzer, pack::PackError>> repo;
    repo.push_back(tagged("rust", {Language::Rust}));
    repo.push_back(tagged("mine", {Language::Rust}));
    repo.push_back(std::unexpected(pack::PackError{pack::PackError::Kind::Missing, "typescript", "NOTES.md", ""}));
    auto r = pack::Analyzers::resolve({tagged("rust", {Language::Rust}), tagged("typescript", {Language::TypeScript})}, std::move(repo));
    // The repository's rust replaces the built-in one and takes its place among the repository
    // packs, after typescript. The broken typescript replaces nothing. `mine` loses because rust
    // already has an owner.
    EXPECT_EQ(names(r), (std::vector<std::string>{"typescript", "rust"}));
    // Load failures are listed before the clashes over tags.
    EXPECT_EQ(r.problems, (std::vector<std::string>{"pack typescript: NOTES.md is missing",
                                                    "packs rust and mine both define rust tags; mine is ignored"}));
  }
  {
    // An ignored pack still takes the languages that were free.
    std::vector<std::expected<pack::Analyzer, pack::PackError>> repo;
    repo.push_back(tagged("B", {Language::Rust, Language::Clojure}));
    repo.push_back(tagged("C", {Language::Clojure}));
    auto r = pack::Analyzers::resolve({tagged("A", {Language::Rust})}, std::move(repo));
    EXPECT_EQ(names(r), (std::vector<std::string>{"A"}));
    // A owns rust, so B is ignored, yet B is still recorded as the owner of clojure. C then loses
    // clojure to B, although B is not kept, and only A is left.
    EXPECT_EQ(r.problems, (std::vector<std::string>{"packs A and B both define rust tags; B is ignored",
                                                    "packs B and C both define clojure tags; C is ignored"}));
  }
}

// A complete pack with paths relative to its folder, so a test can place it under whichever folder
// it likes. Its name stays `local` wherever it lies, and it has one facet rule, which the counts
// of facets below build on.
const Files kRepoPack = {{"analyzer.yaml", "name: local\n"},
                         {"NOTES.md", "n\n"},
                         {"fixture/expected.yaml", "{}\n"},
                         {"rules/a.yaml", "id: a\nfacet: domain\nfiles: ['src/**']\n"}};

TEST(IndexPackRepo, RepositoryPacksLoadFromTheWorkingTreeAndMergeByName) {
  ScratchRepo repo;
  // A repository with no packs folder gives exactly the built-in packs, and the absent folder is
  // not a problem to report.
  EXPECT_EQ(names(pack::Analyzers::for_repo(repo.path())), pack::builtin_names());
  EXPECT_TRUE(pack::Analyzers::for_repo(repo.path()).problems.empty());

  // The dot sorts before z, so this folder comes before zz, and zz is the one that must win.
  for (const auto& [p, bytes] : kRepoPack) repo.write(".calvorine/analyzers/.hidden/" + p, bytes);
  // A plain file beside the pack folders is neither loaded nor reported.
  repo.write(".calvorine/analyzers/stray.yaml", "name: nothing\n");
  // Two folders carrying one manifest name: the later folder in byte order wins, silently.
  for (const auto& [p, bytes] : kRepoPack) repo.write(".calvorine/analyzers/zz/" + p, bytes);
  repo.write(".calvorine/analyzers/zz/rules/b.yaml", "id: b\nfacet: test\nfiles: ['t/**']\n");
  // A broken repository pack named like a built-in one leaves the built-in in place.
  repo.write(".calvorine/analyzers/rust/analyzer.yaml", "name: rust\n");
  auto a = pack::Analyzers::for_repo(repo.path());
  auto n = names(a);
  EXPECT_EQ(std::count(n.begin(), n.end(), "local"), 1);
  EXPECT_EQ(std::count(n.begin(), n.end(), "rust"), 1);
  EXPECT_EQ(a.problems, std::vector<std::string>{"pack rust: NOTES.md is missing"});
  // Repository packs follow the built-in ones, so the only one that loaded is last. Its two facets
  // show that it came from zz, since the other folder has only rules/a.yaml.
  const auto& local = a.packs.back();
  EXPECT_EQ(local.name, "local");
  EXPECT_EQ(local.facets.size(), 2u);
  ASSERT_TRUE(local.dir.has_value());
  EXPECT_TRUE(local.dir->ends_with("zz"));
}

TEST(IndexPackRepo, TreeKeysAreRelativeAndBackslashesBecomeSlashes) {
  ScratchRepo repo;
  // On POSIX systems a backslash is an ordinary character in a file name, so this is one file in
  // p, not a folder with a file in it. Its key still becomes a/b.txt.
  repo.write("p/a\\b.txt", "x");
  repo.write("p/sub/.hidden", "y");
  Files files;
  // Keys start below the folder given: sub/.hidden, not p/sub/.hidden. Hidden files are included.
  ASSERT_TRUE(pack::read_tree(repo.path() + "/p", repo.path() + "/p", files).has_value());
  EXPECT_EQ(files.count("a/b.txt"), 1u);
  EXPECT_EQ(files.count("sub/.hidden"), 1u);
  // A folder that does not exist is an error, not an empty set of files.
  EXPECT_FALSE(pack::read_tree(repo.path() + "/none", repo.path() + "/none", files).has_value());

  // A link back up the tree ends the walk with an error instead of walking for ever.
  for (const auto& [p, bytes] : kRepoPack) repo.write(".calvorine/analyzers/loop/" + p, bytes);
  // A relative link is resolved from the folder that holds it, so `up` inside rules leads back to
  // the pack folder. The walk would go rules/up/rules/up and so on, and the limit on depth is what
  // ends it.
  fs::create_directory_symlink("..", fs::path(repo.path()) / ".calvorine/analyzers/loop/rules/up");
  auto loop = pack::Analyzer::load_dir(repo.path() + "/.calvorine/analyzers/loop");
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().kind, pack::PackError::Kind::Io);
  EXPECT_NE(loop.error().display().find("folders nest deeper than 32"), std::string::npos) << loop.error().display();
}

// A repository's packs are untrusted: what is not a regular file inside the repository, or is too
// large, fails its pack with a problem naming it, at once and without reading it.
TEST(IndexPackRepo, HostileFilesFailTheirPackWithoutBeingRead) {
  // Lives in a folder of its own, outside each repository made below, and must outlast the loop
  // because one case's function refers to it.
  ScratchRepo outside;
  outside.write("secret.md", "outside\n");
  struct Case {
    const char* what;
    // Called once a complete pack has been written, to make the one change that should fail it.
    std::function<void(const ScratchRepo&, const fs::path&)> make;  // given the pack folder
    const char* problem;
  } cases[] = {
      {"notes linked to /dev/zero",
       [](const ScratchRepo&, const fs::path& d) {
         // The notes must go first, as a link cannot be created under a name that already exists.
         fs::remove(d / "NOTES.md");
         // Reading this would never reach an end. The expected text speaks of the link, so where a
         // link leads is settled before the kind of file it leads to.
         fs::create_symlink("/dev/zero", d / "NOTES.md");
       },
       "a link out of the repository"},
      {"notes linked out of the repository",
       [&](const ScratchRepo&, const fs::path& d) {
         fs::remove(d / "NOTES.md");
         fs::create_symlink(fs::path(outside.path()) / "secret.md", d / "NOTES.md");
       },
       "a link out of the repository"},
      {"a FIFO among the rules",
       [](const ScratchRepo&, const fs::path& d) { ASSERT_EQ(::mkfifo((d / "rules/pipe.yaml").c_str(), 0600), 0); },
       "not a regular file"},
      {"an oversized notes file",
       [](const ScratchRepo&, const fs::path& d) {
         fs::remove(d / "NOTES.md");
         // One byte past the limit for a single file.
         std::ofstream(d / "NOTES.md", std::ios::binary) << std::string(pack::kMaxPackFileBytes + 1, 'n');
       },
       "more than a pack file may hold"},
      {"too many bytes in all",
       [](const ScratchRepo&, const fs::path& d) {
         // Each of the nine files is exactly at the limit for one file, so none is refused alone;
         // their sum is what fails. Their names mean nothing to a pack, so the total counts all
         // files in the folder, not just those a pack uses.
         for (int i = 0; i < 9; ++i) std::ofstream(d / ("big" + std::to_string(i)), std::ios::binary) << std::string(pack::kMaxPackFileBytes, 'b');
       },
       "bytes of files"},
      {"a manifest whose aliases copy one long text 90,000 times",
       [](const ScratchRepo&, const fs::path& d) {
         std::string text = "name: local\nbig: &b \"" + std::string(600'000, 'A') + "\"\nlist: [*b";
         // The count starts at 1 because the first alias is already in the text, making 90,000 in
         // all. The file itself stays under a megabyte while its copies would come to 54 GB.
         for (int i = 1; i < 90'000; ++i) text += ",*b";
         std::ofstream(d / "analyzer.yaml", std::ios::binary | std::ios::trunc) << text << "]\n";
       },
       "analyzer.yaml: the document holds more than 16777216 bytes of text once its aliases are copied"},
      {"a rules file whose glob's brace groups would write 800 MB",
       [](const ScratchRepo&, const fs::path& d) {
         std::string glob;
         // Ten groups of two give 1,024 alternatives, each of 800,010 bytes, about 819 MB in all.
         // The refusal is made on the size, and its message shows only the start of the glob,
         // followed by an ellipsis.
         for (int i = 0; i < 10; ++i) glob += "{a,b}";
         glob += std::string(800'000, 'x');
         std::ofstream(d / "rules/b.yaml", std::ios::binary) << "id: b\nfacet: test\nfiles: ['" << glob << "']\n";
       },
       "rules/b.yaml: rule b: glob \"{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"… "
       "writes more than 16777216 bytes as its brace groups expand, with the pack's globs before it"},
  };
  for (const auto& c : cases) {
    ScratchRepo repo;
    for (const auto& [p, bytes] : kRepoPack) repo.write(".calvorine/analyzers/local/" + p, bytes);
    const fs::path dir = fs::path(repo.path()) / ".calvorine/analyzers/local";
    c.make(repo, dir);
    const auto started = std::chrono::steady_clock::now();
    // Time and memory are measured from here, after the files have been written, so the cost of
    // making the large ones is not counted against the load.
    const calvorine_index::testing::PeakGrowth peak;
    auto a = pack::Analyzers::for_repo(repo.path());
    // Refused without holding what the file stands for.
    EXPECT_LT(peak.mib(), 400) << c.what;
    // Only an endless read (of /dev/zero, a FIFO) must show here; the ten built-in packs alone take
    // seconds under the sanitizers on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.what;
    auto n = names(a);
    EXPECT_EQ(std::count(n.begin(), n.end(), "local"), 0) << c.what;
    // The whole list is compared, so the failed pack must neither take a built-in pack's place nor
    // change the order.
    EXPECT_EQ(n, pack::builtin_names()) << c.what;
    // Exactly one problem is expected: a pack stops at its first failure. The check also has to
    // end the test before problems[0] is read from an empty list.
    ASSERT_EQ(a.problems.size(), 1u) << c.what;
    EXPECT_TRUE(a.problems[0].starts_with("pack local: ")) << a.problems[0];
    EXPECT_NE(a.problems[0].find(c.problem), std::string::npos) << c.what << ": " << a.problems[0];
  }
}

TEST(IndexPackRepo, LinksInsideTheRepositoryAreReadAndAPackFolderLinkedOutIsRefused) {
  ScratchRepo outside;
  // This pack is complete and would load if the link to it were followed, so its refusal can only
  // be due to where it lies.
  for (const auto& [p, bytes] : kRepoPack) outside.write("elsewhere/" + p, bytes);
  ScratchRepo repo;
  for (const auto& [p, bytes] : kRepoPack) repo.write(".calvorine/analyzers/local/" + p, bytes);
  repo.write("docs/notes.md", "shared notes\n");
  const fs::path dir = fs::path(repo.path()) / ".calvorine/analyzers/local";
  fs::remove(dir / "NOTES.md");
  // The target is relative to the pack folder: three steps up from .calvorine/analyzers/local is
  // the root of the repository, so the link stays inside it.
  fs::create_symlink("../../../docs/notes.md", dir / "NOTES.md");
  fs::create_directory_symlink(fs::path(outside.path()) / "elsewhere", fs::path(repo.path()) / ".calvorine/analyzers/away");
  auto a = pack::Analyzers::for_repo(repo.path());
  ASSERT_EQ(names(a).back(), "local") << ::testing::PrintToString(a.problems);
  EXPECT_EQ(a.packs.back().notes, "shared notes\n");
  ASSERT_EQ(a.problems.size(), 1u);
  // The problem carries the folder's name, away, though the manifest there says `local`: the link
  // is refused before the manifest is read. A pack named `local` therefore loads beside it without
  // a clash.
  EXPECT_TRUE(a.problems[0].starts_with("pack away: ")) << a.problems[0];
  EXPECT_NE(a.problems[0].find("a link out of the repository"), std::string::npos) << a.problems[0];
}

TEST(IndexPackRepo, AnUnchangedPackIsReadOnceAndAnEditIsSeen) {
  ScratchRepo repo;
  for (const auto& [p, bytes] : kRepoPack) repo.write(".calvorine/analyzers/local/" + p, bytes);
  const fs::path dir = fs::path(repo.path()) / ".calvorine/analyzers/local";
  // Files written just now are read on every call (an edit within the clock's grain would not
  // show); files that have settled are not.
  auto settle = [&] {
    // An hour back is old enough for the files to count as settled. The files' contents are
    // untouched; only their times move.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  };
  // Stamped now before each call, so that a slow machine's pause between the writes and the
  // calls cannot let them settle.
  auto freshen = [&] {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      fs::last_write_time(e.path(), fs::file_time_type::clock::now());
    }
  };
  // The counter runs on from whatever earlier tests in this process have read, so only differences
  // from this value are checked.
  const std::size_t before = pack::repo_pack_reads();
  freshen();
  pack::Analyzers::for_repo(repo.path());
  freshen();
  pack::Analyzers::for_repo(repo.path());
  // Both calls found files just written, so each of them read the pack.
  EXPECT_EQ(pack::repo_pack_reads(), before + 2);
  settle();
  auto first = pack::Analyzers::for_repo(repo.path());
  auto again = pack::Analyzers::for_repo(repo.path());
  // The first call after settling reads once more, as nothing was kept from the fresh reads; the
  // second reuses that result. Two calls add just one, which makes three.
  EXPECT_EQ(pack::repo_pack_reads(), before + 3);
  // The result that was not read again must still be the full pack, with its rule and no problems.
  EXPECT_EQ(again.packs.back().facets.size(), 1u);
  EXPECT_TRUE(again.problems.empty());

  repo.write(".calvorine/analyzers/local/rules/b.yaml", "id: b\nfacet: test\nfiles: ['t/**']\n");
  // The new file is made to look old as well, so the edit has to be noticed from the pack having
  // changed, not from a recent time.
  settle();
  auto edited = pack::Analyzers::for_repo(repo.path());
  EXPECT_EQ(pack::repo_pack_reads(), before + 4);
  EXPECT_EQ(edited.packs.back().facets.size(), 2u);
  // A removed file must be noticed too; otherwise the kept pack would go on being served as though
  // its notes were still there.
  fs::remove(dir / "NOTES.md");
  auto broken = pack::Analyzers::for_repo(repo.path());
  EXPECT_EQ(broken.problems, std::vector<std::string>{"pack local: NOTES.md is missing"});
}

TEST(IndexPackBuiltin, AllTenLoadWithTheirManifestsAndRules) {
  auto loaded = pack::try_builtin_packs();
  ASSERT_EQ(loaded.size(), 10u);
  // Listed in the order in which the packs load, which is by name, because the loop pairs the two
  // lists by index. A new built-in pack needs a row at its sorted place, and the counts of 10 and
  // the index 7 used for tauri have to move with it.
  struct Want {
    const char* name;
    std::size_t facets, edges, seams;
    std::vector<Language> tags;
  } want[] = {
      {"axum", 0, 0, 1, {}},
      {"clojure", 0, 0, 0, {Language::Clojure}},
      {"config", 2, 0, 0, {}},
      {"env", 0, 0, 3, {}},
      {"generated", 3, 0, 0, {}},
      {"react", 4, 0, 0, {}},
      {"rust", 0, 0, 0, {Language::Rust}},
      {"tauri", 6, 2, 0, {}},
      {"test", 5, 0, 0, {}},
      {"typescript", 0, 0, 0, {Language::TypeScript, Language::Tsx}},
  };
  for (std::size_t i = 0; i < 10; ++i) {
    // Each pack comes with its own error, so a failure here shows why that pack did not load, and
    // the test stops before the missing value is used.
    ASSERT_TRUE(loaded[i].has_value()) << loaded[i].error().display();
    const auto& p = *loaded[i];
    EXPECT_EQ(p.name, want[i].name);
    EXPECT_TRUE(p.description.has_value()) << p.name;
    EXPECT_EQ(p.facets.size(), want[i].facets) << p.name;
    EXPECT_EQ(p.edges.size(), want[i].edges) << p.name;
    EXPECT_EQ(p.seams.size(), want[i].seams) << p.name;
    std::vector<Language> tags;
    // Only the languages are gathered, in the order in which the pack holds them: TypeScript comes
    // before Tsx.
    for (const auto& [l, _] : p.tags) tags.push_back(l);
    EXPECT_EQ(tags, want[i].tags) << p.name;
    EXPECT_FALSE(p.fixture.sources.empty()) << p.name;
    // Built-in packs have no folder on disk, unlike those loaded from a repository, whose `dir` is
    // set.
    EXPECT_FALSE(p.dir.has_value());
  }
  // Index 7 is tauri, the only built-in pack with edge rules.
  EXPECT_EQ(loaded[7]->frameworks.size(), 2u);
  EXPECT_EQ(*loaded[7]->description,
            "Tauri 2 commands, builder wiring and invoke wrappers as glue, the invoke \xe2\x86\x92 command edge and the emit \xe2\x86\x92 listen edge.");
  // Rule files load in path order: rules/event.yaml before rules/invoke.yaml.
  EXPECT_EQ(loaded[7]->edges[0].id, "tauri-event");
  EXPECT_TRUE(loaded[7]->edges[0].broadcast);
  EXPECT_EQ(loaded[7]->edges[1].id, "tauri-invoke");
  EXPECT_FALSE(loaded[7]->edges[1].broadcast);
}

}  // namespace

namespace {

// The globs of facet rules: "*" and "?" stay within one folder, "**" spans any number.
TEST(IndexPackGlob, StarsStayInAFolderAndDoubleStarsSpanFolders) {
  struct Case {
    const char* glob;
    const char* path;
    bool matches;
  } cases[] = {
      {"*.ts", "a.ts", true},
      {"*.ts", "src/a.ts", false},
      {"src/?.ts", "src/a.ts", true},
      {"src/?.ts", "src/ab.ts", false},
      {"src?a.ts", "src/a.ts", false},
      {"**/*.ts", "a.ts", true},
      {"**/*.ts", "src/deep/a.ts", true},
      {"**/Cargo.toml", "src-tauri/Cargo.toml", true},
      {"**/Cargo.toml", "Cargo.toml", true},
      {"**/Cargo.toml", "xCargo.toml", false},
      {"**/*.config.{ts,mts,js}", "web/vite.config.mts", true},
      {"**/*.config.{ts,mts,js}", "web/vite.config.cjs", false},
      {"**/__snapshots__/**", "src/__snapshots__/a/b.snap", true},
      {"**/gen/schemas/**", "src-tauri/gen/schemas/desktop-schema.json", true},
      {"**/.github/workflows/*.yml", ".github/workflows/ci.yml", true},
      {"**/.github/workflows/*.yml", ".github/workflows/sub/ci.yml", false},
      {"**/.calvorine/analyzers/*/fixture/**", ".calvorine/analyzers/mine/fixture/src/a.rs", true},
      {"**/.calvorine/analyzers/*/fixture/**", ".calvorine/analyzers/a/b/fixture/x", false},
      {"**/tests/**/*.rs", "tests/integration.rs", true},
      {"**/*_test.{clj,cljs,cljc}", "test/app/core_test.clj", true},
  };
  for (const auto& c : cases) {
    auto g = modules::Glob::compile(c.glob);
    ASSERT_TRUE(g.has_value()) << c.glob;
    EXPECT_EQ(g->matches(c.path), c.matches) << c.glob << " against " << c.path;
  }
  // An open brace, an open bracket and a backslash with nothing after it are errors, not text to
  // be matched as it stands.
  for (const char* bad : {"{a", "a[b", "a\\"}) EXPECT_FALSE(modules::Glob::compile(bad).has_value()) << bad;
  // Hostile globs: brace groups that multiply are refused, many "**" stay fast.
  std::string braces;
  // Twenty groups of two would expand to 1,048,576 alternatives.
  for (int i = 0; i < 20; ++i) braces += "{a,b}";
  EXPECT_FALSE(modules::Glob::compile(braces).has_value());
  std::string stars, deep;
  // The path has 200 folders named a, but ends in c where the glob wants b, so no match exists. A
  // matcher that tried each way of sharing 200 folders among forty "**" would not finish in any
  // useful time, and the test would hang here instead of failing.
  for (int i = 0; i < 40; ++i) stars += "**/a/";
  stars += "b";
  for (int i = 0; i < 200; ++i) deep += "a/";
  deep += "c";
  auto g = modules::Glob::compile(stars);
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(g->matches(deep));
}

}  // namespace
