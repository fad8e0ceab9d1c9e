// The claim by which one replica (machine) holds a task, its JSON form and its wording in refusals.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace calvorine_core::domain {

struct TaskClaim {
  std::string replica_id;
  std::optional<std::string> replica_label{};
  std::optional<std::string> user_id{};
  std::int64_t claimed_at = 0;

  // The replica id begins with "cloud:" (exact bytes, case-sensitive).
  bool is_cloud() const;
  // Names the holder inside a sentence: "the cloud machine", "the cloud session on {label}",
  // the label of another replica as stored, or "another machine".
  std::string holder_phrase() const;

  bool operator==(const TaskClaim&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TaskClaim)

}  // namespace calvorine_core::domain
