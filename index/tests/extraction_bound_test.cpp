// One file's extraction stops at its bound whatever the file holds: hostile sources made in the
// test give up in about the bound's time and come back marked as not parsed, in the cache too.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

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

}  // namespace
}  // namespace calvorine_index
