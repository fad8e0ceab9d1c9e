// Trigger definitions and fire records as the registry stores them, with their JSON forms.
// Plain values; built, copied, written and read on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/codec.h"

namespace calvorine_machine::trigger {

namespace json = calvorine_core::json;

// Which finished runs of an action fire a trigger that waits for it.
enum class ActionOutcome : std::uint8_t { Success, Failure, Either };
CALVORINE_JSON_ENUM(ActionOutcome, "success", "failure", "either")

// What fires a trigger, tagged by "kind".
struct TriggerSource {
  // Only a person's request fires it.
  struct Manual {
    bool operator==(const Manual&) const = default;
  };
  // A schedule rule read in a named time zone.
  struct Schedule {
    std::string rule{};
    std::string time_zone{};
    bool operator==(const Schedule&) const = default;
  };
  // The end of a run of a project action.
  struct Action {
    std::string action_id{};
    std::string action_name{};
    ActionOutcome on = ActionOutcome::Success;
    bool operator==(const Action&) const = default;
  };
  std::variant<Manual, Schedule, Action> v{};
  bool operator==(const TriggerSource&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TriggerSource::Manual)
CALVORINE_JSON_RECORD_CODEC(TriggerSource::Schedule)
CALVORINE_JSON_RECORD_CODEC(TriggerSource::Action)
CALVORINE_JSON_CODEC(TriggerSource)

// A stored trigger definition. A missing "enabled" reads as true and missing times as 0.
struct Trigger {
  std::string id{};
  std::string project_id{};
  std::string name{};
  bool enabled = true;
  TriggerSource source{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const Trigger&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Trigger)

// How a fire ended.
enum class FireStatus : std::uint8_t { Started, Skipped, Failed };
CALVORINE_JSON_ENUM(FireStatus, "started", "skipped", "failed")

// One firing of a trigger; `task_id` is written as null when the fire reached no task.
struct TriggerFire {
  std::string id{};
  std::string trigger_id{};
  std::string project_id{};
  std::int64_t fired_at = 0;
  FireStatus status = FireStatus::Started;
  std::optional<std::string> task_id{};
  bool operator==(const TriggerFire&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TriggerFire)

}  // namespace calvorine_machine::trigger
