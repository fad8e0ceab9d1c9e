// The records of an analyzer pack: its load error, manifest, fixture expectations and the three
// kinds of rule, read from generic YAML values with their exact refusal texts, and the canonical
// JSON of a rule that fingerprints hash. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "language/language.h"
#include "semver/semver.h"

namespace calvorine_index::pack {

using calvorine_core::json::Value;

// The error of loading one pack; `pack` is the name it is loaded under or its manifest's name.
struct PackError {
  enum class Kind : std::uint8_t { Io, Missing, NotUtf8, Parse, Invalid, Query } kind = Kind::Invalid;
  std::string pack;
  std::string path;     // Missing: the file; NotUtf8, Parse: the path
  std::string message;  // Io: the system's text; Parse, Invalid: the message; Query: the problem's text
  std::string display() const;
};

// Records sort cargo before npm.
enum class Ecosystem : std::uint8_t { Cargo, Npm };
std::string_view ecosystem_name(Ecosystem e);

struct Coverage {
  std::string package;  // as package.json or Cargo.lock writes it
  Ecosystem ecosystem = Ecosystem::Cargo;
  semver::Requirement versions;
};

struct Manifest {
  std::string name;
  std::optional<std::string> description;
  std::vector<language::Language> languages;  // as written, repetitions kept
  std::vector<Coverage> frameworks;
};

struct ExpectedFile {
  std::vector<std::string> definitions, references, imports;
  std::optional<std::vector<std::string>> contract;  // absent and empty differ
  bool operator==(const ExpectedFile&) const = default;
};

struct Expected {
  std::map<std::string, ExpectedFile> files;
  std::vector<Value> facets, edges, seams;
};

// Ordered as facet labels compare.
enum class Facet : std::uint8_t { Test, Generated, FrameworkGlue, Config, Domain, Unknown };
std::string_view facet_name(Facet f);
std::optional<Facet> facet_from_name(std::string_view text);

enum class RegionScope : std::uint8_t { Match, File };

struct ConstRule {
  Value rule;
  std::optional<Value> constraints;
};

struct EdgeEnd {
  language::Language language = language::Language::Rust;
  Value rule;
  std::string key;  // with its leading "$"
  std::optional<Value> constraints;
  std::optional<ConstRule> consts;
};

struct SeamOf {
  std::string kind, from, to;
};

struct FacetRule {
  std::string id;
  std::optional<language::Language> language;
  Facet facet = Facet::Unknown;
  std::optional<std::string> framework;
  std::optional<std::string> note;
  std::vector<std::string> files, ignores;
  RegionScope region = RegionScope::Match;
  std::optional<Value> rule, constraints, utils;
};

struct EdgeRule {
  std::string id;
  std::string edge;
  std::optional<std::string> note;
  EdgeEnd from, to;
  bool broadcast = false;
  std::optional<SeamOf> seam;
};

struct SeamRule {
  std::string id;
  std::string seam;
  std::optional<std::string> note;
  std::optional<EdgeEnd> from, to;
  std::string label, outside;
};

// One record from one YAML text of a pack file; failures are Parse with `pack` and `path`.
std::expected<Manifest, PackError> read_manifest(const std::string& pack, std::string_view text);
std::expected<Expected, PackError> read_expected(const std::string& pack, std::string_view text);

// One rule document into its record; failures are Parse with the conversion's message.
std::expected<FacetRule, PackError> facet_from_value(const std::string& pack, const std::string& path, Value doc);
std::expected<EdgeRule, PackError> edge_from_value(const std::string& pack, const std::string& path, Value doc);
std::expected<SeamRule, PackError> seam_from_value(const std::string& pack, const std::string& path, Value doc);

// Compact JSON, keys in the records' fixed order, generic values with keys in byte order.
std::string canonical_json(const FacetRule& r);
std::string canonical_json(const EdgeRule& r);
std::string canonical_json(const EdgeEnd& e);

// Text in quotes with escapes, as messages show it ("a\"b").
std::string quoted(std::string_view s);

}  // namespace calvorine_index::pack
