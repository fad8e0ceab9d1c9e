// Workspace member patterns as globs over repository-relative directories: "*", "?" and classes
// stay within one component, "**" as a whole component spans any number, braces give
// alternatives, "\" makes the next character literal. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_index::modules {

class Glob {
 public:
  // None for a pattern that does not compile (an unclosed class or brace, a trailing "\").
  static std::optional<Glob> compile(std::string_view pattern);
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
