// What the ledger exchanges with the cloud sync: a position in its replay order and the record
// pushed for one event. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/event.h"
#include "json/value.h"

namespace calvorine_core::store::sync {

// A position in the ledger's replay order, as the sync engine keeps it between runs:
// (hlc wall, hlc counter, replica id, event id), compared in that order; the zero cursor (both
// integers 0, both texts empty) stands before the first event.
struct SyncCursor {
  std::int64_t hlc_wall = 0;
  std::int64_t hlc_counter = 0;
  std::string replica_id;
  std::string event_id;

  bool is_zero() const { return hlc_wall == 0 && hlc_counter == 0 && replica_id.empty() && event_id.empty(); }
  bool operator==(const SyncCursor&) const = default;
};

// The record the cloud sync pushes for one event: the event's fields flattened, the actor split
// into kind and id, and the payload as an in-memory value beside its tag.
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

}  // namespace calvorine_core::store::sync
