// Workspace member patterns as globs over repository-relative directories: "*", "?" and classes
// stay within one component, "**" as a whole component spans any number, braces give
// alternatives, "\" makes the next character literal. Plain values; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_index::modules {

// What the brace groups of one file's globs may write as they expand.
inline constexpr std::size_t kMaxGlobBytes = 16 * 1024 * 1024;

// The refusal of a pattern that does not compile, as against one past the budget.
inline constexpr std::string_view kGlobBroken = "does not compile";

class Glob {
 public:
  // A pattern that does not compile (an unclosed class or brace, a trailing "\", too many
  // alternatives) is refused with "does not compile"; one whose brace groups write more than
  // `budget` bytes while they expand, with a sentence saying so. The budget is shared by the globs
  // of one file, so that many small patterns cannot add up to what one large one may not hold.
  static std::expected<Glob, std::string> compile(std::string_view pattern, std::size_t& budget);
  // With a budget of its own.
  static std::expected<Glob, std::string> compile(std::string_view pattern);
  bool matches(std::string_view path) const;

 private:
  // Each alternative, cut into components.
  std::vector<std::vector<std::string>> alternatives_;
};

class GlobSet {
 public:
  void add(Glob g) { globs_.push_back(std::move(g)); }
  bool matches(std::string_view path) const;
  bool empty() const { return globs_.empty(); }

 private:
  std::vector<Glob> globs_;
};

}  // namespace calvorine_index::modules
