// The built-in language packs run over their own fixtures: each file's definitions, references
// and imports, rendered in the expectation notation, must equal its fixture/expected.yaml lists.
#include <gtest/gtest.h>

#include "pack/pack.h"
#include "tags/tags.h"

namespace {

using namespace calvorine_index;
using language::Language;

std::string yaml_list(const char* key, const std::vector<std::string>& items) {
  std::string out = std::string("    ") + key + ":\n";
  for (const auto& i : items) out += "      - \"" + i + "\"\n";
  return out;
}

TEST(IndexPackFixture, LanguagePacksYieldExactlyTheirExpectations) {
  for (const auto& p : pack::builtin_packs()) {
    if (p.tags.empty()) continue;
    EXPECT_FALSE(p.fixture.expected.files.empty()) << p.name;
    // Every source of the fixture in a language of the pack is expected, and nothing else.
    std::size_t sources = 0;
    for (const auto& [path, text] : p.fixture.sources) {
      auto l = language::of_path(path);
      if (!l || !p.tags.contains(*l)) continue;
      ++sources;
      std::optional<std::string_view> imports;
      if (auto it = p.imports.find(*l); it != p.imports.end()) imports = it->second;
      auto ex = tags::Extractor::create(*l, p.tags.at(*l), imports);
      ASSERT_TRUE(ex.has_value()) << p.name;
      auto parser = ex->parser();
      auto got = ex->extract(parser, text);
      EXPECT_FALSE(got.has_error) << p.name << "/" << path;
      std::vector<std::string> defs, refs, imps;
      for (const auto& s : got.symbols) {
        if (s.role == tags::Role::Definition) {
          std::string e = s.kind + " " + s.name;
          if (*l == Language::Rust) e += " @" + std::to_string(s.span.start_line);
          defs.push_back(e);
        } else {
          refs.push_back(s.kind + " " + (s.qualifier ? *s.qualifier + "/" : "") + s.name);
        }
      }
      for (const auto& i : got.imports) imps.push_back(i.name + " from " + i.source);
      auto want = p.fixture.expected.files.find(path);
      const bool same = want != p.fixture.expected.files.end() && want->second.definitions == defs &&
                        want->second.references == refs && want->second.imports == imps;
      EXPECT_TRUE(same) << p.name << "/" << path << " yields:\n  " << path << ":\n"
                        << yaml_list("definitions", defs) << yaml_list("references", refs) << yaml_list("imports", imps);
    }
    EXPECT_EQ(sources, p.fixture.expected.files.size()) << p.name;
  }
}

}  // namespace
