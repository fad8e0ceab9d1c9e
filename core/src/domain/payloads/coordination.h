// Event payload kinds of start suggestions and requests, cloud starts, claims, session and plan-decision requests.
// Plain values; built by whoever records the change, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "domain/claims.h"
#include "domain/plan_records.h"
#include "domain/session_records.h"

namespace calvorine_core::domain::payload {

// `start_suggested`: suggestion `suggestionId` that work start on task `targetTaskId`, with the
// reason for it.
struct StartSuggested {
  static constexpr std::size_t kIndex = 33;
  std::string suggestion_id;
  std::string target_task_id;
  std::string reason;
  bool operator==(const StartSuggested&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(StartSuggested)

// `start_suggestion_resolved`: start suggestion `suggestionId` was accepted or declined.
struct StartSuggestionResolved {
  static constexpr std::size_t kIndex = 34;
  std::string suggestion_id;
  bool accepted = false;
  bool operator==(const StartSuggestionResolved&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(StartSuggestionResolved)

// `start_requested`: request `requestId` that a machine start work on the task, with the time it
// was made, the time it expires, and whether the work is to start in plan mode.
struct StartRequested {
  static constexpr std::size_t kIndex = 50;
  std::string request_id;
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  bool plan = false;
  bool operator==(const StartRequested&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(StartRequested)

// `start_request_canceled`: start request `requestId` was withdrawn.
struct StartRequestCanceled {
  static constexpr std::size_t kIndex = 51;
  std::string request_id;
  bool operator==(const StartRequestCanceled&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(StartRequestCanceled)

// `cloud_start_requested`: request `requestId` that work on the task start on a cloud machine,
// with the time it was made, the time it expires, the machine asked for when one is named, and
// whether the work is to start in plan mode.
struct CloudStartRequested {
  static constexpr std::size_t kIndex = 52;
  std::string request_id;
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  std::optional<StartMachine> machine;
  bool plan = false;
  bool operator==(const CloudStartRequested&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CloudStartRequested)

// `cloud_start_request_canceled`: cloud start request `requestId` was withdrawn.
struct CloudStartRequestCanceled {
  static constexpr std::size_t kIndex = 53;
  std::string request_id;
  bool operator==(const CloudStartRequestCanceled&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CloudStartRequestCanceled)

// `cloud_start_delivered`: cloud start request `requestId` was delivered;
struct CloudStartDelivered {
  static constexpr std::size_t kIndex = 54;
  std::string request_id;
  std::string sandbox_id;
  bool operator==(const CloudStartDelivered&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CloudStartDelivered)

// `cloud_start_failed`: cloud start request `requestId` failed, for the reason given.
struct CloudStartFailed {
  static constexpr std::size_t kIndex = 55;
  std::string request_id;
  std::string reason;
  bool operator==(const CloudStartFailed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CloudStartFailed)

// `task_claimed`: the replica that appends the event claims the task's work.
struct TaskClaimed {
  static constexpr std::size_t kIndex = 56;
  std::optional<std::string> replica_label;
  bool operator==(const TaskClaimed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TaskClaimed)

// `task_released`: the claim of replica `replicaId` on the task's work is released, with the
// reason.
struct TaskReleased {
  static constexpr std::size_t kIndex = 57;
  std::string replica_id;
  std::string reason;
  bool operator==(const TaskReleased&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TaskReleased)

// `session_requested`: request `requestId` that the task's agent session be paused or resumed,
// with the time it was made and the time it expires.
struct SessionRequested {
  static constexpr std::size_t kIndex = 58;
  std::string request_id;
  SessionRequestAction action{};
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  bool operator==(const SessionRequested&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SessionRequested)

// `session_request_canceled`: session request `requestId` was withdrawn.
struct SessionRequestCanceled {
  static constexpr std::size_t kIndex = 59;
  std::string request_id;
  bool operator==(const SessionRequestCanceled&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SessionRequestCanceled)

// `plan_decision_requested`: request `requestId` that a decision be carried out on plan revision
// `revisionId` (implement it, refine it with feedback, split it, leave plan mode, or ask a
// question), with the time it was made and the time it expires.
struct PlanDecisionRequested {
  static constexpr std::size_t kIndex = 60;
  std::string request_id;
  std::string revision_id;
  RequestedPlanDecision decision{};
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  bool operator==(const PlanDecisionRequested&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PlanDecisionRequested)

// `plan_decision_request_canceled`: plan decision request `requestId` was withdrawn.
struct PlanDecisionRequestCanceled {
  static constexpr std::size_t kIndex = 61;
  std::string request_id;
  bool operator==(const PlanDecisionRequestCanceled&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PlanDecisionRequestCanceled)

}  // namespace calvorine_core::domain::payload
