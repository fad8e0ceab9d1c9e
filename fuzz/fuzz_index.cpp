// Fuzzes the code index's readers of untrusted text: tag extraction of each language with the
// built-in queries (Rust's with its semantic walker), the package.json and Cargo.lock readers,
// version and requirement texts, test attributes and Rust test regions, the type-hint notation and
// the inference over a small world, a repository's analyzer pack (its rules file, manifest and
// expectations), and the structural rule engine with hostile rules over hostile sources. The first
// byte picks the reader; the rest is its input. Every
// input must be read without a crash, the same way twice, with spans inside the input.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "frameworks/frameworks.h"
#include "pack/pack.h"
#include "rust_infer/infer.h"
#include "rust_infer/notation.h"
#include "rust_sema/rust_sema.h"
#include "yaml_text/yaml.h"
#include "structural/structural.h"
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
        if (l == Language::Rust) ex->set_semantic_pass(calvorine_index::rust_sema::walk);
        // Well under the run's per-input timeout, so that a parse the grammar's error recovery
        // makes slow ends at the program's own bound; a reader that ignores its bound still hangs.
        ex->set_budget(std::chrono::milliseconds(1500));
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

namespace ri = calvorine_index::rust_infer;

// Two types, a trait, a method and a field, each named by its own name; enough for every branch
// of the inference to be reached by some hint.
class TinyWorld : public ri::World {
 public:
  ri::At at(ri::NodeId) override { return ri::At{{"crate"}, "lib.rs", 0}; }
  std::vector<ri::NodeId> blanket_methods(ri::NodeId t, std::string_view n) override {
    return t == 3 && n == "run" ? std::vector<ri::NodeId>{4} : std::vector<ri::NodeId>{};
  }
  std::vector<ri::NodeId> foreign_methods(std::string_view, std::string_view n) override {
    return n == "run" ? std::vector<ri::NodeId>{4} : std::vector<ri::NodeId>{};
  }
  std::optional<std::string> hint(ri::NodeId n) override {
    switch (n) {
      case 1: return "(A,$0)";
      case 2: return "Vec<B>";
      case 4: return "Option<A>";
      case 5: return "A";
      default: return std::nullopt;
    }
  }
  std::string kind(ri::NodeId n) override {
    static const char* kinds[] = {"", "class", "type", "interface", "method", "field", "variant", "constant", "module"};
    return n < 9 ? kinds[n] : "";
  }
  std::vector<ri::NodeId> members(ri::NodeId n, std::string_view name) override {
    if (n == 1 && name == "run") return {4};
    if (n == 1 && name == "f") return {5};
    return {};
  }
  std::optional<ri::NodeId> owner(ri::NodeId n) override {
    if (n == 4 || n == 5 || n == 6) return 1;
    return std::nullopt;
  }
  std::vector<ri::NodeId> traits_of(ri::NodeId n) override { return n == 1 ? std::vector<ri::NodeId>{3} : std::vector<ri::NodeId>{}; }
  bool is_method_name(std::string_view n) override { return n == "run"; }
  std::optional<ri::NodeId> lookup(const ri::At&, std::string_view, std::string_view path) override {
    static const char* names[] = {"", "A", "B", "T", "A::run", "f", "A::V", "C", "m"};
    for (ri::NodeId i = 1; i < 9; ++i) {
      if (path == names[i]) return i;
    }
    return std::nullopt;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0: case 1: case 2: case 3: {
      const auto& ex = extractors().at(static_cast<Language>(data[0] % 4));
      auto parser = ex.parser();
      auto a = ex.extract(parser, text);
      auto b = ex.extract(parser, text);
      // A reading cut at its time bound keeps nothing, and the other may have ended just in time.
      check(a == b || a.unparsed || b.unparsed, "extraction is a function of the bytes");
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
    case 8: {
      ri::Reader r(text);
      if (auto te = r.te()) {
        check(r.position() <= text.size(), "the reader stays inside the text");
        check(ri::parse_value(ri::print(*te)) == te, "a value expression prints as itself");
      }
      if (auto ty = ri::parse_type(text)) check(ri::parse_type(ri::print(*ty)) == ty, "a type expression prints as itself");
      break;
    }
    case 9: {
      TinyWorld world;
      ri::Infer infer(world);
      const ri::At at{{"crate"}, "lib.rs", 0};
      auto a = infer.eval_str(at, text);
      check(infer.eval_str(at, text) == a, "a hint evaluates the same twice");
      (void)infer.call(a, "run", std::nullopt);
      (void)infer.field_of(a, "0");
      (void)infer.field_of(a, "f");
      break;
    }
    case 10: {
      // The input as each of a pack's YAML files in turn: a refusal is a PackError, never a crash.
      namespace pack = calvorine_index::pack;
      const pack::Files base{{"analyzer.yaml", "name: fuzz\n"}, {"NOTES.md", "n\n"}, {"fixture/expected.yaml", "{}\n"}};
      for (const char* role : {"rules/r.yaml", "analyzer.yaml", "fixture/expected.yaml"}) {
        pack::Files files = base;
        files[role] = std::string(text);
        auto a = pack::Analyzer::from_files("fuzz", std::nullopt, files);
        auto b = pack::Analyzer::from_files("fuzz", std::nullopt, files);
        check(a.has_value() == b.has_value(), "a pack loads the same way twice");
        if (!a) check(a.error().display() == b.error().display(), "a pack is refused the same way twice");
      }
      break;
    }
    case 11: {
      // A rule core, a NUL, then a source; the language by the byte after the selector.
      namespace structural = calvorine_index::structural;
      if (text.empty()) break;
      const auto language = static_cast<Language>(static_cast<unsigned char>(text[0]) % 4);
      const std::string_view rest = text.substr(1);
      const auto cut = rest.find('\0');
      const std::string_view core_text = rest.substr(0, cut);
      const std::string_view source = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      auto core = calvorine_index::pack::yaml::read_document(core_text);
      if (!core) break;
      auto rule = structural::Rule::compile(language, *core);
      if (!rule) {
        check(!rule.error().chain().empty(), "a refusal says why");
        break;
      }
      auto out = rule->find_all(source, 50'000);
      check(out.matches.size() <= 50'000, "matches stay within the work bound");
      for (const auto& m : out.matches) {
        check(m.node.start_byte <= m.node.end_byte && m.node.end_byte <= source.size(), "a match lies inside the source");
        for (const auto& [name, v] : m.vars) check(v.end_byte <= source.size() && !name.empty(), "a capture lies inside the source");
      }
      break;
    }
  }
  return 0;
}
