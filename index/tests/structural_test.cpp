// The structural rule engine: tables of rule, source and the exact matched texts and captures;
// refusals with their messages; hostile rules stay within the work bound.
#include <gtest/gtest.h>

#include "yaml_text/yaml.h"
#include "structural/structural.h"

namespace {

using namespace calvorine_index;
using language::Language;

// Turns a rule core written as YAML into a compiled rule, for tests whose rule is meant to
// compile. Tests of refusals call structural::Rule::compile themselves, because this helper ends
// the process when a rule is refused.
structural::Rule compile(Language l, const std::string& core_yaml) {
  auto core = pack::yaml::read_document(core_yaml);
  EXPECT_TRUE(core.has_value()) << core_yaml;
  auto r = structural::Rule::compile(l, *core);
  // The error is read only when there is no rule, as the conditional skips r.error() on success.
  // Printing the YAML with it shows which rule was refused.
  EXPECT_TRUE(r.has_value()) << core_yaml << "\n" << (r ? "" : r.error().chain());
  // There is no rule to return at this point, and an ASSERT macro cannot be used in a function
  // that returns a value. The expectation above has already recorded the reason.
  if (!r) std::abort();
  return std::move(*r);
}

// One row of the match table: a rule core, the source it searches and the full list of results, in
// the order the search gives them. An empty list states that nothing may match.
struct Case {
  const char* what;
  Language language;
  const char* core;    // YAML of {rule, constraints, utils}
  const char* source;
  std::vector<std::string> matches;  // each match's text, then " | VAR=text" per single capture
};

// Compiles the row's rule, searches its source and flattens each match into one string, so that a
// row can be compared as plain text. Captures come out in name order, not pattern order: the
// turbofish row's pattern has R, T, E, P, while its expected text lists E, P, R, T.
std::vector<std::string> run(const Case& c) {
  auto rule = compile(c.language, c.core);
  auto out = rule.find_all(c.source);
  // A search cut short could return too few matches, so a row's result counts as complete only
  // when the work bound was not reached.
  EXPECT_FALSE(out.exhausted) << c.what;
  std::vector<std::string> got;
  for (const auto& m : out.matches) {
    std::string s = m.node.text;
    // Multi captures do not show up here: the row with `$$$ARGS` expects only CMD in its text.
    for (const auto& [k, v] : m.vars) s += " | " + k + "=" + v.text;
    got.push_back(s);
  }
  return got;
}

// Relations look only at the nearest neighbours unless `stopBy` widens them. In the `follows` row,
// `fn a` steps back over `#[ignore]`, which is still an attribute, and reaches `#[test]`. `fn c`
// meets `struct S` first, which is no attribute, so the search ends there and the `#[test]` beyond
// it does not count.
TEST(IndexStructural, RulesMatchExactlyTheseNodes) {
  // Positions for `nthChild` count from 1. '2n+1' gives 1, 3, 5. '-n+2' gives 2 and 1, and with
  // `reverse` these count from the end, so of four arguments it picks 3 and 4, still listed in
  // source order. With `ofRule` only the fitting siblings are counted: in f(1, 'a', 2, 'b', 3, 4)
  // the numbers stand at 1 to 4, so even picks 2 and 4.
  const Case cases[] = {
      {"kind", Language::Rust, "rule: {kind: function_item}", "fn a() {}\nstruct S;\nfn b() {}\n", {"fn a() {}", "fn b() {}"}},
      {"kind and regex", Language::Rust, "rule: {kind: function_item, regex: '^fn b'}", "fn a() {}\nfn b() {}\n", {"fn b() {}"}},
      {"call pattern with a metavariable", Language::TypeScript, "rule: {pattern: invoke($CMD)}",
       "invoke('a');\ninvoke('b', 1);\nother('c');\n", {"invoke('a') | CMD='a'"}},
      {"multi metavariable takes the rest", Language::TypeScript, "rule: {pattern: 'invoke($CMD, $$$ARGS)'}",
       "invoke('a');\ninvoke('b', 1);\ninvoke('c', 1, 2);\n", {"invoke('b', 1) | CMD='b'", "invoke('c', 1, 2) | CMD='c'"}},
      {"empty multi", Language::TypeScript, "rule: {pattern: invoke($$$)}", "invoke();\ninvoke(1, 2);\n", {"invoke()", "invoke(1, 2)"}},
      {"a metavariable used twice must capture one text", Language::TypeScript, "rule: {pattern: $A === $A}",
       "x === x;\nx === y;\n", {"x === x | A=x"}},
      {"operators count", Language::TypeScript, "rule: {pattern: $A + $B}", "a + b;\na - b;\n", {"a + b | A=a | B=b"}},
      {"member pattern", Language::TypeScript, "rule: {pattern: process.env.$NAME}",
       "const a = process.env.HOME;\nconst b = process.env;\n", {"process.env.HOME | NAME=HOME"}},
      {"rust path call", Language::Rust, "rule: {pattern: 'env::var($NAME)'}",
       "fn f() { env::var(\"A\"); std::env::var(\"B\"); }\n", {"env::var(\"A\") | NAME=\"A\""}},
      {"rust method with turbofish", Language::Rust, "rule: {pattern: '$R.emit::<$T>($E, $P)'}",
       "fn f() { app.emit::<u8>(\"e\", 1); app.emit(\"e\", 1); }\n", {"app.emit::<u8>(\"e\", 1) | E=\"e\" | P=1 | R=app | T=u8"}},
      {"rust macro", Language::Rust, "rule: {pattern: 'env!($NAME)'}", "fn f() { env!(\"V\"); other!(\"W\"); }\n",
       {"env!(\"V\") | NAME=\"V\""}},
      {"clojure list", Language::Clojure, "rule: {pattern: '(System/getenv $NAME)'}",
       "(defn a [] (System/getenv \"X\"))\n(defn b [k] (System/getenv k))\n",
       {"(System/getenv \"X\") | NAME=\"X\"", "(System/getenv k) | NAME=k"}},
      {"constraints narrow a capture", Language::Clojure,
       "rule: {pattern: '(System/getenv $NAME)'}\nconstraints: {NAME: {kind: str_lit}}",
       "(System/getenv \"X\")\n(System/getenv k)\n", {"(System/getenv \"X\") | NAME=\"X\""}},
      {"has a direct child", Language::Rust, "rule: {kind: struct_item, has: {kind: field_declaration_list}}",
       "struct A { x: u8 }\nstruct B;\n", {"struct A { x: u8 }"}},
      {"has with field", Language::Rust, "rule: {kind: function_item, has: {field: name, regex: '^t'}}",
       "fn top() {}\nfn other() { let t = 1; }\n", {"fn top() {}"}},
      {"has stops at neighbours unless told", Language::Rust, "rule: {kind: function_item, has: {kind: integer_literal}}",
       "fn a() { 1; }\n", {}},
      {"has to the end", Language::Rust, "rule: {kind: function_item, has: {kind: integer_literal, stopBy: end}}",
       "fn a() { 1; }\nfn b() {}\n", {"fn a() { 1; }"}},
      {"inside a parent", Language::Rust, "rule: {kind: identifier, inside: {kind: let_declaration}}",
       "fn a() { let x = y; }\n", {"x", "y"}},
      {"inside with field", Language::Rust, "rule: {kind: identifier, inside: {kind: let_declaration, field: pattern}}",
       "fn a() { let x = y; }\n", {"x"}},
      {"follows an attribute past others", Language::Rust,
       "rule:\n  kind: function_item\n  follows:\n    kind: attribute_item\n    regex: '^#\\[test'\n    stopBy:\n      not: {kind: attribute_item}\n",
       "#[test]\n#[ignore]\nfn a() {}\nfn b() {}\n#[test]\nstruct S;\nfn c() {}\n", {"fn a() {}"}},
      {"precedes", Language::Rust, "rule: {kind: attribute_item, precedes: {kind: struct_item}}", "#[derive(Debug)]\nstruct S;\n#[test]\nfn f() {}\n",
       {"#[derive(Debug)]"}},
      {"not follows anything else", Language::TypeScript,
       "rule:\n  kind: comment\n  inside: {kind: program}\n  not:\n    follows:\n      stopBy: end\n      not: {kind: comment}\n",
       "// a\n// b\nlet x = 1;\n// c\n", {"// a", "// b"}},
      {"any and all", Language::Rust, "rule: {any: [{kind: const_item}, {kind: static_item}], all: [{regex: 'X'}]}",
       "const X: u8 = 1;\nstatic Y: u8 = 2;\nstatic X2: u8 = 3;\n", {"const X: u8 = 1;", "static X2: u8 = 3;"}},
      {"nthChild", Language::Rust, "rule: {kind: arguments, has: {nthChild: 1, pattern: $P}}", "fn f() { a(1, 2); b(); }\n",
       {"(1, 2) | P=1"}},
      {"nthChild formula odd", Language::TypeScript, "rule: {kind: number, nthChild: '2n+1', inside: {kind: arguments}}",
       "f(1, 2, 3, 4, 5);\n", {"1", "3", "5"}},
      {"nthChild formula from the end", Language::TypeScript,
       "rule: {kind: number, nthChild: {position: '-n+2', reverse: true}, inside: {kind: arguments}}", "f(1, 2, 3, 4);\n",
       {"3", "4"}},
      {"nthChild even among a kind", Language::TypeScript,
       "rule: {kind: number, nthChild: {position: even, ofRule: {kind: number}}, inside: {kind: arguments}}",
       "f(1, 'a', 2, 'b', 3, 4);\n", {"2", "4"}},
      {"pattern object selects inside its context", Language::TypeScript,
       "rule: {pattern: {context: 'class A { $F = $V }', selector: public_field_definition}}",
       "class B { x = 1; y() {} }\nlet z = 2;\n", {"x = 1 | F=x | V=1"}},
      {"utils through matches", Language::TypeScript,
       "utils: {returns: {has: {kind: return_statement, stopBy: end}}}\nrule: {kind: function_declaration, matches: returns}",
       "function A() { return 1; }\nfunction B() {}\n", {"function A() { return 1; }"}},
      {"utils in tsx", Language::Tsx,
       "utils: {jsx: {has: {kind: jsx_self_closing_element, stopBy: end}}}\nrule: {kind: function_declaration, matches: jsx}",
       "function A() { return <B />; }\nfunction C() { return 1; }\n", {"function A() { return <B />; }"}},
      {"block pattern", Language::TypeScript, "rule: {kind: statement_block, pattern: '{ return invoke($$$); }'}",
       "function a() { return invoke('x'); }\nfunction b() { log(); return invoke('y'); }\n", {"{ return invoke('x'); }"}},
  };
  // Whole lists are compared, so an extra match, a lost one or a changed order fails the row. The
  // check is not fatal, and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(run(c), c.matches) << c.what;
}

// Each refusal is compared as its full error chain, which names the path from the outer key to the
// cause. For the two utility rules that refer to each other, the path goes from `matches: a` into
// a, then b, and is refused on coming back to a.
TEST(IndexStructural, RefusedRulesSayWhy) {
  struct Bad {
    Language language;
    const char* core;
    // The entire text of the chain, prefixes included, so rewording any part of a message means
    // changing its row.
    const char* message;
  } cases[] = {
      {Language::Rust, "rule: {kind: no_such_kind}", "rule: `kind`: kind \"no_such_kind\" is not a node kind of rust"},
      {Language::Rust, "rule: {regex: '('}", "rule: `regex`: regex \"(\": missing ): ("},
      {Language::Rust, "rule: {wat: 1}", "rule: `wat`: unknown rule key"},
      {Language::Rust, "rule: {}", "rule: a rule needs at least one key"},
      {Language::Rust, "rule: {matches: nope}", "rule: `matches`: no utility rule named \"nope\""},
      {Language::Rust, "utils: {a: {matches: b}, b: {matches: a}}\nrule: {matches: a}",
       "rule: `matches`: utility rule \"a\": `matches`: utility rule \"b\": `matches`: utility rule \"a\" refers to itself"},
      {Language::Rust, "rule: {has: {field: nofield, kind: identifier}}", "rule: `has`: field \"nofield\" is not a field of rust"},
      {Language::Rust, "rule: {kind: identifier}\ntransform: {}", "unknown key `transform` in a rule core"},
      {Language::TypeScript, "rule: {pattern: 'invoke((('}", "rule: `pattern`: pattern \"invoke(((\" does not parse as typescript"},
      {Language::Rust, "rule: {nthChild: 0}", "rule: `nthChild`: a position is a whole number from 1"},
      {Language::Rust, "rule: {nthChild: '2x+1'}", "rule: `nthChild`: nthChild formula \"2x+1\" is not of the form An+B"},
      {Language::TypeScript, "rule: {pattern: {context: 'f(1)', selector: nope}}",
       "rule: `pattern`: selector \"nope\" is not a node kind of typescript"},
      {Language::TypeScript, "rule: {pattern: {context: 'f(1)', selector: class_declaration}}",
       "rule: `pattern`: pattern \"f(1)\" has no class_declaration to select"},
      {Language::TypeScript, "rule: {pattern: {selector: number}}", "rule: `pattern`: a pattern object needs its `context`"},
      {Language::TypeScript, "rule: {pattern: {context: 'f(1)', strictness: cst}}",
       "rule: `pattern`: a pattern object has a text `context` and a text `selector`, not `strictness`"},
  };
  for (const auto& c : cases) {
    auto core = pack::yaml::read_document(c.core);
    // The text must be readable YAML, so that the refusal below comes from the rule compiler and
    // not from the reader.
    ASSERT_TRUE(core.has_value());
    auto r = structural::Rule::compile(c.language, *core);
    // Fatal, because the next line reads the error, which exists only when compiling failed.
    ASSERT_FALSE(r.has_value()) << c.core;
    EXPECT_EQ(r.error().chain(), c.message) << c.core;
  }
}

// Each part gives the engine a rule or source built to be costly. The limit is the second argument
// of find_all, and `exhausted` tells a search that ran out of work from one that finished.
TEST(IndexStructural, HostileRulesStayWithinTheBound) {
  // Deep nesting is refused at compile time.
  std::string deep = "rule: ";
  // A hundred levels is well over the 64 that the compiler accepts. The same number of closing
  // braces follows, so the YAML itself stays well formed.
  for (int i = 0; i < 100; ++i) deep += "{not: ";
  deep += "{kind: identifier}";
  for (int i = 0; i < 100; ++i) deep += "}";
  auto core = pack::yaml::read_document(deep);
  ASSERT_TRUE(core.has_value());
  // Called directly and not through the helper above, which would abort on the refusal expected
  // here.
  auto r = structural::Rule::compile(Language::Rust, *core);
  ASSERT_FALSE(r.has_value());
  // Only part of the text is looked for, since nested keys can put their own prefixes in front of
  // it.
  EXPECT_NE(r.error().chain().find("rules nest deeper than 64"), std::string::npos);

  // A rule that walks the whole tree at every node, over a large file, hits the bound and says so.
  std::string big;
  // 3000 one-line functions under a single root. The last part of this test searches the same
  // source again.
  for (int i = 0; i < 3000; ++i) big += "fn f" + std::to_string(i) + "() { let a = b + c * d; }\n";
  // No identifier in the source contains zzz, so `has` never succeeds and cannot stop early. Every
  // node tries its ancestors up to the root, and at the root the search covers the whole file.
  auto everywhere = compile(Language::Rust, "rule: {inside: {stopBy: end, has: {stopBy: end, kind: identifier, regex: zzz}}}");
  auto out = everywhere.find_all(big, 200'000);
  EXPECT_TRUE(out.exhausted);

  // Multi metavariables against long argument lists cost no more than the bound.
  std::string args = "f(";
  // 2000 times x and then y make 2001 arguments. Splitting just the x's into three runs can be
  // done in 2002 * 2001 / 2 = 2,003,001 ways, far more than the limit of 100,000.
  for (int i = 0; i < 2000; ++i) args += "x, ";
  args += "y);\n";
  // The pattern ends in z but the call ends in y, so no split can succeed and a plain search would
  // try them all.
  auto multi = compile(Language::TypeScript, "rule: {pattern: 'f($$$A, $$$B, $$$C, z)'}");
  auto out2 = multi.find_all(args, 100'000);
  // Holds whether the search finishes or stops at its limit.
  EXPECT_TRUE(out2.matches.empty());

  // A regex that would backtrack exponentially elsewhere runs in linear time here.
  auto re = compile(Language::TypeScript, "rule: {kind: string, regex: '^(a+)+$'}");
  std::string s = "const s = \"" + std::string(5000, 'a') + "b\";\n";
  auto out3 = re.find_all(s);
  EXPECT_TRUE(out3.matches.empty());
  // Run with the default limit, so the empty result is a complete answer and not a search that
  // gave up.
  EXPECT_FALSE(out3.exhausted);

  // A pattern that is only a metavariable matches every named node, and is counted.
  auto any = compile(Language::Rust, "rule: {pattern: $X}");
  // Each of the 3000 functions holds several named nodes, so a limit of 1000 runs out long before
  // the end of the source.
  auto out4 = any.find_all(big, 1000);
  EXPECT_TRUE(out4.exhausted);
  // Matches found before the limit was reached are kept, so a caller must read `exhausted` to know
  // that the list is partial.
  EXPECT_GT(out4.matches.size(), 0u);
  // Every match uses up some of the work, so the limit also caps the length of the list.
  EXPECT_LE(out4.matches.size(), 1000u);
}

}  // namespace
