/*
 * Turns the facet rules of packs into labels on files and lines, and serializes those labels.
 * FacetRules::compile builds globs and structural matchers once. FacetRules::apply then runs them
 * over one path and text and yields a sorted list of labelled regions. That list feeds winning,
 * which settles overlaps for a single line, and label_hunk, which counts a hunk's lines per
 * winning label. The JSON functions at the end write applied labels and read them back, refusing
 * malformed values instead of guessing.
 */
#include "facets/facets.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

#include "pack/records.h"
#include "rules/edge_rules.h"
#include "text/digest.h"

namespace calvorine_index::facets {

namespace json = calvorine_core::json;
using json::Value;
using language::Language;

// The smaller number wins where labels overlap: a line labelled both Domain (4) and Test (1)
// counts as Test.
int precedence(Facet f) {
  switch (f) {
    case Facet::Generated: return 0;
    case Facet::Test: return 1;
    case Facet::Config: return 2;
    case Facet::FrameworkGlue: return 3;
    case Facet::Domain: return 4;
    case Facet::Unknown: return 5;
  }
  return 5;
}

// Whole-file regions sort before line ranges and are equivalent to each other whatever their line
// fields hold. Ranges go by start and then end, so 3-5 comes before 3-9.
auto Region::operator<=>(const Region& o) const {
  if (file != o.file) return file ? std::strong_ordering::less : std::strong_ordering::greater;
  if (file) return std::strong_ordering::equal;
  if (auto c = start_line <=> o.start_line; c != 0) return c;
  return end_line <=> o.end_line;
}

std::string FacetRuleError::display() const { return "facet rule " + rule + " (" + pack + "): " + message; }

// An absent set restricts nothing. A path matched by both sets is refused, as ignores have the
// last word.
bool Compiled::passes(std::string_view path) const {
  if (files && !files->matches(path)) return false;
  if (ignores && ignores->matches(path)) return false;
  return true;
}

namespace {

std::expected<std::optional<modules::GlobSet>, std::string> glob_set(const std::vector<std::string>& globs) {
  // No globs gives no set at all, which passes() reads as no restriction.
  if (globs.empty()) return std::nullopt;
  modules::GlobSet set;
  for (const auto& g : globs) {
    auto compiled = modules::Glob::compile(g);
    if (!compiled) return std::unexpected("glob " + pack::quoted(g) + " " + compiled.error());
    set.add(std::move(*compiled));
  }
  return set;
}

// A node that ends with its line break does not claim the next line.
std::uint32_t end_row(TSNode n) {
  TSPoint s = ts_node_start_point(n), e = ts_node_end_point(n);
  // Tree-sitter end points are exclusive: a node from row 4 to row 6, column 0, ends on row 5. The
  // row comparison leaves an empty node at column 0 on its own row and keeps row 0 from wrapping
  // around.
  return (e.column == 0 && e.row > s.row) ? e.row - 1 : e.row;
}

bool lead_in_kind(const char* kind) {
  for (const char* k : {"comment", "line_comment", "block_comment", "attribute_item"}) {
    if (std::strcmp(kind, k) == 0) return true;
  }
  return false;
}

// The lines of a match with the comments and attributes directly above it.
Region lines_of(TSNode n) {
  TSNode parent = ts_node_parent(n);
  // Comments above an exported declaration are siblings of the export statement, not of the
  // declaration inside it, so the walk upwards has to start from the statement.
  if (!ts_node_is_null(parent) && std::strcmp(ts_node_type(parent), "export_statement") == 0) n = parent;
  std::uint32_t last = end_row(n);
  std::uint32_t first = ts_node_start_point(n).row;
  for (TSNode sib = ts_node_prev_sibling(n); !ts_node_is_null(sib); sib = ts_node_prev_sibling(sib)) {
    if (!lead_in_kind(ts_node_type(sib))) break;
    // A blank line breaks the attachment: with first at row 5, a comment ending on row 4 is taken
    // and one ending on row 3 is not.
    if (end_row(sib) + 1 < first) break;
    TSNode before = ts_node_prev_sibling(sib);
    // A comment that trails code on its own line belongs to that code.
    if (!ts_node_is_null(before) && end_row(before) == ts_node_start_point(sib).row) break;
    // Moving first up measures the next sibling against this one, so a stack of adjacent comments
    // and attributes is taken whole.
    first = ts_node_start_point(sib).row;
  }
  return Region::lines(std::uint64_t{first} + 1, std::uint64_t{last} + 1);
}

}  // namespace

// Compiles one matcher per language that ast_langs gives; the first matcher or glob that fails
// rejects the whole rule. A rule lacking either a language or a structural pattern ends up with no
// matchers, which apply() takes as a label by path alone.
std::expected<Compiled, FacetRuleError> compile_rule(const std::string& pack, const pack::FacetRule& rule) {
  Compiled out;
  out.id = rule.id;
  out.pack = pack;
  auto fail = [&](std::string message) { return std::unexpected(FacetRuleError{rule.id, pack, std::move(message)}); };
  if (rule.language && rule.rule) {
    json::Object core;
    core.emplace_back("rule", *rule.rule);
    core.emplace_back("constraints", rule.constraints ? *rule.constraints : Value());
    core.emplace_back("utils", rule.utils ? *rule.utils : Value());
    const Value doc = Value::object(std::move(core));
    for (Language l : rules::ast_langs(*rule.language)) {
      auto compiled = structural::Rule::compile(l, doc);
      if (!compiled) return fail(rules::error_chain(compiled.error()));
      out.matchers.push_back(std::move(*compiled));
    }
  }
  auto files = glob_set(rule.files);
  if (!files) return fail(files.error());
  auto ignores = glob_set(rule.ignores);
  if (!ignores) return fail(ignores.error());
  out.files = std::move(*files);
  out.ignores = std::move(*ignores);
  out.framework = rule.framework;
  out.facet = rule.facet;
  out.region = rule.region;
  return out;
}

// A rule that does not compile is recorded in errors_ and left out, while the others stay in use.
// The fingerprint covers the structural engine's version and the compiled rules in pack order, so
// reordering packs changes it as well.
FacetRules FacetRules::compile(const std::vector<const pack::Analyzer*>& packs) {
  FacetRules out;
  std::string hashed(structural::kVersion);
  for (const auto* p : packs) {
    for (const auto& r : p->facets) {
      auto c = compile_rule(p->name, r);
      if (!c) {
        out.errors_.push_back(std::move(c.error()));
        continue;
      }
      // The separators keep neighbouring fields apart; without them "ab" then "c" would hash like
      // "a" then "bc".
      hashed += '\0';
      hashed += p->name;
      hashed += '\0';
      hashed += pack::canonical_json(r);
      out.rules_.push_back(std::move(*c));
    }
  }
  out.fingerprint_ = text::short_digest(hashed);
  return out;
}

// True when apply() would need the file's text: some rule accepts the path and has a matcher for
// its language. Rules that label by path alone do not count.
bool FacetRules::structural_for(std::string_view path) const {
  auto lang = language::of_path(path);
  if (!lang) return false;
  return std::any_of(rules_.begin(), rules_.end(), [&](const Compiled& c) {
    return c.passes(path) && std::any_of(c.matchers.begin(), c.matchers.end(),
                                         [&](const structural::Rule& m) { return m.language() == *lang; });
  });
}

namespace {
// The pack is not compared, so labels that differ only in pack keep the order of their rules under
// the stable sort.
bool label_order(const Applied& a, const Applied& b) {
  if (a.region != b.region) return a.region < b.region;
  if (a.label != b.label) return a.label < b.label;
  return a.rule < b.rule;
}
}  // namespace

std::vector<Applied> FacetRules::apply(std::string_view path, std::optional<std::string_view> text) const {
  std::vector<Applied> out;
  const auto lang = language::of_path(path);
  std::optional<structural::Tree> tree;
  bool tried = false;
  for (const auto& c : rules_) {
    if (!c.passes(path)) continue;
    const FacetLabel label{c.facet, c.framework};
    if (c.matchers.empty()) {
      out.push_back(Applied{label, Region::whole(), c.id, c.pack});
      continue;
    }
    // Path rules were handled above and work without text; a structural rule adds nothing when the
    // text or the language is unknown.
    if (!text || !lang) continue;
    for (const auto& m : c.matchers) {
      if (m.language() != *lang) continue;
      // The file is parsed at most once, when the first matcher needs it. The flag also remembers
      // a failed parse, so later rules do not try again.
      if (!tried) {
        tried = true;
        tree = structural::Tree::parse(*lang, *text);
      }
      if (!tree) break;
      // Nested nodes often cover the same lines: one label per distinct range keeps a rule that
      // matches every node from filling memory before the sort removes the repeats.
      std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
      m.visit(*tree, *text, [&](const TSNode& n, const structural::Match&) {
        // One match is enough to label the whole file, so further nodes are not asked for.
        if (c.region == pack::RegionScope::File) {
          out.push_back(Applied{label, Region::whole(), c.id, c.pack});
          return false;
        }
        const Region r = lines_of(n);
        if (seen.emplace(r.start_line, r.end_line).second) out.push_back(Applied{label, r, c.id, c.pack});
        return true;
      });
    }
  }
  std::stable_sort(out.begin(), out.end(), label_order);
  // std::unique drops only neighbouring repeats, hence the sort before it.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

FacetLabel winning(std::uint64_t line, const std::vector<Applied>& applied) {
  const Applied* best = nullptr;
  for (const auto& a : applied) {
    if (!a.region.covers(line)) continue;
    if (!best) {
      best = &a;
      continue;
    }
    const int pa = precedence(a.label.facet), pb = precedence(best->label.facet);
    if (pa != pb) {
      if (pa < pb) best = &a;
      continue;
    }
    // Among equal ranks: no framework first, then the smallest name; the earlier on a full tie.
    if (a.label.framework < best->label.framework) best = &a;
  }
  return best ? best->label : FacetLabel{};
}

// The views point into text, which must outlive them. A final line break opens no extra line:
// "a\r\nb\n" gives "a" and "b", and empty text gives nothing.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(at, end - at);
    // A carriage return is dropped only as part of a line break; one at the very end of the text
    // stays in the line.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

bool blank(std::string_view line) {
  // An empty line is blank too. The cast matters because isspace is undefined for negative char
  // values.
  return std::all_of(line.begin(), line.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

HunkFacets label_hunk(const Hunk& hunk, const std::vector<Applied>& applied, std::optional<std::string_view> text) {
  HunkFacets out;
  out.hunk = hunk;
  // Lines count from 1 and the range keeps at least one line: 0-0 becomes 1-1, and 7-6 becomes
  // 7-7.
  const std::uint64_t first = hunk.start == 0 ? 1 : hunk.start;
  const std::uint64_t last = hunk.end < first ? first : hunk.end;
  for (const auto& a : applied) {
    if (a.region.overlaps(first, last)) out.applied.push_back(a);
  }
  std::map<FacetLabel, std::uint64_t> counts;
  std::uint64_t counted = 0;
  if (text) {
    const auto lines = split_lines(*text);
    const std::uint64_t to = std::min<std::uint64_t>(last, lines.size());
    for (std::uint64_t n = first; n <= to; ++n) {
      // Blank lines carry no weight while the range has any other line.
      if (blank(lines[n - 1])) continue;
      ++counts[winning(n, out.applied)];
      ++counted;
    }
  }
  if (counted == 0) {
    // A range of blank lines, or one past the text, still counts as the lines it spans; a
    // range of billions is counted by label rather than line by line.
    counts.clear();
    std::vector<std::uint64_t> cuts{first, last + 1};
    for (const auto& a : out.applied) {
      if (a.region.file) continue;
      if (a.region.start_line > first) cuts.push_back(a.region.start_line);
      if (a.region.end_line + 1 <= last) cuts.push_back(a.region.end_line + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // No region starts or ends inside a span, so the winner of its first line holds for all of it.
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) counts[winning(cuts[i], out.applied)] += cuts[i + 1] - cuts[i];
  }
  for (const auto& [label, n] : counts) out.lines.emplace_back(label, n);
  // The hunk gets a label of its own only when all its counted lines agree.
  if (out.lines.size() == 1) out.label = out.lines.front().first;
  return out;
}

Value label_json(const FacetLabel& l) {
  json::Object o;
  o.emplace_back("facet", Value(pack::facet_name(l.facet)));
  if (l.framework) o.emplace_back("framework", Value(*l.framework));
  return Value(std::move(o));
}

Value applied_json(const Applied& a) {
  json::Object region;
  if (a.region.file) {
    region.emplace_back("kind", Value("file"));
  } else {
    region.emplace_back("kind", Value("lines"));
    region.emplace_back("start_line", Value(a.region.start_line));
    region.emplace_back("end_line", Value(a.region.end_line));
  }
  json::Object o;
  o.emplace_back("label", label_json(a.label));
  o.emplace_back("region", Value(std::move(region)));
  o.emplace_back("rule", Value(a.rule));
  o.emplace_back("pack", Value(a.pack));
  return Value(std::move(o));
}

std::optional<FacetLabel> label_from(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  const Value* f = v.find("facet");
  if (!f || !f->is_string()) return std::nullopt;
  auto facet = pack::facet_from_name(f->as_string());
  if (!facet) return std::nullopt;
  FacetLabel out{*facet, std::nullopt};
  // A missing framework and a null one both read as none; any other value that is not a string
  // rejects the label.
  if (const Value* fw = v.find("framework"); fw && !fw->is_null()) {
    if (!fw->is_string()) return std::nullopt;
    out.framework = fw->as_string();
  }
  return out;
}

std::optional<Applied> applied_from(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  const Value* label = v.find("label");
  const Value* region = v.find("region");
  const Value* rule = v.find("rule");
  const Value* pack = v.find("pack");
  if (!label || !region || !rule || !pack || !rule->is_string() || !pack->is_string() || !region->is_object()) return std::nullopt;
  auto l = label_from(*label);
  if (!l) return std::nullopt;
  const Value* kind = region->find("kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  Region r;
  if (kind->as_string() == "lines") {
    const Value* a = region->find("start_line");
    const Value* b = region->find("end_line");
    // Both bounds must be present and held as unsigned integers, or the whole entry is refused.
    if (!a || !b || a->kind() != json::Kind::U64 || b->kind() != json::Kind::U64) return std::nullopt;
    r = Region::lines(a->as_u64(), b->as_u64());
  } else if (kind->as_string() != "file") {
    return std::nullopt;
  }
  return Applied{*l, r, rule->as_string(), pack->as_string()};
}

}  // namespace calvorine_index::facets
