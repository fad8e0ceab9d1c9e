/*
 * Copies one ledger event into a flat record, reading nothing but the event itself.
 */
#include "store/sync.h"

namespace calvorine_core::store::sync {

PushEvent event_to_push_event(const domain::Event& e) {
  PushEvent p;
  p.id = e.id;
  p.task_id = e.task_id;
  p.seq = e.seq;
  p.hlc_wall = e.hlc.wall;
  p.hlc_counter = e.hlc.counter;
  p.replica_id = e.replica_id;
  p.author_user_id = e.author_user_id;
  p.timestamp = e.timestamp;
  p.actor_kind = std::string(e.actor.kind_name());
  // The id is read only behind has_id(); otherwise actor_id stays none, not empty text.
  if (e.actor.has_id()) p.actor_id = e.actor.id();
  p.payload_type = std::string(e.payload.type_name());
  p.payload = to_value(e.payload);
  return p;
}

}  // namespace calvorine_core::store::sync
