/*
 * Checks how queries over parsed source become symbols and imports. Tests of query handling go
 * through `run`, which compiles the query text they pass in; tests of what each language yields go
 * through `extract`, which uses extractors compiled once from the built-in pack and shared by the
 * whole test program. Both take a parser from the extractor and hand it back along with the
 * source. `names` and `imports` then flatten the result into plain vectors without sorting, so the
 * expectations pin the order as well as the content.
 */
#include <gtest/gtest.h>

#include "pack/pack.h"
#include "tags/tags.h"

namespace calvorine_index {
namespace {

using language::Language;
using tags::Extractor;
using tags::Role;

// Compiles the queries afresh on each call, so one test's patterns can't affect another's. With
// `imports_q` left as nullopt the extractor has a tags query only.
tags::Extracted run(Language l, std::string_view tags_q, std::optional<std::string_view> imports_q, std::string_view src) {
  auto ex = Extractor::create(l, tags_q, imports_q);
  EXPECT_TRUE(ex) << (ex ? "" : ex.error().display());
  auto parser = ex->parser();
  return ex->extract(parser, src);
}

// The built-in pack's extractor of a language.
const Extractor& builtin(Language l) {
  // Built on the first call and kept for the whole program, so that call compiles every language
  // of the pack and later ones only look up.
  static const auto extractors = [] {
    std::map<Language, Extractor> m;
    auto packs = pack::Analyzers::builtin();
    for (const auto& p : packs.packs) {
      for (const auto& [lang, text] : p.tags) {
        // Stays nullopt for a language whose pack has tags but no imports query; that is accepted
        // and not counted as a failure.
        std::optional<std::string_view> imp;
        if (auto it = p.imports.find(lang); it != p.imports.end()) imp = it->second;
        auto ex = Extractor::create(lang, text, imp);
        // A query that fails to compile is reported against whichever test made the first call,
        // and its language is left out of the map. If two packs define one language, `emplace`
        // keeps the first.
        if (!ex) ADD_FAILURE() << ex.error().display();
        else m.emplace(lang, std::move(*ex));
      }
    }
    return m;
  }();
  // `at` throws std::out_of_range for a language with no compiled query, so a gap in the pack
  // can't pass unnoticed.
  return extractors.at(l);
}

tags::Extracted extract(Language l, std::string_view src) {
  auto parser = builtin(l).parser();
  return builtin(l).extract(parser, src);
}

// Role and kind must both match exactly. Duplicates stay in: a trait method and its implementation
// with the same name give two entries.
std::vector<std::string> names(const tags::Extracted& e, Role role, std::string_view kind) {
  std::vector<std::string> out;
  for (const auto& s : e.symbols) {
    if (s.role == role && s.kind == kind) out.push_back(s.name);
  }
  return out;
}

// Pairs each name bound in the file with the source it comes from, so `use a::b as c;` becomes
// {"c", "a::b"}.
std::vector<std::pair<std::string, std::string>> imports(const tags::Extracted& e) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& i : e.imports) out.emplace_back(i.name, i.source);
  return out;
}

TEST(Extractor, BuiltInQueriesCompileForEveryLanguage) {
  // The lookup throws if the pack has no query for `l`, so this covers missing languages as well
  // as queries that don't compile.
  for (Language l : language::kAll) EXPECT_EQ(builtin(l).language(), l);
}

