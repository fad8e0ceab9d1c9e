// How far one co-change mining run reads history; a plain value, any thread.
#pragma once

#include <cstddef>
#include <optional>

namespace calvorine_index::cochange {

struct CoChangeLimits {
  std::optional<std::size_t> max_commits;  // absent: the whole history
  std::size_t max_files = 30;              // a commit with more files is cached but not counted
};

}  // namespace calvorine_index::cochange
