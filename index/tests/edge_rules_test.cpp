// Edge and seam rules compiled through the structural engine: refusals as problem texts that
// leave the other rules in place, fingerprints that follow the canonical form, and the end
// matches of one file with named keys and constant definitions.
#include <gtest/gtest.h>

#include <tuple>

#include "pack/pack.h"
#include "pack/records.h"
#include "yaml_text/yaml.h"
#include "rules/edge_rules.h"

namespace {

using namespace calvorine_index;
using language::Language;

// Turns one YAML text into an edge rule through the pack reader, so the tests compile rules
// written as a pack would write them. The pack name and path are fixed. The tests keep each result
// in a local variable, because the compile step takes rules by address.
pack::EdgeRule edge(const char* yaml) {
  auto v = pack::yaml::read_document(yaml);
  EXPECT_TRUE(v.has_value());
  auto r = pack::edge_from_value("p", "rules/r.yaml", *v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return *r;
}

TEST(IndexEdgeRules, FailingRulesBecomeProblemsAndTheOthersStay) {
  // An end in list form holds language, rule and key in that order. Each of the three rules after
  // this one is broken in a different place: the key, the rule of the to end, and the constants.
  auto good = edge("id: good\nedge: invoke\nfrom: [typescript, {pattern: 'invoke($CMD)'}, $CMD]\nto: [rust, {kind: function_item}, $CMD]\n");
  auto no_key = edge("id: nokey\nedge: x\nfrom: [rust, {kind: function_item}, '$$']\nto: [rust, {kind: function_item}, $A]\n");
  auto unknown = edge("id: unknown\nedge: x\nfrom: [rust, {kind: function_item}, $A]\nto: [rust, {wat: 1}, $A]\n");
  // The constants need the map form of an end, as the list form used elsewhere has just three
  // places.
  auto consts = edge("id: consts\nedge: x\nfrom: {language: rust, rule: {kind: function_item}, key: $A, consts: {rule: {kind: nope}}}\n"
                     "to: [rust, {kind: function_item}, $A]\n");
  auto compiled = rules::EdgeRules::compile_each({&good, &no_key, &unknown, &consts});
  ASSERT_EQ(compiled.rules().size(), 1u);
  EXPECT_EQ(compiled.rules()[0].id, "good");
  std::vector<std::string> problems;
  for (const auto& e : compiled.errors()) problems.push_back(e.display());
  // The problems follow the order in which the rules were passed. Each text leads from the rule's
  // id through the end to the part that failed.
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "edge rule nokey: from: `key` names no metavariable",
                          "edge rule unknown: to: rule: `wat`: unknown rule key",
                          "edge rule consts: from: consts: rule: `kind`: kind \"nope\" is not a node kind of rust",
                      }));
  // A typescript end is compiled for TSX too.
  ASSERT_TRUE(compiled.rules()[0].from.has_value());
  // Each entry pairs a language with its compiled rule, and the TSX one comes second.
  ASSERT_EQ(compiled.rules()[0].from->rules.size(), 2u);
  EXPECT_EQ(compiled.rules()[0].from->rules[1].first, Language::Tsx);
}

TEST(IndexEdgeRules, FingerprintsFollowTheCanonicalForm) {
  auto a = edge("id: a\nedge: x\nfrom: [rust, {kind: function_item}, $A]\nto: [rust, {kind: function_item}, $A]\n");
  // The same rule with its keys in another order and broadcast: false written out. The fingerprint
  // must not move, so a default that is spelled out counts the same as one left away.
  auto reordered = edge("to: [rust, {kind: function_item}, $A]\nfrom: [rust, {kind: function_item}, $A]\nedge: x\nid: a\nbroadcast: false\n");
  // A note is part of the canonical form, so changing it gives a new fingerprint even though it
  // matches nothing.
  auto noted = edge("id: a\nedge: x\nnote: changed\nfrom: [rust, {kind: function_item}, $A]\nto: [rust, {kind: function_item}, $A]\n");
  auto fa = rules::EdgeRules::compile_each({&a});
  auto fr = rules::EdgeRules::compile_each({&reordered});
  auto fn = rules::EdgeRules::compile_each({&noted});
  EXPECT_EQ(fa.fingerprint().size(), 24u);
  EXPECT_EQ(fa.fingerprint(), fr.fingerprint());
  EXPECT_NE(fa.fingerprint(), fn.fingerprint());
  // The digest also covers the structural engine's version, so a new version changes the
  // fingerprint of an untouched rule. The zero byte keeps the version apart from the JSON that
  // follows.
  EXPECT_EQ(fa.rules()[0].fingerprint, rules::short_digest(std::string(structural::kVersion) + '\0' + pack::canonical_json(a)));
  EXPECT_NE(fa.fingerprint(), rules::EdgeRules::compile_each({}).fingerprint());
}