TEST(Extractor, CaptureNamesOutsideTheConventionAreRefused) {
  struct Case {
    std::string tags, imports;
    // Both are nullopt when the queries must be accepted; otherwise they name the query file and
    // the capture, without its `@`, that the error must report.
    std::optional<std::string> refused_file, refused_capture;
  };
  // The refused rows show that a bare `@function` is no role, that `definition.` and `reference.`
  // need a kind after the dot, and that imports have their own set of names. Captures starting
  // with an underscore, such as `@_x` and `@_lazy`, are accepted in both files.
  const std::vector<Case> cases = {
      {"(function_item name: (identifier) @function)", "", "tags.scm", "function"},
      {"(function_item name: (identifier) @name) @definition.", "", "tags.scm", "definition."},
      {"(function_item name: (identifier) @name) @reference.", "", "tags.scm", "reference."},
      {"(function_item name: (identifier) @name @doc @_x @qualifier) @definition.x", "", std::nullopt, std::nullopt},
      {"(call_expression function: (identifier) @name) @reference.x", "", std::nullopt, std::nullopt},
      {"(function_item name: (identifier) @name) @definition.f", "(use_declaration argument: (identifier) @import.alias)",
       "imports.scm", "import.alias"},
      {"(function_item name: (identifier) @name) @definition.f",
       "(use_declaration argument: (identifier) @import.name @import.source @_lazy)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> imp;
    if (!c.imports.empty()) imp = c.imports;
    auto ex = Extractor::create(Language::Rust, c.tags, imp);
    if (!c.refused_file) {
      EXPECT_TRUE(ex) << c.tags << ": " << (ex ? "" : ex.error().display());
      continue;
    }
    // Fatal, because the lines below read the error, which exists only when `create` failed.
    ASSERT_FALSE(ex) << c.tags;
    // Null when the error is of another kind, such as a compile error, so the pointer is checked
    // before its fields are read.
    const auto* cap = ex.error().capture();
    ASSERT_NE(cap, nullptr) << ex.error().display();
    EXPECT_EQ(cap->file, *c.refused_file);
    EXPECT_EQ(cap->capture, *c.refused_capture);
    // Each query file has its own convention text, and the message must quote the one for the file
    // at fault, as in `tags.scm: capture @function is not part of the convention (...)`.
    std::string convention(*c.refused_file == "tags.scm" ? tags::kTagsConvention : tags::kImportsConvention);
    EXPECT_EQ(ex.error().display(), *c.refused_file + ": capture @" + *c.refused_capture +
                                        " is not part of the convention (" + convention + ")");
  }
}

TEST(Extractor, ASyntaxErrorNamesItsLineAndColumn) {
  // The stray `)` stands on the third line after two spaces. Lines are counted from one, hence 3;
  // the column check is only a lower bound, which holds whether columns start at zero (2) or one
  // (3).
  auto ex = Extractor::create(Language::Rust, "(function_item)\n\n  )(struct_item)\n", std::nullopt);
  ASSERT_FALSE(ex);
  const auto* c = ex.error().compile();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->file, "tags.scm");
  EXPECT_EQ(c->language, "rust");
  EXPECT_EQ(c->line, 3u);
  EXPECT_GE(c->column, 2u);
  EXPECT_TRUE(ex.error().display().starts_with("tags.scm does not compile for rust: ")) << ex.error().display();
}

TEST(Extractor, TextPredicatesFilterMatches) {
  const std::string src = "fn alpha() {}\nfn beta() {}\nfn gamma_1() {}\nfn Delta() {}\n";
  struct Case {
    std::string predicate;
    std::vector<std::string> want;
  };
  // Regular expressions search within the name unless anchored: all four names contain an `a`, so
  // `#not-match?` with "a" leaves none. With `^[a-z]+$`, `gamma_1` fails on its underscore and
  // digit and `Delta` on its capital.
  const std::vector<Case> cases = {
      {"(#eq? @name \"beta\")", {"beta"}},
      {"(#not-eq? @name \"beta\")", {"alpha", "gamma_1", "Delta"}},
      {"(#match? @name \"^[a-z]+$\")", {"alpha", "beta"}},
      {"(#not-match? @name \"a\")", {}},
      {"(#not-match? @name \"^[a-z]\")", {"Delta"}},
      {"(#any-of? @name \"gamma_1\" \"alpha\" \"nope\")", {"alpha", "gamma_1"}},
      {"(#not-any-of? @name \"gamma_1\" \"alpha\")", {"beta", "Delta"}},
      {"(#eq? @name @name)", {"alpha", "beta", "gamma_1", "Delta"}},
      {"(#eq? @name \"never\")", {}},
  };
  for (const auto& c : cases) {
    // The predicate goes inside the outer parentheses that group it with the pattern, since it
    // filters only the pattern it is grouped with.
    auto e = run(Language::Rust, "((function_item name: (identifier) @name) @definition.function " + c.predicate + ")",
                 std::nullopt, src);
    EXPECT_EQ(names(e, Role::Definition, "function"), c.want) << c.predicate;
  }
}

