// Whether one task waits for the user, and why: the follow-up of the project's statistics, decided
// from the folded task and two times of its history. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/task.h"
#include "json/codec.h"
#include "task_values/workflow.h"

namespace calvorine_core::store::inbox {

// Two times of the task's events, in ms since the Unix epoch; absent without such an event.
struct TaskHistory {
  std::optional<std::int64_t> last_state_change{};  // the latest state_changed, in clock order
  std::optional<std::int64_t> last_event{};         // the latest event of any kind
};

// Declaration order is the order of the follow-up list.
enum class FollowUpReason : std::uint8_t {
  NeedsAttention,
  RunParked,
  QuestionUnanswered,
  PlanAwaitsUser,
  ReviewWaiting,
  ChangesRequestedIdle,
  SessionStalled,
};
CALVORINE_JSON_ENUM(FollowUpReason, "needs_attention", "run_parked", "question_unanswered", "plan_awaits_user",
                    "review_waiting", "changes_requested_idle", "session_stalled")

// Every key always written; a reason without detail writes it as null.
struct FollowUp {
  std::string task_id{};
  std::int64_t number = 0;
  std::string title{};
  domain::TaskState state{};
  FollowUpReason reason{};
  std::optional<std::string> detail{};
  std::int64_t since = 0;  // waiting since, ms since the Unix epoch
  bool operator==(const FollowUp&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FollowUp)

// None when the task needs nothing of the user. A task on hold never does.
std::optional<FollowUp> classify(const domain::Task& task, const TaskHistory& history);

}  // namespace calvorine_core::store::inbox
