// Records of session and run events: the machine a cloud start asks for, how a tool call was
// decided, and the files and definitions of an activity trail. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace calvorine_core::domain {

struct StartMachine {
  std::string id{};
  std::string name{};
  bool operator==(const StartMachine&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StartMachine)

enum class ToolCallDecision : std::uint8_t { AutoAccepted, UserAccepted, Denied };
CALVORINE_JSON_ENUM(ToolCallDecision, "auto_accepted", "user_accepted", "denied")

// How a task's agent tool calls were decided. Counters stop at the u32 maximum: a task that
// somehow sees four billion calls keeps reporting "very many" rather than wrapping to zero.
struct ToolCallStats {
  std::uint32_t auto_accepted = 0;
  std::uint32_t user_accepted = 0;
  std::uint32_t denied = 0;
  // Adds one to the counter of `decision`, saturating.
  void record(ToolCallDecision decision);
  // Adds one to `counter` unless it is already at the maximum.
  static void saturating_increment(std::uint32_t& counter);
  bool operator==(const ToolCallStats&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ToolCallStats)

// Keys: name, named, read, edited ("named" before "read", unlike TrailFile).
struct TrailDef {
  std::string name{};
  std::optional<std::int64_t> named{};
  std::optional<std::int64_t> read{};
  std::optional<std::int64_t> edited{};
  bool operator==(const TrailDef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TrailDef)

// Keys: repo, path, read, named, edited, defs.
struct TrailFile {
  std::string repo{};
  std::string path{};
  std::optional<std::int64_t> read{};
  std::optional<std::int64_t> named{};
  std::optional<std::int64_t> edited{};
  std::vector<TrailDef> defs{};
  bool operator==(const TrailFile&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TrailFile)

}  // namespace calvorine_core::domain