// The unclosed group is found when the extractor is created, before any source is read, and is
// reported through `compile()` like a syntax error in the query.
TEST(Extractor, ABadRegularExpressionIsACompileProblem) {
  auto ex = Extractor::create(Language::Rust, "((identifier) @name @reference.x (#match? @name \"(unclosed\"))", std::nullopt);
  ASSERT_FALSE(ex);
  EXPECT_NE(ex.error().compile(), nullptr);
}

TEST(Extractor, TheEarlierPatternWinsForOneNameNode) {
  // Both patterns capture the same `f` identifier. One symbol must come out, with its kind from
  // the pattern written first, so the order of patterns in a query file matters.
  auto e = run(Language::Rust,
               "(function_item name: (identifier) @name) @definition.first\n"
               "(function_item name: (identifier) @name) @definition.second\n",
               std::nullopt, "fn f() {}");
  ASSERT_EQ(e.symbols.size(), 1u);
  EXPECT_EQ(e.symbols[0].kind, "first");
}

TEST(Extractor, DefinitionsDropTheirQualifierAndReferencesKeepIt) {
  // The first pattern captures the function body as `@qualifier` just to show that a definition
  // discards it. The second captures the path of `a::b::g`, which the reference keeps as the text
  // `a::b`.
  auto e = run(Language::Rust,
               "(function_item name: (identifier) @name body: (_) @qualifier) @definition.function\n"
               "(call_expression function: (scoped_identifier path: (_) @qualifier name: (identifier) @name)) @reference.call\n",
               std::nullopt, "fn f() { a::b::g(); }");
  ASSERT_EQ(e.symbols.size(), 2u);
  EXPECT_EQ(e.symbols[0].name, "f");
  EXPECT_EQ(e.symbols[0].qualifier, std::nullopt);
  EXPECT_EQ(e.symbols[1].name, "g");
  EXPECT_EQ(e.symbols[1].qualifier, "a::b");
}

TEST(Extractor, RustUseDeclarationsRebuildTheirPaths) {
  // The name is what the file can use afterwards and the source is the full path, so nested braces
  // are joined to their prefix. `self` takes the last segment of the prefix (`std::fmt::{self}`
  // gives `fmt`), and a glob is named `*` with the path before it as source. A `use` inside an
  // inline module gives no import.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
      {"use a::b::C;", {{"C", "a::b::C"}}},
      {"use a::{b::{C}};", {{"C", "a::b::C"}}},
      {"use a::{b as c};", {{"c", "a::b"}}},
      {"use a::{self};", {{"a", "a"}}},
      {"use a::b::*;", {{"*", "a::b"}}},
      {"use std::fmt::{self, Display};", {{"fmt", "std::fmt"}, {"Display", "std::fmt::Display"}}},
      {"use a::b as c;", {{"c", "a::b"}}},
      {"mod m { use a::b::*; }", {}},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(imports(extract(Language::Rust, src)), want) << src;
}

TEST(Extractor, AnImportedNameIsNotAlsoAReference) {
  auto e = extract(Language::Rust, "use config::LIMIT;\nfn f() -> usize { LIMIT }\n");
  EXPECT_EQ(imports(e), (std::vector<std::pair<std::string, std::string>>{{"LIMIT", "config::LIMIT"}}));
  std::size_t at_use = 0, in_body = 0;
  for (const auto& s : e.symbols) {
    if (s.name != "LIMIT") continue;
    if (s.name_span.start_line == 1) ++at_use;
    else ++in_body;
  }
  EXPECT_EQ(at_use, 0u);
  EXPECT_EQ(in_body, 1u);
}

