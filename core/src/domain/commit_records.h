// Records of commits and merges: a pull request's polled state, one merged repository, and the
// task whose branch received a merge. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace calvorine_core::domain {

enum class PrState : std::uint8_t { Open, Merged, Closed };
CALVORINE_JSON_ENUM(PrState, "open", "merged", "closed")

struct MergeRecord {
  std::string repo{};
  std::string sha{};
  std::string short_sha{};
  bool fast_forward = false;
  std::optional<std::string> base{};
  std::optional<std::string> onto{};
  bool operator==(const MergeRecord&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MergeRecord)

struct MergeTarget {
  std::string task_id{};
  std::int64_t number = 0;
  std::string title{};
  std::string branch{};
  bool operator==(const MergeTarget&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MergeTarget)

}  // namespace calvorine_core::domain