TEST(IndexEdgeRules, MatchesGiveKeysNamedUsesAndConstantDefinitions) {
  // The constant rule captures both the name and the value of a const item, which is what lets a
  // use of the name be traced to its text.
  auto e = edge(
      "id: ev\nedge: event\n"
      "from:\n  language: rust\n  key: $E\n  rule: {pattern: '$R.emit($E, $P)'}\n"
      "  consts:\n    rule: {kind: const_item, all: [{has: {field: name, pattern: $NAME}}, {has: {field: value, pattern: $VALUE}}]}\n"
      "to: [typescript, {pattern: 'listen($E, $$$A)'}, $E]\n");
  auto compiled = rules::EdgeRules::compile_each({&e});
  ASSERT_TRUE(compiled.errors().empty());
  const std::string rs = "const NAME_EV: &str = \"a://b\";\nfn f() {\n  app.emit(NAME_EV, 1);\n  app.emit(\"c://d\", 2);\n}\n";
  auto got = compiled.matches(Language::Rust, rs);
  // The end's key matches come before its constant definitions.
  ASSERT_EQ(got.size(), 3u);
  // The first call passes a constant, so its key is the identifier and named is set; the second
  // passes a literal, so its key is the text without quotes.
  EXPECT_EQ(got[0].key, "NAME_EV");
  EXPECT_TRUE(got[0].named);
  EXPECT_EQ(got[0].start_line, 3u);
  EXPECT_EQ(got[1].key, "c://d");
  EXPECT_FALSE(got[1].named);
  EXPECT_EQ(got[1].end, rules::EndMatch::End::From);
  EXPECT_EQ(got[2].key, "NAME_EV");
  EXPECT_EQ(got[2].defines, std::optional<std::string>("a://b"));
  EXPECT_EQ(got[2].start_line, 1u);
  // The rule names just typescript, so a match in TSX source shows that the extra compiled rule is
  // used.
  auto ts = compiled.matches(Language::Tsx, "listen('a://b', () => {});\n");
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].end, rules::EndMatch::End::To);
  EXPECT_EQ(ts[0].key, "a://b");
  EXPECT_TRUE(compiled.matches(Language::Clojure, "(listen \"a\")").empty());
}

// How a captured key reads with and without constant rules on its end, and which constants define
// a value.
TEST(IndexEdgeRules, KeysAndConstantValuesReadAsWritten) {
  // Just the from end has constant rules, which makes the two ends read a similar expression
  // differently.
  auto with_consts = edge(
      "id: k\nedge: e\n"
      "from:\n  language: typescript\n  key: $K\n  rule: {pattern: 'use($K)'}\n"
      "  consts:\n    rule: {kind: variable_declarator, all: [{has: {field: name, pattern: $NAME}}, {has: {field: value, pattern: $VALUE}}]}\n"
      "to: [typescript, {pattern: 'take($K)'}, $K]\n");
  auto compiled = rules::EdgeRules::compile_each({&with_consts});
  ASSERT_TRUE(compiled.errors().empty());
  struct Case {
    const char* what;
    const char* source;
    std::vector<std::tuple<std::string, bool, std::optional<std::string>>> want;  // key, named, defines
  };
  // With constant rules, config.API_BASE is cut to its last segment and marked as named. Without
  // them, x.y stays whole and unnamed. A constant whose value is not a quoted text gives no match
  // at all, not a match with an empty value.
  const Case cases[] = {
      {"a quoted literal is a value", "use('users');\n", {{"users", false, std::nullopt}}},
      {"a template literal is a value", "use(`/api`);\n", {{"/api", false, std::nullopt}}},
      {"a path names its last segment", "use(config.API_BASE);\n", {{"API_BASE", true, std::nullopt}}},
      {"a bare name is named", "use(API_BASE);\n", {{"API_BASE", true, std::nullopt}}},
      {"a quoted constant defines its value", "const A = \"/a\";\n", {{"A", false, "/a"}}},
      {"a number defines nothing", "const A = 1;\n", {}},
      {"an identifier defines nothing", "const A = B;\n", {}},
      {"the other end reads its key plain", "take(x.y);\n", {{"x.y", false, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::tuple<std::string, bool, std::optional<std::string>>> got;
    for (const auto& m : compiled.matches(Language::TypeScript, c.source)) got.emplace_back(m.key, m.named, m.defines);
    EXPECT_EQ(got, c.want);
  }
}

TEST(IndexEdgeRules, TheBuiltInRulesCompile) {
  auto packs = pack::builtin_packs();
  std::vector<const pack::Analyzer*> all;
  // These pointers lead into packs, which must stay alive and unchanged in size while they are
  // used.
  for (const auto& p : packs) all.push_back(&p);
  auto edges = rules::EdgeRules::compile_each(rules::edge_rules_of(all));
  EXPECT_TRUE(edges.errors().empty());
  std::vector<std::string> ids;
  for (const auto& r : edges.rules()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tauri-event", "tauri-invoke"}));
  // The ends cover more than the edge rules: the same two ids come first, followed by rules that
  // are absent from the compiled edges above.
  auto ends = rules::EdgeRules::compile_ends(rules::ends_of(all));
  EXPECT_TRUE(ends.errors().empty());
  ids.clear();
  for (const auto& r : ends.rules()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tauri-event", "tauri-invoke", "axum-route", "env-rust", "env-typescript", "env-clojure"}));
  EXPECT_NE(ends.fingerprint(), edges.fingerprint());
}

TEST(IndexEdgeRules, NamedUsesResolveWhenTheDefinitionsAgree) {
  using Defs = std::vector<std::pair<std::string, std::string>>;
  // The definition in the using file wins, even though b.rs disagrees. From c.rs, which defines
  // nothing, the others must all give one value, so x and x resolve while x and y do not.
  EXPECT_EQ(rules::resolve("a.rs", Defs{{"a.rs", "x"}, {"b.rs", "y"}}), std::optional<std::string>("x"));
  EXPECT_EQ(rules::resolve("c.rs", Defs{{"a.rs", "x"}, {"b.rs", "x"}}), std::optional<std::string>("x"));
  EXPECT_EQ(rules::resolve("c.rs", Defs{{"a.rs", "x"}, {"b.rs", "y"}}), std::nullopt);
  EXPECT_EQ(rules::resolve("a.rs", Defs{}), std::nullopt);
}

}  // namespace
