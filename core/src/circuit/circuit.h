// A stored workflow definition (circuit) as it travels in events and files.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace calvorine_core::circuit {

struct Circuit {
  std::string id{};
  std::string name{};
  std::string description{};
  std::optional<std::string> project_id{};  // always written, null when none
  // Steps, edges and the tree stay raw JSON until the definition model gives them their own types.
  std::vector<json::Value> steps{};
  std::vector<json::Value> edges{};
  std::optional<json::Value> tree{};
  std::uint32_t max_step_runs = 100;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const Circuit&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Circuit)

}  // namespace calvorine_core::circuit
