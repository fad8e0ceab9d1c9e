// Reading event rows back in replay order.
#include <limits>

#include "json/codec.h"
#include "store/events.h"
#include "util/log.h"

namespace calvorine_core::store::events {

namespace {

// The flag picks the outcome in load_task_events: a row_error ends the whole read with its error,
// while unreadable gets the one event logged and left out.
RowTrouble row_error(sqlite::Error e) { return RowTrouble{true, StoreError(std::move(e))}; }
RowTrouble unreadable(StoreError e) { return RowTrouble{false, std::move(e)}; }

}  // namespace

// Columns are read by position, so the numbers here must follow the order of kEventColumns.
// Columns 3 and 5 to 9 are fetched before 0, 1, 2 and 4, so a row with trouble in both groups
// reports the one that stops the read.
std::expected<domain::Event, RowTrouble> row_to_event(const sqlite::Statement& row) {
  // Row errors first: a column of the wrong storage type fails the whole read.
  auto actor_text = row.column_text(3);
  if (!actor_text) return std::unexpected(row_error(actor_text.error()));
  auto payload_text = row.column_text(5);
  if (!payload_text) return std::unexpected(row_error(payload_text.error()));
  auto wall = row.column_i64(6);
  if (!wall) return std::unexpected(row_error(wall.error()));
  auto counter = row.column_i64(7);
  if (!counter) return std::unexpected(row_error(counter.error()));
  auto replica = row.column_text(8);
  if (!replica) return std::unexpected(row_error(replica.error()));
  auto author = row.column_optional_text(9);
  if (!author) return std::unexpected(row_error(author.error()));

  domain::Event event;
  auto id = row.column_text(0);
  if (!id) return std::unexpected(unreadable(id.error()));
  auto task_id = row.column_text(1);
  if (!task_id) return std::unexpected(unreadable(task_id.error()));
  auto seq = row.column_i64(2);
  if (!seq) return std::unexpected(unreadable(seq.error()));
  auto timestamp = row.column_i64(4);
  if (!timestamp) return std::unexpected(unreadable(timestamp.error()));
  // Checked while still 64 bits wide, since the cast into Hlc below would wrap silently:
  // 4294967296 would become 0 and -1 would become 4294967295, giving the event a false clock.
  if (*counter < 0 || *counter > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(unreadable(sqlite::Error("hlc_counter " + std::to_string(*counter) + " is out of range")));
  }
  auto actor = json::from_text<domain::Actor>(*actor_text);
  if (!actor) return std::unexpected(unreadable(actor.error()));
  auto payload = domain::read_payload(*payload_text);
  if (!payload) return std::unexpected(unreadable(payload.error()));

  event.id = std::move(*id);
  event.task_id = std::move(*task_id);
  event.seq = *seq;
  event.actor = std::move(*actor);
  event.timestamp = *timestamp;
  event.payload = std::move(*payload);
  event.hlc = domain::Hlc{*wall, static_cast<std::uint32_t>(*counter)};
  event.replica_id = std::move(*replica);
  event.author_user_id = std::move(*author);
  return event;
}

// Events come back in clock order, not by seq: equal wall times are settled by the counter, then
// by replica and id, so the order doesn't hang on how rows were inserted. A stream without rows
// gives an empty vector.
Result<std::vector<domain::Event>> load_task_events(Connection& conn, std::string_view stream_id) {
  static const std::string kSql = "SELECT " + std::string(kEventColumns) +
                                  " FROM events WHERE task_id = ?1 ORDER BY hlc_wall, hlc_counter, replica_id, id";
  auto stmt = CV_TRY(conn.prepare(kSql));
  CV_TRY_VOID(stmt.bind(1, stream_id));
  std::vector<domain::Event> out;
  while (CV_TRY(stmt.step())) {
    auto event = row_to_event(stmt);
    if (event) {
      out.push_back(std::move(*event));
      continue;
    }
    // Checked before the log line, because this error is handed to the caller instead of being
    // skipped.
    if (event.error().row_error) return std::unexpected(std::move(event.error().error));
    util::log_line("skipping unreadable event for task " + std::string(stream_id) + ": " +
                   event.error().error.display());
  }
  return out;
}

}  // namespace calvorine_core::store::events
