/*
 * Rebuilds a project's trigger board by replaying its events, and appends new events to change it.
 * load_types selects events of the wanted kinds in replay order and hands them to fold, which does
 * all the interpreting: a later publication replaces a machine's earlier one, while the first
 * request with an id and its first valid answer stand. publish loads the board before writing to
 * see whether anything changed. answer_request writes without looking, leaving fold to decide
 * whether the answer counts.
 */
#include "trigger_board/board.h"

#include <algorithm>
#include <unordered_map>

#include "domain/actor.h"
#include "domain/payloads/project_level.h"
#include "store/events.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_core::trigger_board {

namespace payload = domain::payload;

// The pointers lead into this object's requests, so they hold only while it lives and that vector
// is not changed. A request whose expires_at equals now has already expired.
std::vector<const TriggerRunRequest*> TriggerBoards::waiting_for(std::string_view replica_id, std::int64_t now) const {
  std::vector<const TriggerRunRequest*> out;
  for (const auto& r : requests) {
    if (r.owner == replica_id && !r.answer && !r.canceled && r.expires_at > now) out.push_back(&r);
  }
  return out;
}

// Depends on the order of the events: a cancellation or answer that comes before its request finds
// no entry and is dropped.
TriggerBoards fold(const std::vector<domain::Event>& events) {
  TriggerBoards boards;
  // Maps a request id to its position in boards.requests. Positions stay right when the vector
  // grows and moves its elements, where pointers would not.
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& e : events) {
    if (const auto* p = e.payload.get_if<payload::TriggersPublished>()) {
      MachineTriggers m{e.replica_id, p->machine, p->triggers, e.timestamp, p->paused};
      auto same = std::find_if(boards.machines.begin(), boards.machines.end(),
                               [&](const MachineTriggers& x) { return x.replica_id == e.replica_id; });
      // Replaced whole, so triggers missing from the newer publication disappear, and the machine
      // keeps its place in the list.
      if (same != boards.machines.end()) *same = std::move(m);
      else boards.machines.push_back(std::move(m));
    } else if (const auto* p = e.payload.get_if<payload::TriggerRunRequested>()) {
      // The first request with an id stands, whatever a later one names.
      if (index.contains(p->request_id)) continue;
      // The size before the push is the position the new request is about to take, so this has to
      // come first.
      index.emplace(p->request_id, boards.requests.size());
      boards.requests.push_back(TriggerRunRequest{p->request_id, p->trigger_id, p->trigger_name, p->owner,
                                                  p->requested_at, p->expires_at, e.author_user_id, std::nullopt,
                                                  false});
    } else if (const auto* p = e.payload.get_if<payload::TriggerRunRequestCanceled>()) {
      // Sets the flag and leaves any answer in place; a later answer to a canceled request is
      // recorded too.
      if (auto at = index.find(p->request_id); at != index.end()) boards.requests[at->second].canceled = true;
    } else if (const auto* p = e.payload.get_if<payload::TriggerRunRequestAnswered>()) {
      auto at = index.find(p->request_id);
      if (at == index.end()) continue;
      auto& r = boards.requests[at->second];
      // Only the owner answers, and only once.
      if (r.owner != e.replica_id || r.answer) continue;
      r.answer = RequestAnswer{p->status, p->task_id, p->reason, e.timestamp};
    }
  }
  // Sorts positions by keys made once per machine, not lowered anew in each comparison. For
  // machines "beta" and "Alpha" the keys are "beta" and "alpha", and order becomes 1, 0. The sort
  // is stable, so machines with equal names stay in the order they first published.
  std::vector<std::string> keys;
  std::vector<std::size_t> order(boards.machines.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    keys.push_back(util::lower_full(boards.machines[i].machine));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<MachineTriggers> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(std::move(boards.machines[i]));
  boards.machines = std::move(sorted);
  return boards;
}

store::Result<TriggerBoards> load_types(store::sqlite::Connection& conn, const std::vector<std::string_view>& kinds) {
  if (kinds.empty()) return TriggerBoards{};
  // Only numbered placeholders go into the text; the kinds are bound.
  std::string sql = "SELECT " + std::string(store::events::kEventColumns) + " FROM events WHERE task_id = ?1 AND type IN (";
  // Placeholder ?1 is the stream, so the kinds start at ?2: three kinds give "?2, ?3, ?4". The
  // bind loop below uses the same offset of 2 and must change along with it.
  for (std::size_t i = 0; i < kinds.size(); ++i) sql += (i == 0 ? "?" : ", ?") + std::to_string(i + 2);
  // The id comes last to settle ties, so the same rows replay in the same order each time.
  sql += ") ORDER BY hlc_wall, hlc_counter, replica_id, id";
  auto stmt = CV_TRY(conn.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, domain::kProjectStream));
  for (std::size_t i = 0; i < kinds.size(); ++i) CV_TRY_VOID(stmt.bind(static_cast<int>(i + 2), kinds[i]));
  std::vector<domain::Event> events;
  while (CV_TRY(stmt.step())) {
    auto event = store::events::row_to_event(stmt);
    if (event) {
      events.push_back(std::move(*event));
      continue;
    }
    // A row_error fails the whole load; with other errors just this one event is lost and the
    // reading goes on.
    if (event.error().row_error) return std::unexpected(std::move(event.error().error));
    util::log_line("skipping an unreadable trigger event: " + event.error().error.display());
  }
  return fold(events);
}

store::Result<TriggerBoards> load_requests(store::sqlite::Connection& conn) {
  return load_types(conn, {kRequested, kCanceled, kAnswered});
}

// An empty result means nothing was appended, which is not an error.
store::Result<std::optional<domain::Event>> publish(store::sqlite::Connection& conn, const std::string& machine,
                                                    bool paused, std::vector<domain::TriggerSummary> triggers,
                                                    std::int64_t now) {
  const auto me = CV_TRY(store::events::ensure_replica_id(conn));
  const auto boards = CV_TRY(load_types(conn, {kPublished, kRequested, kCanceled, kAnswered}));
  auto mine = std::find_if(boards.machines.begin(), boards.machines.end(),
                           [&](const MachineTriggers& m) { return m.replica_id == me; });
  if (mine == boards.machines.end()) {
    // A machine without triggers never shows up on the board.
    if (triggers.empty()) return std::optional<domain::Event>{};
  } else if (mine->machine == machine && mine->paused == paused && mine->triggers == triggers) {
    // Publication time is left out of the comparison, or each call would look like a change. The
    // order of the triggers does count. An empty list differs from a filled one, so removing the
    // last trigger is still published.
    return std::optional<domain::Event>{};
  }
  // Moves the triggers away, so it has to follow the comparison above.
  payload::TriggersPublished published{machine, paused, std::move(triggers)};
  auto event = CV_TRY(store::events::append_project_event(conn, domain::Actor::system(), published, now));
  return std::optional<domain::Event>(std::move(event));
}

store::Result<domain::Event> answer_request(store::sqlite::Connection& conn, const std::string& request_id,
                                            const std::string& status, const std::optional<std::string>& task_id,
                                            const std::optional<std::string>& reason, std::int64_t now) {
  payload::TriggerRunRequestAnswered answered{request_id, status, task_id, reason};
  return store::events::append_project_event(conn, domain::Actor::system(), answered, now);
}

}  // namespace calvorine_core::trigger_board
