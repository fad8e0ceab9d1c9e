// Appending several local events to one stream in one transaction, for events that belong together
// (a step that starts and finishes in one go). Same threading as the one-event append: the caller's
// thread, on a connection it owns and lends, never inside a transaction.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/actor.h"
#include "domain/event.h"
#include "domain/event_payload.h"
#include "store/events.h"

namespace calvorine_core::store::events {

struct BatchItem {
  domain::Actor actor;
  domain::EventPayload payload;
  std::int64_t timestamp = 0;
};

// Each item as append_event stores it (its own id, seq and stamp), all in one group of appends:
// every item stored, or none when any is refused or fails. The task's projection is written once,
// taking every item; the commit observer is told once. An empty batch stores nothing. Not inside
// an open group.
Result<std::vector<domain::Event>> append_batch(Connection& conn, std::string_view stream_id,
                                                const std::vector<BatchItem>& items);

}  // namespace calvorine_core::store::events
