// The built-in language packs run over their own fixtures: each file's definitions, references
// (the Rust walker's included, as the index extracts them), imports and, where the expectations
// give one, its contract, rendered in the expectation notation, must equal its
// fixture/expected.yaml lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "contract/shapes.h"
#include "json/write.h"
#include "modules/glob.h"
#include "pack/pack.h"
#include "rules/edge_rules.h"
#include "rust_sema/rust_sema.h"
#include "structural/structural.h"
#include "tags/tags.h"

namespace {

using namespace calvorine_index;
using language::Language;

// Lays a list out as it would stand in expected.yaml, so the message of a failed test can be
// compared with that file line by line.
std::string yaml_list(const char* key, const std::vector<std::string>& items) {
  std::string out = std::string("    ") + key + ":\n";
  for (const auto& i : items) out += "      - \"" + i + "\"\n";
  return out;
}

// "visibility name (member, …)" of each contract item, the visibility as its capture word.
std::vector<std::string> fixture_contract(const pack::Analyzer& p, Language l, const std::string& text,
                                          const std::vector<tags::Symbol>& symbols) {
  // A pack without a contract query for this language yields an empty list, which equals an
  // expectation of no promises.
  auto q = p.contract.find(l);
  if (q == p.contract.end()) return {};
  auto query = contract::ContractQuery::create(l, q->second);
  EXPECT_TRUE(query.has_value()) << p.name;
  // The early return is needed because EXPECT carries on after a failure, and gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  if (!query) return {};
  auto parser = tags::make_parser(l);
  std::vector<std::string> out;
  for (const auto& s : contract::shapes(text, symbols, contract::capture(*query, parser, text))) {
    // The words are picked by the enumerator's integer value, so their order has to follow the
    // declaration of the visibility enum. Reordering that enum or adding to it means changing this
    // list.
    static constexpr const char* kWords[] = {"public", "crate", "exported", "command"};
    std::string e = std::string(kWords[static_cast<int>(s.visibility)]) + " " + s.name;
    // The first member opens the bracket and later ones add a comma, so a public `S` with members
    // a and b reads `public S (a, b)`. Without members no bracket is written.
    for (std::size_t i = 0; i < s.members.size(); ++i) e += (i == 0 ? " (" : ", ") + s.members[i].name;
    out.push_back(s.members.empty() ? e : e + ")");
  }
  return out;
}

TEST(IndexPackFixture, LanguagePacksYieldExactlyTheirExpectations) {
  for (const auto& p : pack::builtin_packs()) {
    // Packs without tag queries have nothing to extract; their rules are covered by the second
    // test below.
    if (p.tags.empty()) continue;
    EXPECT_FALSE(p.fixture.expected.files.empty()) << p.name;
    // Every source of the fixture in a language of the pack is expected, and nothing else.
    std::size_t sources = 0;
    for (const auto& [path, text] : p.fixture.sources) {
      auto l = language::of_path(path);
      // Fixture files in other languages, expected.yaml among them, are skipped and do not enter
      // the count.
      if (!l || !p.tags.contains(*l)) continue;
      ++sources;
      // The import query is optional: a language without one is extracted with no imports query at
      // all.
      std::optional<std::string_view> imports;
      if (auto it = p.imports.find(*l); it != p.imports.end()) imports = it->second;
      auto ex = tags::Extractor::create(*l, p.tags.at(*l), imports);
      ASSERT_TRUE(ex.has_value()) << p.name;
      // The walker has to be attached before `extract` runs, or the Rust references it adds would
      // be missing from the result.
      if (*l == Language::Rust) ex->set_semantic_pass(rust_sema::walk);
      auto parser = ex->parser();
      auto got = ex->extract(parser, text);
      EXPECT_FALSE(got.has_error) << p.name << "/" << path;
      std::vector<std::string> defs, refs, imps;
      for (const auto& s : got.symbols) {
        if (s.role == tags::Role::Definition) {
          std::string e = s.kind + " " + s.name;
          // Rust definitions carry their start line as well, so a fixture in Rust also fixes where
          // each one begins; the other languages are compared by kind and name.
          if (*l == Language::Rust) e += " @" + std::to_string(s.span.start_line);
          defs.push_back(e);
        } else {
          refs.push_back(s.kind + " " + (s.qualifier ? *s.qualifier + "/" : "") + s.name);
        }
      }
      for (const auto& i : got.imports) imps.push_back(i.name + " from " + i.source);
      auto want = p.fixture.expected.files.find(path);
      // An absent contract list is not checked; an empty one expects no promises.
      const auto promised = fixture_contract(p, *l, text, got.symbols);
      // The test against `end()` comes first and short-circuits, so a path with no expectation
      // fails without being dereferenced. Lists are compared in extraction order, so a change of
      // order fails too.
      const bool same = want != p.fixture.expected.files.end() && want->second.definitions == defs &&
                        want->second.references == refs && want->second.imports == imps &&
                        (!want->second.contract || *want->second.contract == promised);
      EXPECT_TRUE(same) << p.name << "/" << path << " yields:\n  " << path << ":\n"
                        << yaml_list("definitions", defs) << yaml_list("references", refs) << yaml_list("imports", imps)
                        << yaml_list("contract", promised);
    }
    // Catches the opposite gap: an expected path for which the fixture has no source would
    // otherwise go unnoticed, as the loop visits sources only.
    EXPECT_EQ(sources, p.fixture.expected.files.size()) << p.name;
  }
}

}  // namespace

