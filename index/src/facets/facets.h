// Facet rules of the packs in force compiled into one read-only set with its fingerprint, the
// labels they put on one file, the winning label of a line and the labels of a hunk's lines.
// A compiled FacetRules is immutable: `apply` runs on any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "language/language.h"
#include "modules/glob.h"
#include "pack/pack.h"
#include "structural/structural.h"

namespace calvorine_index::facets {

using pack::Facet;

// The rank that decides which label a line carries: generated beats test, test config, config
// framework glue, glue domain, domain unknown.
int precedence(Facet f);

struct FacetLabel {
  Facet facet = Facet::Unknown;
  std::optional<std::string> framework;
  // Facet in declaration order, then framework, absent first.
  auto operator<=>(const FacetLabel&) const = default;
  bool operator==(const FacetLabel&) const = default;
};

struct Region {
  bool file = true;  // the whole file; otherwise the lines below, both ends included, from 1
  std::uint64_t start_line = 0, end_line = 0;
  static Region whole() { return {}; }
  static Region lines(std::uint64_t a, std::uint64_t b) { return {false, a, b}; }
  bool covers(std::uint64_t line) const { return file || (start_line <= line && line <= end_line); }
  bool overlaps(std::uint64_t a, std::uint64_t b) const { return file || (start_line <= b && end_line >= a); }
  // The whole file before any lines; lines by start, then end.
  auto operator<=>(const Region&) const;
  bool operator==(const Region&) const = default;
};

struct Applied {
  FacetLabel label;
  Region region;
  std::string rule;
  std::string pack;
  bool operator==(const Applied&) const = default;
};

struct Compiled {
  std::string id;
  std::string pack;
  std::vector<structural::Rule> matchers;  // empty for a rule over paths alone
  std::optional<std::string> framework;
  Facet facet = Facet::Unknown;
  std::optional<modules::GlobSet> files, ignores;
  pack::RegionScope region = pack::RegionScope::Match;
  // Whether the rule looks at the path at all: its globs let it through.
  bool passes(std::string_view path) const;
};

struct FacetRuleError {
  std::string rule, pack, message;
  std::string display() const;  // "facet rule {rule} ({pack}): {message}"
};

class FacetRules {
 public:
  // Never fails: a rule that does not compile goes to errors() and enters neither rules nor the
  // fingerprint.
  static FacetRules compile(const std::vector<const pack::Analyzer*>& packs);
  const std::vector<Compiled>& rules() const { return rules_; }
  const std::vector<FacetRuleError>& errors() const { return errors_; }
  const std::string& fingerprint() const { return fingerprint_; }
  // Whether a rule that lets the path through could match its text.
  bool structural_for(std::string_view path) const;
  // The file's labels, sorted and without repeats; structural rules only see a given text.
  std::vector<Applied> apply(std::string_view path, std::optional<std::string_view> text) const;

 private:
  std::vector<Compiled> rules_;
  std::vector<FacetRuleError> errors_;
  std::string fingerprint_;
};

std::expected<Compiled, FacetRuleError> compile_rule(const std::string& pack, const pack::FacetRule& rule);

// The label of a 1-based line among a file's sorted labels; unknown when none covers it.
FacetLabel winning(std::uint64_t line, const std::vector<Applied>& applied);

// The lines of a text: split at line feeds, a carriage return before one dropped, nothing after a
// final line feed.
std::vector<std::string_view> split_lines(std::string_view text);
bool blank(std::string_view line);

// A range of lines of one file, both ends included, from 1.
struct Hunk {
  std::string path;
  std::uint64_t start = 0, end = 0;
  bool operator==(const Hunk&) const = default;
};

struct HunkFacets {
  Hunk hunk;
  std::vector<std::pair<FacetLabel, std::uint64_t>> lines;  // in label order
  std::vector<Applied> applied;                              // the file's entries touching the range
  std::optional<FacetLabel> label;                           // when every counted line agrees
};

HunkFacets label_hunk(const Hunk& hunk, const std::vector<Applied>& applied, std::optional<std::string_view> text);

struct FileFacets {
  std::string path;
  std::vector<Applied> applied;
};

// What the index labels without its cache: named files, or the files of line ranges.
struct FacetScope {
  std::vector<std::string> paths;  // when hunks is absent
  std::optional<std::vector<Hunk>> hunks;
  static FacetScope of_paths(std::vector<std::string> p) { return FacetScope{std::move(p), std::nullopt}; }
  static FacetScope of_hunks(std::vector<Hunk> h) { return FacetScope{{}, std::move(h)}; }
};

struct RevisionFacets {
  std::vector<FileFacets> files;
  std::vector<HunkFacets> hunks;
  std::vector<std::string> missing;
  std::vector<std::string> problems;
};

// JSON of the records as the caches and answers write them.
calvorine_core::json::Value label_json(const FacetLabel& l);
calvorine_core::json::Value applied_json(const Applied& a);
std::optional<FacetLabel> label_from(const calvorine_core::json::Value& v);
std::optional<Applied> applied_from(const calvorine_core::json::Value& v);

}  // namespace calvorine_index::facets
