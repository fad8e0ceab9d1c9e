/*
 * Builds wording from patterns and merge records, keeping no state between calls.
 */
#include "runner/texts.h"

namespace calvorine_machine::circuit::runner::texts {

std::string fill(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Inserted values are not scanned again. When values run out, the pair stays as written: "{}
    // and {}" with only "a" gives "a and {}"; surplus values are dropped.
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < values.size()) {
      out += values[next++];
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

std::string merge_summary(const std::vector<calvorine_core::domain::MergeRecord>& merges) {
  if (merges.empty()) return "Nothing needed merging.";
  std::string out = "Merged ";
  for (std::size_t i = 0; i < merges.size(); ++i) {
    const auto& m = merges[i];
    if (i > 0) out += ", ";
    out += m.repo + " into " + m.base.value_or("its base") + " (" + m.short_sha + ")";
  }
  return out + ".";
}

}  // namespace calvorine_machine::circuit::runner::texts
