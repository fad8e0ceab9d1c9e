/*
 * Pins down how test code is recognised in three ways: by a file's path, by the text of a Rust
 * attribute and by the line ranges of test items in a Rust source. Each test runs a table of plain
 * strings through one function, and its checks are not fatal, so one wrong row doesn't hide the
 * others.
 */
#include <gtest/gtest.h>

#include "tests_of/tests_of.h"

namespace calvorine_index {
namespace {

using tests_of::Region;

TEST(TestPaths, EachLanguagesConvention) {
  // The rule depends on the extension and on case. Rust files need a directory named exactly
  // `tests`, Clojure files a `test` directory or a `_test` ending, and TypeScript files a `.test`
  // or `.spec` before the extension, wherever they lie.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"pkg/x/tests/it.rs", true},       {"src/tests/mod.rs", true},       {"src/tests.rs", false},
      {"src/test/util.rs", false},       {"TESTS/x.rs", false},            {"test/app/core_test.clj", true},
      {"src/app/core_test.cljs", true},  {"test/app/util.clj", true},      {"src/app/test_util.clj", false},
      {"src/api.test.ts", true},         {"src/View.spec.tsx", true},      {"a/b.spec.ts", true},
      {"src/api.test.js", false},        {"src/__tests__/api.ts", false},  {"src/api.tests.ts", false},
      {"tests/it.ts", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(tests_of::is_test_path(path), want) << path;
}

TEST(TestAttributes, WhatMarksTheNextItem) {
  // `test` counts as a whole word, so `test_utils` and `rstest` don't match. The check is on the
  // text and does not evaluate the condition: `feature = "test"` counts, and each row containing
  // `not(` is false, even inside `any(...)`.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"#[test]", true},
      {"#[rt::test]", true},
      {"#[tokio::test(flavor = \"multi_thread\")]", true},
      {"#[rstest]", false},
      {"#[test_case(1)]", false},
      {"#[cfg_attr(test, derive(Debug))]", false},
      {"#[cfg(test)]", true},
      {"#[cfg(all(test, unix))]", true},
      {"#[cfg(not(test))]", false},
      {"#[cfg(any(test, not(windows)))]", false},
      {"#[cfg(test_utils)]", false},
      {"#[cfg(feature = \"test\")]", true},
      {"#[should_panic]", false},
      {"#[::test]", true},  // six characters ending in ::test
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(tests_of::is_test_attribute(text), want) << text;
}

TEST(TestRegions, ItemsCompiledOnlyForTests) {
  struct Case {
    std::string what, source;
    // First and last line of each item, both counted from one and inclusive. A region starts at
    // the item itself, below its attributes.
    std::vector<Region> want;
  };
  const std::vector<Case> cases = {
      {"a test module, whose functions give nothing more",
       "fn a() {}\n#[cfg(test)]\nmod tests {\n    #[test]\n    fn t() {}\n}\n", {{3, 6}}},
      {"attributes and a doc comment between the mark and the item",
       "#[test]\n#[should_panic]\n/// doc\nfn f() {}\n", {{4, 4}}},
      {"a use declaration clears the mark", "#[cfg(test)]\nuse super::*;\nfn f() {}\n", {}},
      {"an impl block is not a region", "#[cfg(test)]\nimpl Foo {\n}\n", {}},
      {"a test inside a plain inline module", "mod m {\n    #[test]\n    fn t() {}\n}\n", {{3, 3}}},
      {"an inner attribute marks nothing", "#![cfg(test)]\nfn f() {}\n", {}},
      {"a module declaration", "\n\n#[cfg(test)] mod tests;\n", {{3, 3}}},
      {"asynchronous runtime tests", "#[rt::test]\nasync fn t() {}\n#[rstest]\nfn r() {}\n", {{2, 2}}},
      {"nothing parses into nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tests_of::rust_test_regions(c.source), c.want) << c.what;
}

}  // namespace
}  // namespace calvorine_index
