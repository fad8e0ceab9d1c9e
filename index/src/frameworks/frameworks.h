// Framework detection: the packages a revision's package.json and Cargo.lock files name, which of
// them are frameworks, how the packs in force cover their versions, and the series no pack covers.
// Pure functions of the texts and the packs; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pack/pack.h"
#include "semver/semver.h"

namespace calvorine_index::frameworks {

// One package that one manifest or lock file names.
struct Detected {
  pack::Ecosystem ecosystem = pack::Ecosystem::Cargo;
  std::string package;
  std::optional<semver::Version> version;
  std::string written;   // the version exactly as the file writes it
  std::string manifest;  // repository-relative path of the file
  bool operator==(const Detected&) const = default;
};
// Lexicographic over the five fields; an absent version before every present one.
bool operator<(const Detected& a, const Detected& b);

struct Covered {
  std::string pack;
  bool operator==(const Covered&) const = default;
};
struct NoPack {
  bool operator==(const NoPack&) const = default;
};
struct OtherVersions {
  std::vector<std::string> packs;
  bool operator==(const OtherVersions&) const = default;
};
struct VersionUnknown {
  std::vector<std::string> packs;
  bool operator==(const VersionUnknown&) const = default;
};
using Status = std::variant<Covered, NoPack, OtherVersions, VersionUnknown>;

struct FrameworkUse {
  Detected detected;
  Status status;
  bool operator==(const FrameworkUse&) const = default;
};

// A framework series in use that no pack covers.
struct Gap {
  std::string key, ecosystem, package, series, name, written, manifest;
  std::vector<std::string> packs;
  bool operator==(const Gap&) const = default;
  std::string json() const;
};

bool is_manifest(std::string_view path);
// The version a package.json requirement text names, by the loose reading of such texts.
std::optional<semver::Version> version_of_requirement(std::string_view written);
std::vector<Detected> from_package_json(const std::string& path, std::string_view text);
std::vector<Detected> from_cargo_lock(const std::string& path, std::string_view text);
std::vector<Detected> detect(const std::vector<std::pair<std::string, std::string>>& files);
std::vector<FrameworkUse> coverage(const std::vector<Detected>& detected, const pack::Analyzers& packs);
std::vector<Gap> gaps(const std::vector<FrameworkUse>& uses);
// The packs of `packs`, in order, that name no framework or cover a used version.
std::vector<const pack::Analyzer*> in_force(const std::vector<FrameworkUse>& uses, const pack::Analyzers& packs);

}  // namespace calvorine_index::frameworks
