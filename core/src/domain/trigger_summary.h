// A trigger as a machine publishes it on its board, with its last fire.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace calvorine_core::domain {

struct LastFire {
  std::int64_t at = 0;
  std::string cause{};
  std::string status{};
  std::optional<std::string> reason{};
  std::optional<std::string> task_id{};
  std::optional<std::int64_t> task_number{};
  std::optional<std::string> task_title{};
  bool operator==(const LastFire&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(LastFire)

// A summary read without "target" has an empty target, and without "enabled" is enabled.
struct TriggerSummary {
  std::string id{};
  std::string name{};
  std::string source{};
  std::string target{};
  bool enabled = false;
  std::optional<std::int64_t> next_fire_at{};
  std::optional<LastFire> last_fire{};
  bool operator==(const TriggerSummary&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TriggerSummary)

}  // namespace calvorine_core::domain
