// Trigger definitions, their validation findings and fire records as the registry stores them, with
// their JSON forms. Plain values and pure functions; built, copied, written and read on any thread.
//
// The room `machine/src/trigger` as a whole owns trigger definitions and schedules (rules, cron,
// slots in their own time zone), fire values and wording, firing a trigger: the task it starts or
// makes and the run it begins, through the replica, and the scheduler: its loop and its pass over
// the stored triggers, read and re-armed through the `TickRegistry` the application implements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
  // A missing "actionName" reads as empty.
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

// What a fire starts, tagged by "kind".
struct TriggerTarget {
  // A new task made from a task template.
  struct MakeTask {
    std::string template_id;
    bool operator==(const MakeTask&) const = default;
  };
  // A standing task started again.
  struct StartTask {
    std::string task_id;
    bool operator==(const StartTask&) const = default;
  };
  std::variant<MakeTask, StartTask> v{};
  bool operator==(const TriggerTarget&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TriggerTarget::MakeTask)
CALVORINE_JSON_RECORD_CODEC(TriggerTarget::StartTask)
CALVORINE_JSON_CODEC(TriggerTarget)

// A stored trigger definition. Always written with all twelve keys ("circuitId" null when none);
// on reading only id, projectId, name, source and target are required.
struct Trigger {
  std::string id{};
  std::string project_id{};
  std::string name{};
  std::string description{};
  bool enabled = true;
  TriggerSource source{};
  TriggerTarget target{};
  std::optional<std::string> circuit_id{};
  json::StringMap arguments{};
  bool allow_overlap = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const Trigger&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Trigger)

// One finding of `validate`; a blocking one stops the trigger from being stored. Written without
// "field" when it has none.
struct Issue {
  std::string message{};
  bool blocking = false;
  std::optional<std::string> field{};
  bool operator==(const Issue&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Issue)

// The findings on a definition, in order; empty when there is nothing to say.
std::vector<Issue> validate(const Trigger& trigger);

// Why a trigger fired.
enum class FireCause : std::uint8_t { Schedule, Manual, Chat, Action, Companion };
CALVORINE_JSON_ENUM(FireCause, "schedule", "manual", "chat", "action", "companion")

// How a fire ended.
enum class FireStatus : std::uint8_t { Started, Skipped, Failed };
CALVORINE_JSON_ENUM(FireStatus, "started", "skipped", "failed")

// One firing of a trigger, started, skipped or failed. Written with all fifteen keys, absent values as
// null; triggerName and cause are required on reading like the first three and firedAt and status.
// The key order is the record's own (id, triggerId, projectId, triggerName, cause, firedAt, slot,
// slots, lateBy, status, reason, taskId, taskNumber, taskTitle, values), not the member order.
struct TriggerFire {
  std::string id{};
  std::string trigger_id{};
  std::string project_id{};
  std::int64_t fired_at = 0;
  FireStatus status = FireStatus::Started;
  std::optional<std::string> task_id{};
  std::string trigger_name{};
  FireCause cause = FireCause::Schedule;
  std::optional<std::int64_t> slot{};
  std::uint32_t slots = 0;
  std::optional<std::int64_t> late_by{};
  std::optional<std::string> reason{};  // set exactly when the status is not started
  std::optional<std::int64_t> task_number{};
  std::optional<std::string> task_title{};
  json::StringMap values{};
  bool operator==(const TriggerFire&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TriggerFire)

}  // namespace calvorine_machine::trigger
