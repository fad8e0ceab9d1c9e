/*
 * Makes event ids, puts events in replay order and appends their JSON to the caller's string. The
 * writer for a list calls the one for a single event, which hands stamp, actor and payload to
 * their own writers.
 */
#include "domain/event.h"

#include <tuple>

#include "util/uuid.h"

namespace calvorine_core::domain {

std::string Event::new_id() { return util::new_uuid_v4(); }

// Later members count only when the earlier ones are equal: wall 5 with counter 9 comes before
// wall 6 with counter 0.
bool event_before(const Event& a, const Event& b) {
  // std::string compares bytes as unsigned characters, as the order asks.
  return std::tie(a.hlc.wall, a.hlc.counter, a.replica_id, a.id) <
         std::tie(b.hlc.wall, b.hlc.counter, b.replica_id, b.id);
}

void write_json(std::string& out, const Event& e) {
  out += "{\"id\":";
  json::write_string(out, e.id);
  out += ",\"taskId\":";
  json::write_string(out, e.task_id);
  out += ",\"seq\":";
  json::write_i64(out, e.seq);
  out += ",\"hlc\":";
  write_json(out, e.hlc);
  out += ",\"replicaId\":";
  json::write_string(out, e.replica_id);
  out += ",\"actor\":";
  write_json(out, e.actor);
  out += ",\"timestamp\":";
  json::write_i64(out, e.timestamp);
  out += ",\"payload\":";
  write_json(out, e.payload);
  out += ",\"authorUserId\":";
  json::write_json(out, e.author_user_id);
  out += '}';
}

void write_json(std::string& out, std::span<const Event> events) {
  out += '[';
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i) out += ',';
    write_json(out, events[i]);
  }
  out += ']';
}

}  // namespace calvorine_core::domain
