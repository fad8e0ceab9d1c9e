// A compiled tokenizer pattern (the regular expressions of "tokenizer.json", through ICU, UTF-8) as
// the tokenizer's splitting and replacing rules need it: every non-overlapping match, left to right.
// Immutable once compiled; any thread may search, each search with a matcher of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorine_core::static_model {

class Pattern {
 public:
  // Refuses a pattern the regex engine does not compile, with its own wording of the fault.
  static std::expected<Pattern, std::string> compile(std::string_view pattern);
  // The byte ranges [begin, end) of every non-empty match; an empty match moves the search on by
  // one character so it always ends. `text` must be valid UTF-8.
  std::vector<std::pair<std::size_t, std::size_t>> matches(std::string_view text) const;

  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

 private:
  struct Impl;
  explicit Pattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace calvorine_core::static_model
