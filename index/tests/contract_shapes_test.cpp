// Contract shapes of a file: cutting, nesting, layout folding and the shapes of real Rust items
// through the built-in rust pack's contract query.
#include <gtest/gtest.h>

#include "contract/shapes.h"
#include "facade/index.h"
#include "support.h"

namespace calvorine_index::contract {
namespace {

using language::Language;

TEST(ContractShapes, NormalizeFoldsLayoutAndTrailingSeparators) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"a  b", "a b"},
      {"a ( b )", "a(b)"},
      {"x ||  y", "x|y"},
      {"fn  f( a: u32,\n b: u32, )", "fn f(a:u32,b:u32)"},
      {"type T =\n | A\n | B;", "type T=A|B"},
      {"struct S { a: u8, }", "struct S{a:u8}"},
      {"f(,a,,b)", "f(a,b)"},
      {"caf\u00e9 \u00e9t\u00e9", "caf\u00e9 \u00e9t\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

TEST(ContractShapes, OutermostAndRenderCutBodiesAndDrops) {
  EXPECT_EQ(outermost({{5, 9}, {0, 10}, {0, 10}, {12, 14}, {0, 3}}), (std::vector<Range>{{0, 10}, {12, 14}}));
  const std::string text = "fn f() {\n    body();\n}\n  #[attr]\nconst X: u8 = 1 + 2;";
  const auto brace = text.find('{');
  const auto attr = text.find("#[attr]");
  const auto value = text.find("1 + 2");
  std::vector<std::pair<Range, Cut>> cuts = {{{brace, text.find('}') + 1}, Cut::Body},
                                             {{attr, attr + 7}, Cut::Drop},
                                             {{value, value + 5}, Cut::Body}};
  EXPECT_EQ(render(text, 0, text.size(), cuts), "fn f() { \u2026 }\n\nconst X: u8 = \u2026;");
  // A cut equal to the whole range is not applied.
  EXPECT_EQ(render(text, brace, text.find('}') + 1, cuts), "{\n    body();\n}");
}

// Shapes from the built-in rust pack's contract query over a small file, with the symbols the
// index extracts from it.
struct RustShapes {
  testing::ScratchRepo repo;
  std::vector<Shape> shapes;
  explicit RustShapes(const std::string& text) {
    const std::filesystem::path pack = std::filesystem::path(CALVORINE_INDEX_FIXTURES) / "../../builtin-packs/rust";
    auto q = ContractQuery::create(Language::Rust, testing::read_file(pack / "contract.scm"));
    EXPECT_TRUE(q) << q.error().display();
    repo.write("lib.rs", text);
    repo.commit();
    auto index = Index::open(repo.path());
    EXPECT_TRUE(index);
    auto extracted = index->extract_source("lib.rs", text);
    EXPECT_TRUE(extracted);
    auto parser = tags::make_parser(Language::Rust);
    shapes = contract::shapes(text, extracted->symbols, capture(*q, parser, text));
  }
  const Shape* named(const std::string& n) const {
    for (const auto& s : shapes)
      if (s.name == n) return &s;
    return nullptr;
  }
};

TEST(ContractShapes, RustItemsShowTheirContractAndCompareByLayoutFreeTexts) {
  const std::string text =
      "/// Docs.\n"
      "pub struct Config {\n"
      "    pub name: String, // the name\n"
      "    secret: u8,\n"
      "}\n"
      "\n"
      "    pub fn run(a: u32,\n"
      "               b: u32) -> Result<(), String> {\n"
      "        helper(a, b)\n"
      "    }\n"
      "\n"
      "fn helper(a: u32, b: u32) {}\n";
  RustShapes t(text);
  ASSERT_EQ(t.shapes.size(), 2u);
  const Shape* config = t.named("Config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->visibility, Visibility::Public);
  EXPECT_EQ(config->text, "pub struct Config {\n    pub name: String,\n    secret: u8,\n}");
  // The private field is shown but not compared: no caller outside the module names it.
  EXPECT_EQ(config->signature, "pub struct Config{pub name:String}");
  ASSERT_EQ(config->members.size(), 1u);  // only the field with a visibility modifier
  EXPECT_EQ(config->members[0], (ShapeMember{"name", "field", "pub name:String", false}));
  EXPECT_EQ(config->skeleton, "pub struct Config{}");
  const Shape* run = t.named("run");
  ASSERT_TRUE(run);
  // The body is elided; the indentation of the first line is taken off the others.
  EXPECT_EQ(run->text, "pub fn run(a: u32,\n           b: u32) -> Result<(), String> { \u2026 }");
  EXPECT_EQ(run->signature, "pub fn run(a:u32,b:u32)->Result<(),String>{\u2026}");
  // Parameters are members; the return type is opaque, so nothing in it is listed.
  ASSERT_EQ(run->members.size(), 2u);
  EXPECT_EQ(run->members[1].name, "b");
  EXPECT_EQ(run->line, 7u);
  EXPECT_FALSE(t.named("helper"));

  // Reformatting and a trailing comma leave the comparison texts as they were.
  RustShapes again(
      "pub struct Config { pub name: String, secret: u8, }\n"
      "pub fn run(a: u32, b: u32,) -> Result<(), String> { other() }\n");
  ASSERT_TRUE(again.named("Config"));
  EXPECT_EQ(again.named("Config")->signature, config->signature);
  EXPECT_EQ(again.named("run")->signature, run->signature);
  EXPECT_EQ(again.named("run")->skeleton, run->skeleton);
  EXPECT_TRUE(RustShapes("fn private() {}\n").shapes.empty());
}

}  // namespace
}  // namespace calvorine_index::contract