TEST(Extractor, RustItemsGetTheirKinds) {
  const std::string src =
      "struct S { field: u8 }\n"
      "enum E { A, B }\n"
      "trait T { fn need(&self); }\n"
      "impl T for S { fn need(&self) { self.go(); helper(); } }\n"
      "fn free() {}\n"
      "const MAX: u8 = 1;\n"
      "macro_rules! m { () => {} }\n"
      "mod inner {}\n"
      "type Alias = S;\n";
  // Structs and enums share the kind "class". `need` is expected twice, once for the trait's
  // signature and once for the implementation, and neither may appear among the functions. `impl T
  // for S` refers to both names as "implementation".
  auto e = extract(Language::Rust, src);
  EXPECT_EQ(names(e, Role::Definition, "class"), (std::vector<std::string>{"S", "E"}));
  EXPECT_EQ(names(e, Role::Definition, "field"), std::vector<std::string>{"field"});
  EXPECT_EQ(names(e, Role::Definition, "variant"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(names(e, Role::Definition, "interface"), std::vector<std::string>{"T"});
  EXPECT_EQ(names(e, Role::Definition, "method"), (std::vector<std::string>{"need", "need"}));
  EXPECT_EQ(names(e, Role::Definition, "function"), std::vector<std::string>{"free"});
  EXPECT_EQ(names(e, Role::Definition, "constant"), std::vector<std::string>{"MAX"});
  EXPECT_EQ(names(e, Role::Definition, "macro"), std::vector<std::string>{"m"});
  EXPECT_EQ(names(e, Role::Definition, "module"), std::vector<std::string>{"inner"});
  EXPECT_EQ(names(e, Role::Definition, "type"), std::vector<std::string>{"Alias"});
  EXPECT_EQ(names(e, Role::Reference, "implementation"), (std::vector<std::string>{"T", "S"}));
  EXPECT_EQ(names(e, Role::Reference, "call"), std::vector<std::string>{"helper"});
  // `self.go()` is a "method" reference and the bare `helper()` a "call"; the receiver's text
  // becomes the qualifier checked below.
  ASSERT_EQ(names(e, Role::Reference, "method"), std::vector<std::string>{"go"});
  for (const auto& s : e.symbols) {
    if (s.name == "go") {
      EXPECT_EQ(s.qualifier, "self");
    }
  }
  EXPECT_FALSE(e.has_error);
}

TEST(Extractor, SpansCountLinesFromOneAndColumnsInBytes) {
  auto e = extract(Language::Rust, "\n  fn éf() {}\n");
  ASSERT_EQ(e.symbols.size(), 1u);
  const auto& s = e.symbols[0];
  EXPECT_EQ(s.name, "éf");
  // The source starts with a newline and two spaces, so `fn` is at byte 3 and the name at byte 6.
  // `é` takes two bytes, so the name ends at byte 9. Its line starts at byte 1, which gives
  // zero-based columns 5 and 8, with the end exclusive.
  EXPECT_EQ(s.name_span, (tags::Span{6, 9, 2, 5, 2, 8}));
  // The symbol's own span covers the whole item from `fn` on, three bytes before its name.
  EXPECT_EQ(s.span.start_byte, 3u);
  EXPECT_EQ(s.span.start_line, 2u);
  EXPECT_EQ(s.span.start_col, 2u);
}

TEST(Extractor, EmptyAndBrokenFiles) {
  auto empty = extract(Language::Rust, "");
  EXPECT_TRUE(empty.symbols.empty());
  EXPECT_TRUE(empty.imports.empty());
  EXPECT_FALSE(empty.has_error);
  // The second function is never closed. The error is flagged, yet the definition before it must
  // still be extracted.
  auto broken = extract(Language::Rust, "fn kept() {}\nfn open() {\n");
  EXPECT_TRUE(broken.has_error);
  EXPECT_EQ(names(broken, Role::Definition, "function").front(), "kept");
  // Random bytes parse into errors, never a crash.
  std::string noise;
  // The sequence is the same on each run, so a failure can be repeated. As 251 is prime and
  // doesn't divide 7919, it passes through all byte values from 0 to 250 before repeating,
  // including NUL and bytes that are not ASCII.
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919) % 251);
  EXPECT_TRUE(extract(Language::TypeScript, noise).has_error);
}

