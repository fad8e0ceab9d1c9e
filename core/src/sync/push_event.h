// The record the cloud sync pushes for one event: the event's fields flattened, the actor split
// into kind and id, and the payload as an in-memory value beside its tag. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/event.h"
#include "json/value.h"

namespace calvorine_core::sync::engine {

struct PushEvent {
  std::string id;
  std::string task_id;
  std::int64_t seq = 0;
  std::int64_t hlc_wall = 0;
  std::uint32_t hlc_counter = 0;
  std::string replica_id;
  std::optional<std::string> author_user_id;
  std::int64_t timestamp = 0;
  std::string actor_kind;               // "user", "agent", "system", "tracker"
  std::optional<std::string> actor_id;  // none for "user" and "system"
  std::string payload_type;
  json::Value payload;  // keys in byte order

  bool operator==(const PushEvent&) const = default;
};

PushEvent event_to_push_event(const domain::Event& e);

}  // namespace calvorine_core::sync::engine
