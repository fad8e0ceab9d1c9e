// The versioned steps that bring a ledger written by an earlier version up to date.
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "domain/payloads/project_level.h"
#include "store/events.h"
#include "store/events_internal.h"
#include "store/events_tasks.h"
#include "store/schema.h"
#include "store/search.h"
#include "util/text.h"

namespace calvorine_core::store::events {

namespace {

// A signed decimal with an optional sign and nothing else; none otherwise.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Empty text and a lone sign both end here, so neither is read as zero.
  if (i == text.size()) return std::nullopt;
  // Accumulate negatively so that the minimum fits.
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Checks before multiplying, as signed overflow is undefined. The division truncates toward
    // zero, which makes the bound exact: at -922337203685477580 a next digit of 8 passes and gives
    // the minimum, while 9 is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
    // refused rather than negated.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

Result<void> set_version(Connection& conn, std::int64_t version) {
  return meta_set(conn, "schema_version", std::to_string(version));
}

}  // namespace


Result<std::int64_t> schema_version(Connection& conn) {
  auto value = CV_TRY(meta_get(conn, "schema_version"));
  if (!value) return std::int64_t{0};
  // A missing or unreadable version counts as 0, so every versioned step still runs.
  return parse_i64(*value).value_or(0);
}

Result<void> lift_labels_to_project_stream(Connection& conn) {
  // This step is guarded by its own meta key, not by the schema version, so it runs independently
  // of the numbered steps.
  if (CV_TRY(meta_get(conn, "labels_lifted_to_project_stream"))) return {};
  struct Row {
    std::string id, name, color;
    std::int64_t created_at;
  };
  // All rows are read and the statement is closed by its scope before the first append, so no read
  // of labels stays open during the writes.
  std::vector<Row> rows;
  {
    auto stmt = CV_TRY(conn.prepare("SELECT id, name, color, created_at FROM labels ORDER BY created_at, id"));
    while (CV_TRY(stmt.step())) {
      rows.push_back(Row{CV_TRY(stmt.column_text(0)), CV_TRY(stmt.column_text(1)), CV_TRY(stmt.column_text(2)),
                         CV_TRY(stmt.column_i64(3))});
    }
  }
  for (auto& row : rows) {
    domain::payload::LabelCreated created;
    // The event carries the label's existing id and, below, its creation time, so the label keeps
    // its identity and age.
    created.label_id = row.id;
    created.name = row.name;
    created.color = row.color;
    CV_TRY_VOID(append_project_event(conn, domain::Actor::system(), domain::EventPayload(std::move(created)),
                                     row.created_at));
  }
  // Set after every append has succeeded, so a run that failed midway is not taken as done.
  return meta_set(conn, "labels_lifted_to_project_stream", "1");
}

Result<void> migrate_v2_hlc(Connection& conn, std::string_view replica_id) {
  if (CV_TRY(schema_version(conn)) >= 2) return {};
  // One transaction for the stamping and the rebuild: a crash leaves the old table whole, and the
  // scratch table of an interrupted earlier attempt is dropped first.
  auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
  {
    // Touches only rows still holding the column defaults, so events with a real stamp keep it.
    // Using seq as the counter keeps a stream's order within one timestamp: seq 3 and 4 at time
    // 500 become (500, 3) and (500, 4).
    auto stamp = CV_TRY(conn.prepare(
        "UPDATE events SET hlc_wall = timestamp, hlc_counter = seq, replica_id = ?1 "
        "WHERE hlc_wall = 0 AND hlc_counter = 0 AND replica_id = ''"));
    CV_TRY_VOID(stamp.bind(1, replica_id));
    CV_TRY_VOID(stamp.step());
  }
  std::int64_t automatic = 0;
  {
    // A null sql marks an index SQLite made itself for a UNIQUE or PRIMARY KEY constraint. Such an
    // index cannot be dropped on its own, so the table has to be rebuilt to change it.
    auto count = CV_TRY(conn.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'events' AND sql IS NULL"));
    if (CV_TRY(count.step())) automatic = CV_TRY(count.column_i64(0));
  }
  if (automatic > 0) {
    // The columns are named on both sides of the copy, so it does not depend on their order in
    // either table.
    const std::string columns =
        "id, task_id, seq, type, actor, timestamp, payload, hlc_wall, hlc_counter, replica_id, author_user_id";
    std::string batch = "DROP TABLE IF EXISTS events_new;";
    batch += "CREATE TABLE events_new (" + std::string(schema::kEventsColumns) + ");";
    batch += "INSERT INTO events_new (" + columns + ") SELECT " + columns + " FROM events;";
    batch += "DROP TABLE events;";
    batch += "ALTER TABLE events_new RENAME TO events;";
    // Dropping the old table took its indexes with it, so they are created again once the new
    // table bears the final name.
    batch += "CREATE INDEX IF NOT EXISTS idx_events_task ON events (task_id, seq);";
    batch += "CREATE INDEX IF NOT EXISTS idx_events_type ON events (type);";
    batch += std::string(schema::kClockIndexes);
    CV_TRY_VOID(conn.exec(batch));
  }
  // Written inside the transaction, so the version and the stamps become visible together or not
  // at all.
  CV_TRY_VOID(set_version(conn, 2));
  CV_TRY_VOID(tx.commit());
  return {};
}

Result<void> migrate_v3_label_case(Connection& conn) {
  if (CV_TRY(schema_version(conn)) >= 3) return {};
  // Ids are gathered first and deleted after the read has ended, so the table does not change
  // under the open query.
  std::vector<std::string> duplicates;
  {
    std::set<std::string> keys;
    auto stmt = CV_TRY(conn.prepare("SELECT id, name FROM labels ORDER BY created_at, id"));
    while (CV_TRY(stmt.step())) {
      std::string id = CV_TRY(stmt.column_text(0));
      const std::string key = util::lower_full(util::trim(CV_TRY(stmt.column_text(1))));
      // Rows come oldest first, so the first label with a key stays and later ones are listed: "
      // Bug " and "bug" share the key "bug".
      if (!keys.insert(key).second) duplicates.push_back(std::move(id));
    }
  }
  for (const auto& id : duplicates) {
    auto del = CV_TRY(conn.prepare("DELETE FROM labels WHERE id = ?1"));
    CV_TRY_VOID(del.bind(1, id));
    CV_TRY_VOID(del.step());
  }
  // Comes after the deletes and before the version is recorded, so a failed rebuild leaves this
  // step to run again.
  CV_TRY_VOID(rebuild_projections(conn));
  return set_version(conn, 3);
}

Result<void> migrate_v4_session_owner(Connection& conn) {
  if (CV_TRY(schema_version(conn)) >= 4) return {};
  // The rebuild is the whole step; it converts no stored rows of its own.
  CV_TRY_VOID(rebuild_projections(conn));
  return set_version(conn, 4);
}

Result<void> migrate_v5_search_index(Connection& conn) {
  if (CV_TRY(schema_version(conn)) >= 5) return {};
  // The version moves to 5 only once the backfill has succeeded; an error leaves it as it was.
  CV_TRY_VOID(search::backfill(conn, 0));
  return set_version(conn, 5);
}

Result<void> migrate_v6_model_choice_by(Connection& conn) {
  if (CV_TRY(schema_version(conn)) >= 6) return {};
  CV_TRY_VOID(rebuild_projections(conn));
  // This is the last numbered step, and kLatestVersion in events_open.cpp must equal its number.
  // If a later step is added without raising that constant, the ledger never counts as up to date
  // and each open migrates again.
  return set_version(conn, 6);
}

}  // namespace calvorine_core::store::events

namespace calvorine_core::store::events::detail {
// Gives the ledger's other sources the parser that is otherwise private to this file.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) { return parse_i64(text); }
}  // namespace calvorine_core::store::events::detail
