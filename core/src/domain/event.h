// One ledger event: its identity, stream, place, clock stamp, replica, actor, time and payload.
// Plain value; made by the ledger's append path, then only read, copied and written anywhere.
//
// The room `core/src/domain` as a whole owns events, their payloads and records, the loose
// readings of a review finding's severity, kind and aspect (`domain/review_words.h`), the task
// read model, the initiative records with their JSON forms, queries and derived names (branch and
// workspace), the initiative and configuration folds and the Steward's wake-trigger sentences.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/actor.h"
#include "domain/event_payload.h"
#include "domain/hlc.h"

namespace calvorine_core::domain {

// The stream id of project-level events.
inline constexpr std::string_view kProjectStream = "__project__";

struct Event {
  std::string id;        // UUID v4 text
  std::string task_id;   // the task's id, or kProjectStream
  std::int64_t seq = 0;  // place in its stream, from 1
  Hlc hlc;
  std::string replica_id;
  Actor actor;
  std::int64_t timestamp = 0;  // milliseconds since the epoch
  EventPayload payload;
  std::optional<std::string> author_user_id;

  // A fresh id for events and every other record the system creates.
  static std::string new_id();

  bool operator==(const Event&) const = default;
};

// Replay order: (wall, counter, replica id bytes, event id bytes).
bool event_before(const Event& a, const Event& b);

// {"id":…,"taskId":…,"seq":…,"hlc":…,"replicaId":…,"actor":…,"timestamp":…,"payload":…,"authorUserId":…}
void write_json(std::string& out, const Event& e);
// A JSON array of events, in list order.
void write_json(std::string& out, std::span<const Event> events);

}  // namespace calvorine_core::domain
