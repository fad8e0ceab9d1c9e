// One file's extraction stops at its bound whatever the file holds: hostile sources made in the
// test give up in about the bound's time and come back marked as not parsed, in the cache too.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "code_map/tree.h"
#include "facade/index.h"
#include "facade/repo_graph.h"
#include "pack/pack.h"
#include "support.h"
#include "tags/tags.h"

namespace calvorine_index {
namespace {

using language::Language;
using testing::ScratchRepo;

tags::Extractor bounded_extractor(Language l, std::chrono::milliseconds budget) {
  auto packs = pack::Analyzers::builtin();
  for (const auto& p : packs.packs) {
    auto it = p.tags.find(l);
    if (it == p.tags.end()) continue;
    std::optional<std::string_view> imports;
    if (auto i = p.imports.find(l); i != p.imports.end()) imports = i->second;
    auto ex = tags::Extractor::create(l, it->second, imports);
    EXPECT_TRUE(ex);
    ex->set_budget(budget);
    return std::move(*ex);
  }
  ADD_FAILURE() << "no built-in tags for the language";
  std::abort();
}

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(65);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

TEST(ExtractionBound, HostileSourcesGiveUpAtTheBoundAsNotParsed) {
  const auto budget = std::chrono::milliseconds(300);
  struct Case {
    const char* what;
    Language language;
    std::string source;
  } cases[] = {
      {"3 MB of random bytes as Rust", Language::Rust, random_bytes(3'000'000)},
      {"2 million nested parentheses in TSX", Language::Tsx, std::string(2'000'000, '(') + std::string(2'000'000, ')')},
      {"2 million nested vectors in Clojure", Language::Clojure, std::string(2'000'000, '[') + std::string(2'000'000, ']')},
      {"3 million empty statements in TypeScript", Language::TypeScript, std::string(3'000'000, ';')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ex = bounded_extractor(c.language, budget);
    auto parser = ex.parser();
    const auto started = std::chrono::steady_clock::now();
    const tags::Extracted got = ex.extract(parser, c.source);
    const auto took = std::chrono::steady_clock::now() - started;
    // The bound plus what freeing a large tree costs under the sanitizers.
    EXPECT_LT(took, budget + std::chrono::seconds(3));
    EXPECT_TRUE(got.unparsed);
    EXPECT_TRUE(got.has_error);
    EXPECT_TRUE(got.symbols.empty());
    EXPECT_TRUE(got.imports.empty());
  }
  // An ordinary file within the bound is extracted as before: a bound of seconds, which a busy
  // machine's first parse can take more than 300 ms of.
  auto ex = bounded_extractor(Language::Rust, std::chrono::seconds(30));
  auto parser = ex.parser();
  const tags::Extracted fine = ex.extract(parser, "fn a() { b(); }\nfn b() {}\n");
  EXPECT_FALSE(fine.unparsed);
  EXPECT_FALSE(fine.has_error);
  EXPECT_FALSE(fine.symbols.empty());
}

TEST(ExtractionBound, TheGraphSaysWhichFileWasNotParsedAfterARestartToo) {
  ScratchRepo repo;
  repo.write("src/deep.tsx", "const x = " + std::string(2'000'000, '(') + "1" + std::string(2'000'000, ')') + ";\n");
  repo.write("src/ok.ts", "export function ok() { return 1; }\n");
  repo.commit();
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening == 0 ? "parsed now" : "from the cache");
    auto index = Index::open(repo.path());
    ASSERT_TRUE(index);
    const auto started = std::chrono::steady_clock::now();
    auto graph = index->graph("HEAD");
    ASSERT_TRUE(graph) << graph.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    bool said = false;
    for (const auto& p : graph->problems) said = said || p.starts_with("src/deep.tsx: not parsed: ");
    EXPECT_TRUE(said) << ::testing::PrintToString(graph->problems);
    EXPECT_FALSE(graph->graph.definitions_named("ok").empty());
  }
}

// Whether `node`, or a file below it, is `path` with a definition named `name` in its outline.
bool outlines(const code_map::MapNode& node, const std::string& path, const std::string& name) {
  if (node.path == path && node.outline) {
    for (const auto& entry : *node.outline) {
      if (entry.name == name) return true;
    }
  }
  for (const auto& child : node.children) {
    if (outlines(child, path, name)) return true;
  }
  return false;
}

// A file that is not text is left out before any parse, and a token flood is cut off by the
// parse's memory bound: neither holds up the code map of the files beside them, and the cache
// keeps them as not parsed so a later opening does not parse them again.
TEST(ExtractionBound, TheCodeMapAnswersTheOtherFilesBesideHostileOnes) {
  ScratchRepo repo;
  repo.write("src/noise.rs", random_bytes(3'000'000));
  repo.write("src/semis.rs", std::string(3'000'000, ';'));
  repo.write("src/nul.rs", std::string("fn hidden() {}\n") + std::string(1, '\0') + "fn more() {}\n");
  repo.write("src/lib.rs", "pub fn kept() {}\n");
  repo.commit();
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening == 0 ? "parsed now" : "from the cache");
    auto index = Index::open(repo.path());
    ASSERT_TRUE(index) << index.error().display();
    auto graph = code_map::code_map_graph(*index, "HEAD");
    ASSERT_TRUE(graph) << graph.error().display();
    for (const char* hostile : {"src/noise.rs", "src/semis.rs", "src/nul.rs"}) {
      bool said = false;
      for (const auto& p : graph->problems) said = said || p.starts_with(std::string(hostile) + ": not parsed: ");
      EXPECT_TRUE(said) << hostile << " " << ::testing::PrintToString(graph->problems);
    }
    auto tree = code_map::code_map_tree(*index, "HEAD");
    ASSERT_TRUE(tree) << tree.error().display();
    EXPECT_TRUE(outlines(tree->tree, "src/lib.rs", "kept")) << tree->json().substr(0, 2000);
    EXPECT_FALSE(outlines(tree->tree, "src/nul.rs", "hidden"));
  }
}

TEST(ExtractionBound, OnlyTextIsGivenToTheParser) {
  struct Case {
    const char* what;
    std::string source;
    bool text;
  } cases[] = {
      {"plain source", "fn a() {}\n", true},
      {"UTF-8 beyond ASCII", "// Grüße, 日本\nfn a() {}\n", true},
      {"one stray Latin-1 byte in a long comment", "// caf\xe9 " + std::string(200, 'x') + "\n", true},
      {"a NUL byte", std::string("fn a() {}\0 ", 11), false},
      {"random bytes", random_bytes(10'000), false},
      {"mostly bytes outside UTF-8", "fn a() {} // \xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tags::parseable_text(c.source), c.text) << c.what;
}

}  // namespace
}  // namespace calvorine_index
