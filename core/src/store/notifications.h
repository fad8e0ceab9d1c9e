// A notification as the cloud service keeps it for the signed-in user and as the account's
// notifications side store mirrors it. Plain value with its JSON codec; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace calvorine_core::store::notifications {

// The service's keys are camelCase; an absent optional field is left out when written.
struct Notification {
  std::string id;
  std::string project_id;  // the cloud project's id
  std::string actor_user_id;
  std::string kind;
  std::optional<std::string> task_id;
  std::optional<std::int64_t> task_number;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> cause_event_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> read_at;
  bool operator==(const Notification&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Notification)

}  // namespace calvorine_core::store::notifications
