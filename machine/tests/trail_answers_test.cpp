// The trail's readers of multi-file patches and of the code-index tools' text answers.
#include <gtest/gtest.h>

#include <string>

#include "agent/trail.h"

namespace calvorine_machine::agent::trail {
namespace {

using calvorine_core::json::Value;

// Leaves repository and symbol empty, as a patch names only paths; equality with a parsed touch
// therefore also checks that neither was filled in.
Touch edited(std::string path, Lines lines) { return Touch{std::move(path), {}, {}, std::move(lines), Kind::Edited}; }
// A listing gives a single line number, so the range starts and ends on it.
Touch named(std::string path, std::optional<std::string> repo, std::optional<std::string> symbol, std::uint32_t line) {
  return Touch{std::move(path), std::move(repo), std::move(symbol), LineRange{line, line}, Kind::Named};
}

TEST(TrailPatch, FilesAndAddedLines) {
  // Each section covers one rule. Added lines become texts to look for, an empty one included if
  // another has content; with none, or only blanks, the place is Unknown. A new file is Whole, a
  // deleted one gives no touch, a move reports the new path, and "+late" after the end-of-file
  // mark is not counted.
  const std::string patch =
      "*** Begin Patch\n*** Update File: src/a.rs\n@@\n-old\n+let x = 1;\n+\n*** Update File: src/only_removes.rs\n-x\n"
      "*** Update File: blank.rs\n+   \n*** Add File: b.txt\n+hello\n*** Delete File: gone.rs\n"
      "*** Update File: old.rs\n*** Move to: c.rs\n+moved\n*** Update File: d.rs\n*** End of File\n+late\n*** End Patch";
  auto got = touches("apply_patch", Value::object({{"patch", Value(patch)}}), Value());
  EXPECT_EQ(got, (std::vector<Touch>{edited("src/a.rs", Texts{{"let x = 1;", ""}}), edited("src/only_removes.rs", Unknown{}),
                                     edited("blank.rs", Unknown{}), edited("b.txt", Whole{}),
                                     edited("c.rs", Texts{{"moved"}}), edited("d.rs", Unknown{})}));
  // Inside an object, a string without the "*** Begin Patch" line is not taken for a patch. As the
  // whole input, below, it is, and its carriage returns are dropped.
  EXPECT_TRUE(touches("apply_patch", Value::object({{"patch", Value("*** Update File: a.rs\n+x")}}), Value()).empty());
  EXPECT_EQ(touches("apply_patch", Value("*** Update File: a.rs\r\n+x\r\n"), Value()),
            (std::vector<Touch>{edited("a.rs", Texts{{"x"}})}));
  // The first member in name order that holds a patch is read.
  Value two = Value::object({{"b", Value("*** Begin Patch\n*** Add File: from_b\n")},
                             {"a", Value("*** Begin Patch\n*** Add File: from_a\n")}});
  EXPECT_EQ(apply_patch(two), (std::vector<Touch>{edited("from_a", Whole{})}));
}

TEST(TrailIndexAnswer, ListingsBecomeNamedTouches) {
  // A header such as "app at 1a2b3c4 —" sets the repository for the lines after it, so the orphan
  // line above it has none. A bare path sets the file for the numbered lines below, of which
  // removed ones are skipped. The line with two places yields only its first, and 99999999999
  // doesn't fit a 32-bit line number, so that line yields nothing.
  const std::string answer =
      "src/orphan.rs:3  fn early\n"
      "app at 1a2b3c4 — 12 of 40 definitions\n"
      "src/lib.rs\n"
      "  12 │ fn parse(input: &str)\n"
      "  +13 │ added\n"
      "  -14 │ removed\n"
      "src/lib.rs:20  fn parse  (3, 1)\n"
      "Indexer — src/lib.rs:40\n"
      "src/x.rs:7  fn 9lives\n"
      "src/y.rs:8  src/z.rs:9  fn both\n"
      "src/big.rs:99999999999  fn huge\n"
      "web at 12345 — not a header\n"
      "web at 1234567 no dash\n";
  auto got = touches("mcp__calvorine__find_symbol", Value(), Value::object({{"content", Value(answer)}}));
  EXPECT_EQ(got, (std::vector<Touch>{named("src/orphan.rs", std::nullopt, "early", 3), named("src/lib.rs", "app", std::nullopt, 12),
                                     named("src/lib.rs", "app", std::nullopt, 13), named("src/lib.rs", "app", "parse", 20),
                                     named("src/lib.rs", "app", "Indexer", 40), named("src/x.rs", "app", std::nullopt, 7),
                                     named("src/y.rs", "app", "both", 8)}));
  // The tool's own name decides whether an answer is read as a listing: grep gives nothing here,
  // while impact is read even from another server.
  EXPECT_TRUE(touches("mcp__calvorine__grep", Value(), Value(answer)).empty());
  EXPECT_EQ(touches("mcp__other__impact", Value(), Value("a at 1234567 — x\nb.rs:1  fn f")),
            (std::vector<Touch>{named("b.rs", "a", "f", 1)}));
}

TEST(TrailIndexAnswer, DefinitionNames) {
  std::vector<std::string_view> words = {"src/a.rs:1", "fn", "résumé"};
  // The index points at the word holding the place. The name is the last word after it, and
  // letters outside ASCII are allowed.
  EXPECT_EQ(listed_definition(words, 0), "résumé");
  words = {"src/a.rs:1", "fn", "(x)"};
  // A parenthesised last word is passed over, which leaves "fn" as the name.
  EXPECT_EQ(listed_definition(words, 0), "fn");
  words = {"$store", "—", "src/a.rs:1"};
  // With a dash before the place, the name is the word ahead of the dash.
  EXPECT_EQ(listed_definition(words, 2), "$store");
  words = {"src/a.rs:1", "[x]"};
  EXPECT_EQ(listed_definition(words, 0), std::nullopt);
  words = {"src/a.rs:1"};
  EXPECT_EQ(listed_definition(words, 0), std::nullopt);
}

}  // namespace
}  // namespace calvorine_machine::agent::trail
