// The line counts of several files at one revision from a single `git cat-file --batch` run, each
// blob counted as it streams past. Blocks until git exits; no shared state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calvorine_machine::git {

// One count per path, in order, as `line_count_at` gives it (none for a path that is no file at the
// revision). Paths a request line cannot carry, or a batch run that fails, are counted one run each.
std::vector<std::optional<std::uint64_t>> line_counts_at(const std::string& dir, const std::string& revision,
                                                         const std::vector<std::string>& paths);

}  // namespace calvorine_machine::git
