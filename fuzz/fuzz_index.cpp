// Fuzzes the code index's readers of untrusted text: tag extraction of each language with the
// built-in queries, the package.json and Cargo.lock readers, version and requirement texts, test
// attributes and Rust test regions. The first byte picks the reader; the rest is its input. Every
// input must be read without a crash, the same way twice, with spans inside the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "frameworks/frameworks.h"
#include "pack/pack.h"
#include "semver/semver.h"
#include "tags/tags.h"
#include "tests_of/tests_of.h"

namespace {

using calvorine_index::language::Language;
namespace tags = calvorine_index::tags;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

const std::map<Language, tags::Extractor>& extractors() {
  static const auto m = [] {
    std::map<Language, tags::Extractor> out;
    for (const auto& p : calvorine_index::pack::Analyzers::builtin().packs) {
      for (const auto& [l, text] : p.tags) {
        std::optional<std::string_view> imp;
        if (auto it = p.imports.find(l); it != p.imports.end()) imp = it->second;
        auto ex = tags::Extractor::create(l, text, imp);
        check(ex.has_value(), "built-in queries compile");
        out.emplace(l, std::move(*ex));
      }
    }
    return out;
  }();
  return m;
}

void spans_inside(const tags::Span& s, std::size_t size) {
  check(s.start_byte <= s.end_byte && s.end_byte <= size, "span inside the input");
  check(s.start_line >= 1 && s.start_line <= s.end_line, "lines counted from 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: case 1: case 2: case 3: {
      const auto& ex = extractors().at(static_cast<Language>(data[0] % 4));
      auto parser = ex.parser();
      auto a = ex.extract(parser, text);
      auto b = ex.extract(parser, text);
      check(a == b, "extraction is a function of the bytes");
      for (const auto& s : a.symbols) {
        spans_inside(s.span, text.size());
        spans_inside(s.name_span, text.size());
        check(!s.name.empty() || s.name_span.start_byte == s.name_span.end_byte, "a name is its node's text");
      }
      for (const auto& i : a.imports) spans_inside(i.span, text.size());
      break;
    }
    case 4: {
      auto a = calvorine_index::frameworks::from_package_json("package.json", text);
      check(a == calvorine_index::frameworks::from_package_json("package.json", text), "package.json reads the same");
      break;
    }
    case 5: {
      auto a = calvorine_index::frameworks::from_cargo_lock("Cargo.lock", text);
      check(a == calvorine_index::frameworks::from_cargo_lock("Cargo.lock", text), "Cargo.lock reads the same");
      break;
    }
    case 6: {
      auto v = calvorine_index::frameworks::version_of_requirement(text);
      if (v) check(calvorine_index::semver::parse_version(v->text()) == v, "a version prints as itself");
      auto r = calvorine_index::semver::parse_requirement(text);
      if (r && v) (void)r->matches(*v);
      break;
    }
    case 7: {
      (void)calvorine_index::tests_of::is_test_attribute(text);
      for (const auto& [first, last] : calvorine_index::tests_of::rust_test_regions(text)) check(first <= last, "regions in order");
      break;
    }
  }
  return 0;
}
