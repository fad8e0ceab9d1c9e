/*
 * Keeps pulled notifications in one SQLite table and turns its rows into Notification values.
 * merge writes what the service sent; list and unsurfaced read it back through
 * select_notifications and row_to_notification. Two columns outside the record hold local state:
 * surfaced_at, set by mark_surfaced, and read_pending, which mark_read raises, read_but_unreported
 * looks for and mark_reported clears. The meta table holds the position of the last pull, and
 * prune trims by the same order that list uses.
 */
#include "store/notifications.h"


#include "json/record.h"
#include "store/paths.h"
#include "store/pragmas.h"
#include "util/decimal.h"

namespace calvorine_core::json {
using calvorine_core::store::notifications::Notification;
// surfaced_at and read_pending have no field here, so the local marks neither go into the JSON nor
// come from it.
template <>
constexpr auto record<Notification> = record_def(
    "Notification", field("id", &Notification::id), field("projectId", &Notification::project_id),
    field("actorUserId", &Notification::actor_user_id), field("kind", &Notification::kind),
    field("taskId", &Notification::task_id).omit_none(), field("taskNumber", &Notification::task_number).omit_none(),
    field("title", &Notification::title), field("body", &Notification::body).omit_none(),
    field("causeEventId", &Notification::cause_event_id).omit_none(), field("createdAt", &Notification::created_at),
    field("updatedAt", &Notification::updated_at), field("readAt", &Notification::read_at).omit_none());
}  // namespace calvorine_core::json

namespace calvorine_core::store::notifications {
CALVORINE_JSON_RECORD_IMPL(Notification)

namespace {

// row_to_notification reads these by position, so a column added, dropped or moved here needs the
// same change there.
constexpr const char* kNotificationColumns =
    "id, project_id, actor_user_id, kind, task_id, task_number, title, body, cause_event_id, created_at, updated_at, "
    "read_at";

// `where` is pasted into the SQL, so it must be fixed text that begins with a space and leaves ?1
// to the limit. The id breaks ties of created_at, which settles the rows that fall inside the
// limit: (5, a), (5, b), (4, c) with limit 2 gives b, then a.
Result<std::vector<Notification>> select_notifications(sqlite::Connection& db, const std::string& where,
                                                       std::int64_t limit) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kNotificationColumns + " FROM notifications" + where +
                                " ORDER BY created_at DESC, id DESC LIMIT ?1"));
  CV_TRY_VOID(stmt.bind(1, limit));
  std::vector<Notification> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(row_to_notification(stmt)));
  return out;
}


}  // namespace

Result<Notification> row_to_notification(const sqlite::Statement& s) {
  Notification n;
  n.id = CV_TRY(s.column_text(0));
  n.project_id = CV_TRY(s.column_text(1));
  n.actor_user_id = CV_TRY(s.column_text(2));
  n.kind = CV_TRY(s.column_text(3));
  n.task_id = CV_TRY(s.column_optional_text(4));
  n.task_number = CV_TRY(s.column_optional_i64(5));
  n.title = CV_TRY(s.column_text(6));
  n.body = CV_TRY(s.column_optional_text(7));
  n.cause_event_id = CV_TRY(s.column_optional_text(8));
  n.created_at = CV_TRY(s.column_i64(9));
  n.updated_at = CV_TRY(s.column_i64(10));
  n.read_at = CV_TRY(s.column_optional_i64(11));
  return n;
}

// IF NOT EXISTS leaves a table that is already there as it is, so a column added to this text does
// not reach existing files. The rows merge inserts name neither local mark and start with
// surfaced_at NULL and read_pending 0.
Result<sqlite::Connection> open_in(const std::filesystem::path& data_dir) {
  return pragmas::open_side_store(data_dir, "notifications.db",
      "CREATE TABLE IF NOT EXISTS notifications (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, "
      "actor_user_id TEXT NOT NULL, kind TEXT NOT NULL, task_id TEXT, task_number INTEGER, title TEXT NOT NULL, "
      "body TEXT, cause_event_id TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, read_at INTEGER, "
      "surfaced_at INTEGER, read_pending INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX IF NOT EXISTS idx_notifications_created ON notifications (created_at DESC, id);"
      "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
}

Result<std::vector<Notification>> list(sqlite::Connection& db, std::int64_t limit) {
  return select_notifications(db, "", limit);
}

Result<std::vector<Notification>> unsurfaced(sqlite::Connection& db, std::int64_t limit) {
  return select_notifications(db, " WHERE read_at IS NULL AND surfaced_at IS NULL", limit);
}

Result<void> mark_surfaced(sqlite::Connection& db, const std::vector<std::string>& ids, std::int64_t at) {
  for (const auto& id : ids) {
    // An id already surfaced or not in the table matches no row and is no error, so a repeated
    // call keeps the first time.
    auto stmt = CV_TRY(db.prepare("UPDATE notifications SET surfaced_at = ?2 WHERE id = ?1 AND surfaced_at IS NULL"));
    CV_TRY_VOID(stmt.bind_all(id, at));
    CV_TRY(stmt.step());
  }
  return {};
}

Result<std::int64_t> unread_count(sqlite::Connection& db) {
  auto stmt = CV_TRY(db.prepare("SELECT COUNT(*) FROM notifications WHERE read_at IS NULL"));
  // COUNT(*) gives one row even for an empty table, so whether the step found a row needs no test.
  CV_TRY(stmt.step());
  return CV_TRY(stmt.column_i64(0));
}

Result<std::vector<std::string>> mark_read(sqlite::Connection& db, const std::vector<std::string>& ids,
                                           std::int64_t at) {
  std::vector<std::string> changed;
  for (const auto& id : ids) {
    auto stmt = CV_TRY(
        db.prepare("UPDATE notifications SET read_at = ?2, read_pending = 1 WHERE id = ?1 AND read_at IS NULL"));
    CV_TRY_VOID(stmt.bind_all(id, at));
    CV_TRY(stmt.step());
    // The update matches unread rows only, so the change count tells whether this call did the
    // marking: ids {a, a} with a unread return {a}.
    if (db.changes() > 0) changed.push_back(id);
  }
  return changed;
}

// Reading clears no flag, so ids whose report failed come up again; mark_reported belongs after
// the report has gone through.
Result<std::vector<std::string>> read_but_unreported(sqlite::Connection& db, std::int64_t limit) {
  auto stmt = CV_TRY(db.prepare("SELECT id FROM notifications WHERE read_pending = 1 ORDER BY read_at, id LIMIT ?1"));
  CV_TRY_VOID(stmt.bind(1, limit));
  std::vector<std::string> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(stmt.column_text(0)));
  return out;
}

