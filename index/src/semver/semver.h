// Semantic versions (2.0.0) with their order, and requirements in Cargo's syntax.
// Plain values and pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_index::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers
  bool operator==(const Version&) const = default;
  std::string text() const;
};

// Strict: three numeric parts without leading zeros, optional -pre and +build.
std::optional<Version> parse_version(std::string_view text);
// Precedence by major, minor, patch and pre-release; then build metadata (absent first,
// identifier by identifier as for pre-release), so that the order is total.
std::strong_ordering compare(const Version& a, const Version& b);

struct Comparator {
  enum class Op : std::uint8_t { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard } op = Op::Caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor, patch;
  std::vector<std::string> pre;
};

struct Requirement {
  std::vector<Comparator> comparators;  // all must hold; none means any version
  bool matches(const Version& v) const;
};

// Comparators separated by commas, as in ">=0.6, <0.9"; a bare version means a caret requirement.
std::expected<Requirement, std::string> parse_requirement(std::string_view text);

}  // namespace calvorine_index::semver
