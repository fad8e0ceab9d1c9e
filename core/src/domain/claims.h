// Cross-machine requests on a task (start, cloud start, pause or resume its session) and start
// suggestions. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/session_records.h"
#include "json/codec.h"

namespace calvorine_core::domain {

enum class SessionRequestAction : std::uint8_t { Pause, Resume };
CALVORINE_JSON_ENUM(SessionRequestAction, "pause", "resume")

// A suggestion that another task be started next; "accepted" is absent until resolved.
struct StartSuggestion {
  std::string id{};
  std::string target_task_id{};
  std::string reason{};
  std::int64_t created_at = 0;
  std::optional<bool> accepted{};
  bool operator==(const StartSuggestion&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StartSuggestion)

// The cross-machine requests below count only while not canceled, not honoured, and strictly
// before `expires_at`; expiry is decided against the caller's time, never stored.

// A request that some machine start work on the task.
struct StartRequest {
  std::string id{};
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  bool canceled = false;
  std::optional<std::string> requested_by{};
  std::optional<std::string> honored_run_id{};
  bool plan = false;  // start in plan mode
  bool operator==(const StartRequest&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StartRequest)

// A request that the task run in the cloud.
struct CloudStartRequest {
  std::string id{};
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  bool canceled = false;
  std::optional<std::string> requested_by{};
  std::optional<std::string> sandbox_id{};
  std::optional<std::string> failure{};
  std::optional<std::string> honored_run_id{};
  std::optional<StartMachine> machine{};
  bool plan = false;
  bool operator==(const CloudStartRequest&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CloudStartRequest)

// A request that the machine running the task's session pause or resume it.
struct SessionRequest {
  std::string id{};
  SessionRequestAction action = SessionRequestAction::Pause;
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  bool canceled = false;
  std::optional<std::int64_t> honored_at{};
  bool operator==(const SessionRequest&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SessionRequest)

}  // namespace calvorine_core::domain