Result<void> mark_reported(sqlite::Connection& db, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    auto stmt = CV_TRY(db.prepare("UPDATE notifications SET read_pending = 0 WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, id));
    CV_TRY(stmt.step());
  }
  return {};
}

Result<bool> merge(sqlite::Connection& db, const Notification& n) {
  {
    // The lookup has a scope of its own, so its statement is released before the insert is
    // prepared.
    auto stored = db.prepare("SELECT updated_at, read_at FROM notifications WHERE id = ?1");
    // A failed read only costs a write that changes nothing.
    if (stored && stored->bind(1, n.id)) {
      auto found = stored->step();
      if (found && *found) {
        auto updated = stored->column_i64(0);
        auto read = stored->column_optional_i64(1);
        // Comparing these two is enough because the conflict branch below writes no other column.
        // Two absent read times count as equal: stored (10, none) against incoming (10, none)
        // skips the write, while incoming (12, none) goes on to it.
        if (updated && read && *updated == n.updated_at && *read == n.read_at) return false;
      }
    }
  }
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO notifications (id, project_id, actor_user_id, kind, task_id, task_number, title, body, "
      "cause_event_id, created_at, updated_at, read_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(id) DO UPDATE SET updated_at = excluded.updated_at, read_at = excluded.read_at"));
  CV_TRY_VOID(stmt.bind_all(n.id, n.project_id, n.actor_user_id, n.kind, n.task_id, n.task_number, n.title, n.body,
                            n.cause_event_id, n.created_at, n.updated_at, n.read_at));
  CV_TRY(stmt.step());
  return true;
}

// A `keep` of 0 empties the table. A negative one deletes nothing, since SQLite takes a negative
// LIMIT as no limit.
Result<void> prune(sqlite::Connection& db, std::int64_t keep) {
  auto stmt = CV_TRY(db.prepare(
      "DELETE FROM notifications WHERE id NOT IN "
      "(SELECT id FROM notifications ORDER BY created_at DESC, id DESC LIMIT ?1)"));
  CV_TRY_VOID(stmt.bind(1, keep));
  CV_TRY(stmt.step());
  return {};
}

std::optional<PullCursor> pull_cursor(sqlite::Connection& db) {
  auto stmt = db.prepare("SELECT value FROM meta WHERE key = 'pull_cursor'");
  if (!stmt) return std::nullopt;
  auto found = stmt->step();
  if (!found || !*found) return std::nullopt;
  auto value = stmt->column_text(0);
  if (!value) return std::nullopt;
  // Splits at the first separator: the decimal time cannot contain one, so an id that does stays
  // whole. "1700\x1fabc" becomes (1700, "abc").
  const auto sep = value->find('\x1f');
  if (sep == std::string::npos) return std::nullopt;
  auto at = util::parse_decimal_i64(std::string_view(*value).substr(0, sep));
  if (!at) return std::nullopt;
  return PullCursor{*at, value->substr(sep + 1)};
}

Result<void> set_pull_cursor(sqlite::Connection& db, std::int64_t updated_at, const std::string& id) {
  // The key is the table's primary key, so REPLACE keeps a single cursor row. pull_cursor parses
  // exactly this form.
  auto stmt = CV_TRY(db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('pull_cursor', ?1)"));
  CV_TRY_VOID(stmt.bind(1, std::to_string(updated_at) + '\x1f' + id));
  CV_TRY(stmt.step());
  return {};
}

}  // namespace calvorine_core::store::notifications