// The rule packs run over their fixtures by a small runner kept here: facet labels (a match
// widened over the attributes and comments directly above it), rule edges and seams rendered
// in the expectation notation. The program itself labels and joins elsewhere.
namespace rulefix {

using namespace calvorine_index;
using language::Language;

// One extractor per language, gathered from all packs, to name the definition around a match.
// `emplace` keeps the first entry, so where two packs have tags for a language the earlier pack's
// are used. The Rust walker is not attached, because only definitions are looked at here.
struct Defs {
  std::map<Language, tags::Extractor> extractors;
  explicit Defs(const std::vector<pack::Analyzer>& packs) {
    for (const auto& p : packs) {
      for (const auto& [l, t] : p.tags) {
        std::optional<std::string_view> imp;
        if (auto it = p.imports.find(l); it != p.imports.end()) imp = it->second;
        auto ex = tags::Extractor::create(l, t, imp);
        if (ex) extractors.emplace(l, std::move(*ex));
      }
    }
  }
  // "path#name" of the innermost definition around the byte, or none.
  std::optional<std::string> around(const std::string& path, const std::string& text, std::size_t byte) const {
    auto l = language::of_path(path);
    if (!l || !extractors.contains(*l)) return std::nullopt;
    const auto& ex = extractors.at(*l);
    auto parser = ex.parser();
    auto got = ex.extract(parser, text);
    const tags::Symbol* best = nullptr;
    for (const auto& s : got.symbols) {
      // A span is half-open: its start byte belongs to it and its end byte does not.
      if (s.role != tags::Role::Definition || s.span.start_byte > byte || byte >= s.span.end_byte) continue;
      // The smallest enclosing span wins. For byte 50, a method at 40 to 60 beats its class at 0
      // to 100. Between spans of equal size the first one found stays.
      if (!best || s.span.end_byte - s.span.start_byte < best->span.end_byte - best->span.start_byte) best = &s;
    }
    if (!best) return std::nullopt;
    return path + "#" + best->name;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The `<=` lets the loop run once more at the very end, so text that ends in a newline yields a
  // last empty line and empty text yields one empty line. `a\nb` gives two lines and `a\nb\n`
  // three.
  while (at <= text.size()) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

bool attribute_or_comment(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // Judges a line by its opening characters without parsing. The bare `*` is there for the inner
  // lines of a block comment, and matches any other line that begins with one as well.
  return line.starts_with("#[") || line.starts_with("//") || line.starts_with("/*") || line.starts_with("*");
}

std::vector<std::string> facets(const pack::Analyzer& p) {
  // A set merges equal labels from several matches and returns them sorted, which is the order in
  // which `texts` puts the expectations.
  std::set<std::string> out;
  for (const auto& r : p.facets) {
    std::vector<modules::Glob> files, ignores;
    for (const auto& g : r.files) files.push_back(*modules::Glob::compile(g));
    for (const auto& g : r.ignores) ignores.push_back(*modules::Glob::compile(g));
    const std::string label = std::string(pack::facet_name(r.facet)) + (r.framework ? "/" + *r.framework : "");
    for (const auto& [path, text] : p.fixture.sources) {
      if (path == "expected.yaml") continue;
      // An empty `files` list admits every path. Ignores are applied afterwards, so they win over
      // a matching file glob.
      bool in = files.empty();
      for (const auto& g : files) in = in || g.matches(path);
      for (const auto& g : ignores) in = in && !g.matches(path);
      if (!in) continue;
      // A rule without a language looks at paths alone: passing the globs is the match, and the
      // label has no line range.
      if (!r.language) {
        out.insert(label + " " + path);
        continue;
      }
      auto l = language::of_path(path);
      // One language name in a rule can stand for several parsed languages, so the file's own
      // language is looked up in the list, and the rule is then compiled for that one.
      auto langs = rules::ast_langs(*r.language);
      if (!l || std::find(langs.begin(), langs.end(), *l) == langs.end()) continue;
      calvorine_core::json::Object core;
      core.emplace_back("constraints", r.constraints ? *r.constraints : pack::Value());
      core.emplace_back("rule", *r.rule);
      core.emplace_back("utils", r.utils ? *r.utils : pack::Value());
      auto compiled = structural::Rule::compile(*l, pack::Value::object(std::move(core)));
      EXPECT_TRUE(compiled.has_value()) << p.name << "/" << r.id << ": " << (compiled ? "" : compiled.error().chain());
      if (!compiled) continue;
      auto lines = lines_of(text);
      for (const auto& m : compiled->find_all(text).matches) {
        // A rule that labels the whole file needs one match, and further ones would repeat the
        // same label.
        if (r.region == pack::RegionScope::File) {
          out.insert(label + " " + path);
          break;
        }
        std::size_t first = m.node.start_line;
        while (first > 1 && attribute_or_comment(lines[first - 2])) --first;
        std::size_t last = m.node.end_line;
        out.insert(label + " " + path + ":" + std::to_string(first) + (last != first ? "-" + std::to_string(last) : ""));
      }
    }
  }
  return {out.begin(), out.end()};
}

// What one rule matched at each of its two ends. A key with an empty set is meaningful: the key
// was seen, but outside any known definition.
struct Found {
  std::map<std::string, std::set<std::string>> from, to;  // key -> symbols
};

// Each rule's matches by key, named keys resolved through the constants found by the same end.
std::vector<Found> joined(const rules::EdgeRules& compiled, const pack::Analyzer& p, const Defs& defs) {
  std::vector<Found> out(compiled.rules().size());
  // A match that uses a key, kept until all files have been read.
  struct Use {
    rules::EndMatch m;
    std::string path;
    std::optional<std::string> symbol;
  };
  std::vector<Use> uses;
  std::map<std::tuple<std::size_t, int, std::string>, std::vector<std::pair<std::string, std::string>>> consts;
  // Runs in two passes, because the constant that gives a named key its value may stand in a file
  // that comes after its use.
  for (const auto& [path, text] : p.fixture.sources) {
    auto l = language::of_path(path);
    if (!l) continue;
    for (auto& m : compiled.matches(*l, text)) {
      // Such a match declares a constant and is no use of a key, so it adds nothing to either
      // side.
      if (m.defines) {
        consts[{m.rule, static_cast<int>(m.end), m.key}].emplace_back(path, *m.defines);
        continue;
      }
      uses.push_back(Use{m, path, defs.around(path, text, m.start_byte)});
    }
  }
  for (const auto& u : uses) {
    std::string key = u.m.key;
    if (u.m.named) {
      // Constants are looked up under the same rule, the same end and the same name, and `resolve`
      // chooses among them knowing the path of the use. A name without a value drops the use.
      auto v = rules::resolve(u.path, consts[{u.m.rule, static_cast<int>(u.m.end), u.m.key}]);
      if (!v) continue;
      key = *v;
    }
    auto& side = u.m.end == rules::EndMatch::End::From ? out[u.m.rule].from : out[u.m.rule].to;
    // The entry is created even when no symbol follows, so a match outside any definition still
    // shows up as a seam with `(none)` on that side.
    auto& set = side[key];
    if (u.symbol) set.insert(*u.symbol);
  }
  return out;
}

// A null pointer means the key was not seen on this side and an empty set that no symbol was found
// there; both print as `(none)`.
std::string half(const std::set<std::string>* symbols, const std::string& none) {
  if (!symbols || symbols->empty()) return "(" + none + ")";
  std::string out;
  for (const auto& s : *symbols) out += (out.empty() ? "" : ", ") + s;
  return out;
}

void seams_and_edges(const pack::Analyzer& p, const Defs& defs, std::vector<std::string>& seams, std::vector<std::string>& edges) {
  std::vector<const pack::EdgeRule*> edge_rules;
  for (const auto& r : p.edges) edge_rules.push_back(&r);
  auto e = rules::EdgeRules::compile_each(edge_rules);
  EXPECT_TRUE(e.errors().empty()) << p.name << ": " << (e.errors().empty() ? "" : e.errors()[0].display());
  auto found = joined(e, p, defs);
  // `found[i]` is read together with `p.edges[i]`, so this relies on the compiled rules keeping
  // the pack's order with none left out.
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& r = p.edges[i];
    // The keys of both ends are joined, so a key that appears on one side only still gets its seam
    // line.
    std::set<std::string> keys;
    for (const auto& [k, _] : found[i].from) keys.insert(k);
    for (const auto& [k, _] : found[i].to) keys.insert(k);
    for (const auto& k : keys) {
      auto f = found[i].from.find(k);
      auto t = found[i].to.find(k);
      const auto* fs = f == found[i].from.end() ? nullptr : &f->second;
      const auto* ts = t == found[i].to.end() ? nullptr : &t->second;
      if (r.seam) seams.push_back(r.seam->kind + " | " + k + " | " + half(fs, "none") + " -> " + half(ts, "none"));
      // A seam may be one-sided, but an edge needs both ends. Every symbol on one side is then
      // paired with every symbol on the other: two sources and three targets give six edges.
      if (!fs || !ts) continue;
      for (const auto& a : *fs) {
        for (const auto& b : *ts) edges.push_back(r.edge + " " + a + " -> " + b);
      }
    }
  }
  std::vector<rules::EndsOf> ends;
  // Null marks an end that the seam rule does not have. The pointers lead into the pack, which has
  // to outlive the compilation.
  for (const auto& r : p.seams) ends.push_back(rules::EndsOf{r.id, r.from ? &*r.from : nullptr, r.to ? &*r.to : nullptr});
  auto s = rules::EdgeRules::compile_ends(ends);
  EXPECT_TRUE(s.errors().empty()) << p.name;
  auto sfound = joined(s, p, defs);
  std::map<std::string, std::pair<std::set<std::string>, std::string>> rows;  // "seam | key" -> symbols, outside
  for (std::size_t i = 0; i < sfound.size(); ++i) {
    const auto& r = p.seams[i];
    for (const auto* side : {&sfound[i].from, &sfound[i].to}) {
      for (const auto& [k, syms] : *side) {
        // The trailing F or T keeps the two directions apart while rules that share a seam and a
        // key merge their symbols into one row. The outside label is taken from the rule handled
        // last.
        auto& row = rows[r.seam + " | " + k + (side == &sfound[i].from ? " |F" : " |T")];
        row.first.insert(syms.begin(), syms.end());
        row.second = r.outside;
      }
    }
  }
  for (const auto& [head, row] : rows) {
    const bool from = head.ends_with("|F");
    // Cutting the last letter leaves `seam | key |`, so the bar of the marker becomes the
    // separator. A from row then reads `seam | key | a.rs#f -> (outside)`, and a to row has the
    // outside on the left.
    std::string h = head.substr(0, head.size() - 1);
    seams.push_back(from ? h + " " + half(&row.first, "none") + " -> (" + row.second + ")"
                         : h + " (" + row.second + ") -> " + half(&row.first, "none"));
  }
  // Rows were added in rule and key order, whereas the expectations are sorted, so both lists are
  // sorted before they are compared.
  std::sort(seams.begin(), seams.end());
  std::sort(edges.begin(), edges.end());
}

std::vector<std::string> texts(const std::vector<pack::Value>& list) {
  std::vector<std::string> out;
  // An expectation line that did not read as a string is turned into JSON text, so it takes part
  // in the comparison instead of being passed over.
  for (const auto& v : list) out.push_back(v.is_string() ? v.as_string() : calvorine_core::json::to_string(v));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(IndexPackFixture, RulePacksYieldExactlyTheirExpectations) {
  auto packs = pack::builtin_packs();
  // Built from all packs and not just the one under test, since a pack with rules may have no tag
  // queries of its own to name the symbols in its fixture.
  Defs defs(packs);
  for (const auto& p : packs) {
    if (p.facets.empty() && p.edges.empty() && p.seams.empty()) continue;
    EXPECT_EQ(facets(p), texts(p.fixture.expected.facets)) << p.name;
    std::vector<std::string> seams, edges;
    seams_and_edges(p, defs, seams, edges);
    EXPECT_EQ(seams, texts(p.fixture.expected.seams)) << p.name;
    EXPECT_EQ(edges, texts(p.fixture.expected.edges)) << p.name;
  }
}

}  // namespace rulefix
