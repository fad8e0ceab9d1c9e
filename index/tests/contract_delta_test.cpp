// The contract delta of known changes to a small Rust crate: added, removed, widened and changed
// items, the untouched callers of the changed ones, and the word and branch tests they use.
#include <gtest/gtest.h>

#include "contract/delta.h"
#include "support.h"

namespace calvorine_index::contract {
namespace {

using language::Language;

TEST(ContractDelta, WordsAndBranches) {
  // The match at offset 2, inside MyShapeKind, is passed over because letters touch it on both
  // sides. The search goes on and finds the whole word at 12.
  EXPECT_EQ(contains_word("MyShapeKind Shape", "Shape"), 12u);
  EXPECT_EQ(contains_word("x::Shape::A", "Shape"), 3u);
  // An underscore after the word and a non-ASCII letter before it both count as part of a longer
  // word, so neither place matches.
  EXPECT_EQ(contains_word("Shape_x \u00e9Shape", "Shape"), std::nullopt);
  EXPECT_EQ(contains_word("Shape", "Shape"), 0u);
  EXPECT_TRUE(branches_on("match s {\n  Shape::A => 1,\n}", "Shape", Language::Rust));
  // Naming a variant is not enough: without a match around it, the Rust text doesn't count as
  // branching.
  EXPECT_FALSE(branches_on("let s = Shape::A;", "Shape", Language::Rust));
  // In TypeScript a test of a kind or tag property is enough, even when the type's name is nowhere
  // in the text. The property name must be exact, so x.kinds below fails.
  EXPECT_TRUE(branches_on("if (x.kind === 'a') {}", "Anything", Language::TypeScript));
  EXPECT_TRUE(branches_on("switch (x.tag) { }", "T", Language::Tsx));
  EXPECT_FALSE(branches_on("x.kinds === 1", "T", Language::TypeScript));
  EXPECT_FALSE(branches_on("(case x :a 1)", "T", Language::Clojure));
}

// Runs the whole path on a scratch repository: two commits, an index opened on it, then the delta
// between the commit ids. Function area is the same in both, so it must not show up as an item.
TEST(ContractDelta, KnownChangesToACrate) {
  testing::ScratchRepo repo;
  repo.write("src/lib.rs",
             "pub enum Shape {\n    A,\n    B,\n}\n\n"
             "pub struct Config {\n    pub name: String,\n}\n\n"
             "pub fn area(s: Shape) -> u32 {\n    match s {\n        Shape::A => 1,\n        Shape::B => 2,\n    }\n}\n\n"
             "pub fn gone() {}\n");
  // This file is written once and never edited, so describe can only enter the delta as an
  // untouched user of Shape.
  repo.write("src/caller.rs",
             "use crate::Shape;\n\npub fn describe(s: Shape) -> u32 {\n    match s {\n        Shape::A => 1,\n"
             "        _ => 0,\n    }\n}\n");
  repo.write("README.md", "a\n");
  const std::string base = repo.commit();
  repo.write("src/lib.rs",
             "pub enum Shape {\n    A,\n    B,\n    C,\n}\n\n"
             "pub struct Config {\n}\n\n"
             "pub fn area(s: Shape) -> u32 {\n    match s {\n        Shape::A => 1,\n        Shape::B => 2,\n    }\n}\n\n"
             "pub fn added_fn() {}\n");
  repo.write("README.md", "b\n");
  const std::string head = repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto d = contract_delta(*index, base, head);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->base, base);
  std::vector<std::pair<std::string, ContractChange>> got;
  for (const auto& i : d->items) got.emplace_back(i.name, i.change);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, ContractChange>>{{"Shape", ContractChange::Widened},
                                                                      {"Config", ContractChange::Changed},
                                                                      // both on line 17: by name
                                                                      {"added_fn", ContractChange::Added},
                                                                      {"gone", ContractChange::Removed}}));
  const auto& shape = d->items[0];
  EXPECT_EQ(shape.path, "src/lib.rs");
  ASSERT_EQ(shape.members.size(), 1u);
  // An added member has no before text, and its after text is just the variant's name.
  EXPECT_EQ(shape.members[0], (ContractMember{"C", "variant", MemberChange::Added, false, std::nullopt, "C"}));
  // The caller in the untouched file, which branches on the variants, comes first.
  ASSERT_FALSE(shape.untouched.empty());
  const auto& first = shape.untouched[0];
  EXPECT_TRUE(first.branches);
  // The entry for describe is looked up by path and name, so the test doesn't depend on its exact
  // index in the list.
  bool describe = false;
  for (const auto& u : shape.untouched) {
    if (u.path == "src/caller.rs" && u.name == "describe") {
      describe = true;
      EXPECT_TRUE(u.branches);
      // Lines count from 1: the use line, an empty line, then describe.
      EXPECT_EQ(u.line, 3u);
      EXPECT_EQ(u.reach, UntouchedReach::Caller);
    }
  }
  EXPECT_TRUE(describe);
  const auto& config = d->items[1];
  ASSERT_EQ(config.members.size(), 1u);
  EXPECT_EQ(config.members[0].change, MemberChange::Removed);
  // An added item has no before text and a removed one no after text. Nothing in the crate calls
  // added_fn, so its untouched list is empty too.
  EXPECT_EQ(d->items[2].before, std::nullopt);
  EXPECT_TRUE(d->items[2].untouched.empty());
  EXPECT_EQ(d->items[3].after, std::nullopt);
  // The body is folded to an ellipsis in the contract text, even though gone has an empty one.
  EXPECT_EQ(d->items[3].before, "pub fn gone() { \u2026 }");
  const std::string json = to_json(*d);
  // Checks only the start of the JSON, which is enough to fix the order of the keys and that
  // oldPath is null for a file that kept its path.
  EXPECT_TRUE(json.starts_with("{\"base\":\"" + base + "\",\"head\":\"" + head + "\",\"items\":[{\"path\":\"src/lib.rs\","
                               "\"oldPath\":null,\"name\":\"Shape\",\"kind\":")) << json;

  // Only a file without a contract query changed: nothing, and no graph problems.
  repo.write("README.md", "c\n");
  const std::string third = repo.commit();
  // Uses the index opened before the third commit was made, so it must be able to resolve commits
  // that are newer than itself.
  auto none = contract_delta(*index, head, third);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty());
  EXPECT_TRUE(none->problems.empty());
}

}  // namespace
}  // namespace calvorine_index::contract
