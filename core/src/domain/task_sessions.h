// A task's current agent session, its planning session and the progress an agent last reported,
// with their JSON forms. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace calvorine_core::domain {

// "waiting_for_permission", "ai_rebasing" and "standby" come from live agent state, never from
// events; "harness" holds a harness display name ("claude", "codex", "pi").
struct SessionInfo {
  std::string session_id{};
  std::string workspace{};
  bool running = false;
  bool waiting_for_permission = false;
  bool ai_rebasing = false;
  std::optional<std::string> harness{};
  std::string replica_id{};  // empty when not known
  std::optional<std::string> user_id{};
  bool standby = false;
  bool resume_lost = false;  // the last stop found no conversation to resume
  bool operator==(const SessionInfo&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SessionInfo)

struct PlanningInfo {
  std::string session_id{};
  std::string replica_id{};
  std::optional<std::string> user_id{};
  bool operator==(const PlanningInfo&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PlanningInfo)

enum class StageStatus : std::uint8_t { Done, Active, Pending };
CALVORINE_JSON_ENUM(StageStatus, "done", "active", "pending")

struct ProgressStage {
  std::string name{};
  StageStatus status = StageStatus::Pending;
  bool operator==(const ProgressStage&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProgressStage)

// As reported: nothing ties percent, stages and current together.
struct TaskProgress {
  std::optional<std::uint8_t> percent{};
  std::vector<ProgressStage> stages{};
  std::optional<std::string> current{};
  std::int64_t at = 0;  // ms since the Unix epoch

  // The number of stages whose status is done.
  std::size_t done_stages() const;
  // The first stage whose status is active; none when no stage is active.
  const ProgressStage* active_stage() const;

  bool operator==(const TaskProgress&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TaskProgress)

}  // namespace calvorine_core::domain
