// The contract query's capture convention, its compile problems, and the captures of a run.
#include <gtest/gtest.h>

#include "contract/contract_query.h"
#include "support.h"

namespace calvorine_index::contract {
namespace {

using language::Language;

TEST(ContractQuery, CaptureNamesFollowTheConvention) {
  struct Case {
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"_", true},           {"_aux.x", true},          {"member.name", true},       {"member.optional", true},
      {"member.body", true}, {"member.param", true},    {"member.", false},          {"contract", false},
      {"contract.body", true}, {"contract.drop", true}, {"contract.ignore", true},  {"contract.opaque", true},
      {"contract.public", true}, {"contract.crate.name", true}, {"contract.command", true},
      {"contract.private", false}, {"contract.public.nam", false}, {"contract.", false}, {"", false}, {"name", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_capture(c.name), c.allowed) << c.name;

  // Both captures break the convention, and the error names the first of them.
  auto refused = ContractQuery::create(Language::Rust, "(identifier) @contract.private (identifier) @bogus");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "contract.scm: capture @contract.private is not part of the convention (" +
                                           std::string(kContractConvention) + ")");
  // The syntax error sits on the third line, after an empty one, which shows that the reported
  // line counts from 1 and includes blank lines.
  auto broken = ContractQuery::create(Language::Rust, "(identifier) @_\n\n    (((");
  ASSERT_FALSE(broken);
  // compile() is tested before it is dereferenced, since other errors, such as a refused capture
  // name, are of a different sort.
  ASSERT_TRUE(broken.error().compile());
  EXPECT_EQ(broken.error().compile()->file, "contract.scm");
  EXPECT_EQ(broken.error().compile()->language, "rust");
  EXPECT_EQ(broken.error().compile()->line, 3u);
}

TEST(ContractQuery, TheBuiltInPacksQueriesCompileForTheirLanguages) {
  const std::filesystem::path packs = std::filesystem::path(CALVORINE_INDEX_FIXTURES) / "../../builtin-packs";
  const std::string rust = testing::read_file(packs / "rust/contract.scm");
  const std::string ts = testing::read_file(packs / "typescript/contract.scm");
  // An empty text must stop the test here, because compiling an empty query would say nothing
  // about the pack.
  ASSERT_FALSE(rust.empty());
  ASSERT_FALSE(ts.empty());
  auto r = ContractQuery::create(Language::Rust, rust);
  EXPECT_TRUE(r) << r.error().display();
  // One query file serves two grammars, so it may only use node types that exist in both.
  for (auto l : {Language::TypeScript, Language::Tsx}) {
    auto q = ContractQuery::create(l, ts);
    EXPECT_TRUE(q) << q.error().display();
  }
}

TEST(ContractQuery, ARunCollectsItemsNamesMembersAndRegions) {
  // Function a matches both of the first two patterns, b only the second because it has no
  // visibility modifier. The order of the patterns therefore matters: with the first two swapped,
  // a would be crate-visible.
  auto q = ContractQuery::create(Language::Rust,
                                 "(function_item (visibility_modifier) name: (identifier) @contract.public.name) @contract.public\n"
                                 "(function_item name: (identifier) @contract.crate.name) @contract.crate\n"
                                 "(function_item body: (block) @contract.body)\n"
                                 "(parameter pattern: (identifier) @member.name type: (_) @member.ty) @member.param\n"
                                 "(line_comment) @contract.drop\n");
  ASSERT_TRUE(q) << q.error().display();
  const std::string text = "pub fn a(x: u8) {}\n// note\nfn b() {}\n";
  auto parser = tags::make_parser(Language::Rust);
  Captures c = capture(*q, parser, text);
  // Byte ranges with an exclusive end. The first function takes 18 bytes, then come a newline at
  // 18, the comment from 19 to 26 and another newline, so b starts at 27 and ends at 36.
  const Range a{0, 18}, b{27, 36};
  ASSERT_EQ(c.items.size(), 2u);
  EXPECT_EQ(c.items.at(a), (std::pair<std::size_t, Visibility>{0, Visibility::Public}));  // the first pattern decides
  EXPECT_EQ(c.items.at(b), (std::pair<std::size_t, Visibility>{1, Visibility::Crate}));
  // Names are also collected by text, with the visibility their capture gave.
  EXPECT_EQ(c.names.at("b"), Visibility::Crate);
  ASSERT_EQ(c.members.size(), 1u);
  const auto& [range, member] = *c.members.begin();
  // Two member captures in one match (the parameter, then its type): the last one is the member,
  // with the match's name.
  EXPECT_EQ(text.substr(range.first, range.second - range.first), "u8");
  EXPECT_EQ(member.kind, "ty");
  ASSERT_TRUE(member.name);
  EXPECT_EQ(text.substr(member.name->first, member.name->second - member.name->first), "x");
  // Both functions have a body, and the body pattern doesn't look at visibility.
  EXPECT_EQ(c.bodies.size(), 2u);
  ASSERT_EQ(c.drops.size(), 1u);
  EXPECT_EQ(text.substr(c.drops[0].first, 7), "// note");
  // Running the query on an empty text is valid and collects nothing. The parser is reused after
  // an earlier run and must carry nothing over.
  EXPECT_EQ(capture(*q, parser, ""), Captures{});
}

}  // namespace
}  // namespace calvorine_index::contract
