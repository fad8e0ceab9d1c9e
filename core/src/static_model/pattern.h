// A compiled Oniguruma pattern (Ruby syntax, UTF-8) as the tokenizer's splitting and replacing
// rules need it: every non-overlapping match, left to right. Immutable once compiled; searches
// from several threads take the pattern's own mutex.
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
  // Refuses a pattern Oniguruma does not compile, with its own wording of the fault.
  static std::expected<Pattern, std::string> compile(std::string_view pattern);
  // The byte ranges [begin, end) of every match; an empty match moves the search on by one
  // character so it always ends. `text` must be valid UTF-8.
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