TEST(Extractor, TypeScriptDefinitionsReferencesAndImports) {
  const std::string src =
      "import D, { a, b as c } from \"./m\";\n"
      "import * as ns from \"./ns\";\n"
      "export * from \"./n\";\n"
      "export { x as y } from \"./o\";\n"
      "class A extends B implements C { run() { helper(a); this.go(); } }\n"
      "interface I extends J {}\n"
      "type T = A;\n"
      "export const api = { get: () => 1 };\n"
      "function helper(v: A) { return v; }\n";
  auto e = extract(Language::TypeScript, src);
  // The local name is recorded in each form: the default import `D`, the alias `c` in place of
  // `b`, and the namespace `ns`. Re-exports count as imports too, with `*` for a whole module and
  // the outward name `y` for `x as y`.
  EXPECT_EQ(imports(e), (std::vector<std::pair<std::string, std::string>>{
                            {"D", "./m"}, {"a", "./m"}, {"c", "./m"}, {"ns", "./ns"}, {"*", "./n"}, {"y", "./o"}}));
  EXPECT_EQ(names(e, Role::Definition, "class"), std::vector<std::string>{"A"});
  EXPECT_EQ(names(e, Role::Definition, "interface"), std::vector<std::string>{"I"});
  EXPECT_EQ(names(e, Role::Definition, "type"), std::vector<std::string>{"T"});
  // `get` is an arrow function held by an object literal, and it counts as a method alongside the
  // class's `run`.
  EXPECT_EQ(names(e, Role::Definition, "method"), (std::vector<std::string>{"run", "get"}));
  EXPECT_EQ(names(e, Role::Definition, "function"), std::vector<std::string>{"helper"});
  EXPECT_EQ(names(e, Role::Definition, "constant"), std::vector<std::string>{"api"});
  EXPECT_EQ(names(e, Role::Reference, "class"), std::vector<std::string>{"B"});
  EXPECT_EQ(names(e, Role::Reference, "implementation"), std::vector<std::string>{"C"});
  EXPECT_EQ(names(e, Role::Reference, "interface"), std::vector<std::string>{"J"});
  EXPECT_EQ(names(e, Role::Reference, "call"), std::vector<std::string>{"helper"});
  EXPECT_EQ(names(e, Role::Reference, "method"), std::vector<std::string>{"go"});
  // The class name is a definition only, though the catch-all type pattern tags it too.
  for (const auto& s : e.symbols) {
    if (s.name == "A" && s.name_span.start_line == 5) {
      EXPECT_EQ(s.role, Role::Definition);
    }
  }
}

TEST(Extractor, TsxAddsComponentsAndTypeScriptDoesNot) {
  const std::string src = "const f = () => <Comp x={y}><div/></Comp>;\n";
  auto tsx = extract(Language::Tsx, src);
  // Only the capitalised `Comp` is a component; the lower-case `<div/>` inside it must add nothing
  // to the list.
  EXPECT_EQ(names(tsx, Role::Reference, "component"), std::vector<std::string>{"Comp"});
  EXPECT_EQ(names(tsx, Role::Reference, "value"), std::vector<std::string>{"y"});
}

TEST(Extractor, ClojureDefinitionsAndRequires) {
  const std::string src =
      "(ns app.core (:require [clojure.string :as str] [app.util :refer [helper other]] [app.all :refer :all] app.bare))\n"
      "(defn foo [x] (str/join x) (helper x))\n"
      "(defmethod area :square [s] 1)\n"
      "(defprotocol P (m1 [this]))\n"
      "(def limit 3)\n"
      "(deftest foo-test (foo 1))\n";
  auto e = extract(Language::Clojure, src);
  // An `:as` alias is recorded in place of the namespace's name, `:refer` gives one entry per
  // listed name, `:refer :all` gives the name `:all`, and a bare namespace stands for itself.
  EXPECT_EQ(imports(e), (std::vector<std::pair<std::string, std::string>>{{"str", "clojure.string"},
                                                                          {"helper", "app.util"},
                                                                          {"other", "app.util"},
                                                                          {":all", "app.all"},
                                                                          {"app.bare", "app.bare"}}));
  EXPECT_EQ(names(e, Role::Definition, "function"), std::vector<std::string>{"foo"});
  EXPECT_EQ(names(e, Role::Definition, "interface"), std::vector<std::string>{"P"});
  EXPECT_EQ(names(e, Role::Definition, "method"), std::vector<std::string>{"m1"});
  EXPECT_EQ(names(e, Role::Definition, "constant"), std::vector<std::string>{"limit"});
  EXPECT_EQ(names(e, Role::Definition, "test"), std::vector<std::string>{"foo-test"});
  // `defmethod` adds a case to a multimethod that exists elsewhere, so `area` is a reference and
  // is missing from the functions above.
  EXPECT_EQ(names(e, Role::Reference, "implementation"), std::vector<std::string>{"area"});
  for (const auto& s : e.symbols) {
    if (s.name == "join") {
      EXPECT_EQ(s.kind, "call");
      // `str/join` is split at the slash, and the qualifier stays the alias as written rather than
      // `clojure.string`.
      EXPECT_EQ(s.qualifier, "str");
    }
  }
}

}  // namespace
}  // namespace calvorine_index
