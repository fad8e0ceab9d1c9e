/*
 * Keeps drafts in a side database and reconciles copies of them between replicas. Local changes go
 * through `capture`, `edit`, `discard` and `mark_filed`, which stamp the time and the replica id
 * and store the whole row with `put`. `since` pages through rows in the order of those stamps for
 * sending, and `merge` takes in a pulled copy when `wins` prefers it to the stored one. Closed
 * drafts stay as rows until `purge_tombstones` deletes them, so an older open copy cannot bring
 * them back before then. The `meta` table holds the replica id and both cursors.
 */
#include "store/drafts.h"

#include <string_view>

#include "json/record.h"
#include "store/paths.h"
#include "store/pragmas.h"
#include "util/decimal.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_core::json {
using calvorine_core::store::drafts::Draft;
using calvorine_core::store::drafts::Filed;
template <>
constexpr auto record<Filed> = record_def("Filed", field("at", &Filed::at), field("taskId", &Filed::task_id),
                                          field("taskLabel", &Filed::task_label));
template <>
constexpr auto record<Draft> = record_def(
    "Draft", field("id", &Draft::id), field("title", &Draft::title), field("body", &Draft::body).or_default(),
    field("capturedAt", &Draft::captured_at), field("capturedOn", &Draft::captured_on),
    field("updatedAt", &Draft::updated_at), field("updatedBy", &Draft::updated_by), field("filed", &Draft::filed),
    field("discardedAt", &Draft::discarded_at));
}  // namespace calvorine_core::json

namespace calvorine_core::store::drafts {
CALVORINE_JSON_RECORD_IMPL(Filed)
CALVORINE_JSON_RECORD_IMPL(Draft)

namespace {

// `draft_from_row` reads these by position, 0 for `id` up to 10 for `discarded_at`, so a column
// added or moved here must change there as well.
constexpr const char* kDraftColumns =
    "id, title, body, captured_at, captured_on, updated_at, updated_by, filed_at, filed_task_id, filed_task_label, "
    "discarded_at";
// Joins the parts of a stored cursor. It is a control character, so it does not collide with the
// decimal time in front.
constexpr char kDraftSeparator = '\x1f';

Result<Draft> draft_from_row(const sqlite::Statement& s) {
  Draft d;
  d.id = CV_TRY(s.column_text(0));
  d.title = CV_TRY(s.column_text(1));
  d.body = CV_TRY(s.column_text(2));
  d.captured_at = CV_TRY(s.column_i64(3));
  d.captured_on = CV_TRY(s.column_optional_text(4));
  d.updated_at = CV_TRY(s.column_i64(5));
  d.updated_by = CV_TRY(s.column_text(6));
  const auto filed_at = CV_TRY(s.column_optional_i64(7));
  const auto filed_task = CV_TRY(s.column_optional_text(8));
  // A draft counts as filed only when both the time and the task id are present; the label may be
  // null on its own.
  if (filed_at && filed_task) d.filed = Filed{*filed_at, *filed_task, CV_TRY(s.column_optional_text(9))};
  d.discarded_at = CV_TRY(s.column_optional_i64(10));
  return d;
}

Result<std::vector<Draft>> select_drafts(sqlite::Connection& db, const std::string& rest) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kDraftColumns + " FROM drafts " + rest));
  std::vector<Draft> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(draft_from_row(stmt)));
  return out;
}

Result<std::optional<std::string>> read_meta(sqlite::Connection& db, std::string_view key) {
  auto stmt = CV_TRY(db.prepare("SELECT value FROM meta WHERE key = ?1"));
  CV_TRY_VOID(stmt.bind(1, key));
  if (!CV_TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>(CV_TRY(stmt.column_text(0)));
}

Result<void> write_meta(sqlite::Connection& db, std::string_view key, const std::string& value) {
  // `key` is the primary key, so a second write replaces the value and leaves one row per key.
  auto stmt = CV_TRY(db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)"));
  CV_TRY_VOID(stmt.bind_all(key, value));
  CV_TRY(stmt.step());
  return {};
}


bool is_closed(const Draft& d) { return d.filed || d.discarded_at; }
// Filing takes precedence when both marks are set. The 0 stands only for an open draft, and `wins`
// asks for this time only once both sides are closed.
std::int64_t close_time(const Draft& d) { return d.filed ? d.filed->at : d.discarded_at.value_or(0); }

// Byte by byte, a prefix before the longer text.
int compare_bytes(const std::string& a, const std::string& b) {
  return std::string_view(a).compare(std::string_view(b));
}

}  // namespace

Result<sqlite::Connection> open_in(const std::filesystem::path& data_dir) {
  // Every statement is `IF NOT EXISTS`, so running the schema again leaves existing rows alone.
  // The index matches the order in which `since` reads.
  return pragmas::open_side_store(data_dir, "drafts.db",
      "CREATE TABLE IF NOT EXISTS drafts (id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL DEFAULT '', "
      "captured_at INTEGER NOT NULL, captured_on TEXT, updated_at INTEGER NOT NULL, updated_by TEXT NOT NULL, "
      "filed_at INTEGER, filed_task_id TEXT, filed_task_label TEXT, discarded_at INTEGER);"
      "CREATE INDEX IF NOT EXISTS idx_drafts_updated ON drafts (updated_at, id);"
      "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
}

Result<std::string> ensure_replica_id(sqlite::Connection& db) {
  // An empty stored value is treated like a missing one. Otherwise the id made on the first call
  // is returned by all later ones, which keeps `updated_by` stable for this database.
  if (auto stored = CV_TRY(read_meta(db, "replica_id")); stored && !stored->empty()) return *stored;
  std::string id = util::new_uuid_v4();
  CV_TRY_VOID(write_meta(db, "replica_id", id));
  return id;
}

Result<std::optional<Draft>> get(sqlite::Connection& db, const std::string& id) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kDraftColumns + " FROM drafts WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, id));
  if (!CV_TRY(stmt.step())) return std::optional<Draft>{};
  return std::optional<Draft>(CV_TRY(draft_from_row(stmt)));
}

Result<void> put(sqlite::Connection& db, const Draft& d) {
  // An existing row has every column but `id` overwritten, with no look at which copy is newer;
  // choosing between copies is left to `merge`.
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO drafts (id, title, body, captured_at, captured_on, updated_at, updated_by, filed_at, filed_task_id, "
      "filed_task_label, discarded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, body = excluded.body, captured_at = excluded.captured_at, "
      "captured_on = excluded.captured_on, updated_at = excluded.updated_at, updated_by = excluded.updated_by, "
      "filed_at = excluded.filed_at, filed_task_id = excluded.filed_task_id, "
      "filed_task_label = excluded.filed_task_label, discarded_at = excluded.discarded_at"));
  // The three filing columns are bound as null for an unfiled draft, so storing one also clears
  // whatever filing the row held.
  const std::optional<std::int64_t> filed_at = d.filed ? std::optional<std::int64_t>(d.filed->at) : std::nullopt;
  const std::optional<std::string> filed_task = d.filed ? std::optional<std::string>(d.filed->task_id) : std::nullopt;
  const std::optional<std::string> filed_label = d.filed ? d.filed->task_label : std::nullopt;
  CV_TRY_VOID(stmt.bind_all(d.id, d.title, d.body, d.captured_at, d.captured_on, d.updated_at, d.updated_by, filed_at,
                            filed_task, filed_label, d.discarded_at));
  CV_TRY(stmt.step());
  return {};
}

Result<Draft> capture(sqlite::Connection& db, const std::string& id, const std::string& title, const std::string& body,
                      const std::optional<std::string>& captured_on, const std::string& replica_id, std::int64_t now) {
  // Only the title is trimmed; the body is kept as given. Capture and update times start out
  // equal.
  Draft d{id, util::trim(title), body, now, captured_on, now, replica_id, std::nullopt, std::nullopt};
  CV_TRY_VOID(put(db, d));
  return d;
}

Result<Draft> require_open(sqlite::Connection& db, const std::string& id) {
  auto d = CV_TRY(get(db, id));
  if (!d) return std::unexpected(StoreError::other("no draft " + id));
  // Looked at before the discard mark, so a draft carrying both is reported as filed.
  if (d->filed) {
    const std::string as = d->filed->task_label ? " as " + *d->filed->task_label : std::string();
    return std::unexpected(StoreError::other("draft " + id + " has already been filed" + as));
  }
  if (d->discarded_at) return std::unexpected(StoreError::other("draft " + id + " has been discarded"));
  return std::move(*d);
}

Result<Draft> edit(sqlite::Connection& db, const std::string& id, const std::string& title, const std::string& body,
                   const std::string& replica_id, std::int64_t now) {
  // A closed draft is refused before anything is written, which makes filing and discarding final
  // for local changes.
  Draft d = CV_TRY(require_open(db, id));
  d.title = util::trim(title);
  d.body = body;
  d.updated_at = now;
  d.updated_by = replica_id;
  CV_TRY_VOID(put(db, d));
  return d;
}

Result<Draft> discard(sqlite::Connection& db, const std::string& id, const std::string& replica_id, std::int64_t now) {
  Draft d = CV_TRY(require_open(db, id));
  d.discarded_at = now;
  // Moving `updated_at` along with the closing time puts the row after earlier cursors, so `since`
  // returns it again and the closing gets sent.
  d.updated_at = now;
  d.updated_by = replica_id;
  CV_TRY_VOID(put(db, d));
  return d;
}

Result<Draft> mark_filed(sqlite::Connection& db, const std::string& id, const std::string& task_id,
                         const std::optional<std::string>& task_label, const std::string& replica_id,
                         std::int64_t now) {
  Draft d = CV_TRY(require_open(db, id));
  d.filed = Filed{now, task_id, task_label};
  d.updated_at = now;
  d.updated_by = replica_id;
  CV_TRY_VOID(put(db, d));
  return d;
}

Result<std::vector<Draft>> list_open(sqlite::Connection& db) {
  return select_drafts(db, "WHERE filed_task_id IS NULL AND discarded_at IS NULL ORDER BY captured_at DESC, id DESC");
}

Result<std::uint64_t> open_count(sqlite::Connection& db) {
  auto stmt = CV_TRY(db.prepare("SELECT COUNT(*) FROM drafts WHERE filed_task_id IS NULL AND discarded_at IS NULL"));
  // COUNT(*) gives a row even for an empty table, so the result of the step needs no test.
  CV_TRY(stmt.step());
  return static_cast<std::uint64_t>(CV_TRY(stmt.column_i64(0)));
}

Result<std::vector<Draft>> since(sqlite::Connection& db, const std::optional<PushCursor>& after, std::int64_t limit) {
  // Time and id are compared as a pair, so drafts sharing a millisecond are neither skipped nor
  // repeated across pages. After (100, "b") come (100, "c") and (101, "a"), but not (100, "b"). A
  // first parameter of 0 switches the comparison off and reads from the start.
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kDraftColumns +
                                " FROM drafts WHERE ?1 = 0 OR (updated_at, id) > (?2, ?3) "
                                "ORDER BY updated_at, id LIMIT ?4"));
  CV_TRY_VOID(stmt.bind_all(static_cast<std::int64_t>(after.has_value()), after ? after->first : 0,
                            after ? after->second : std::string(), limit));
  std::vector<Draft> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(draft_from_row(stmt)));
  return out;
}

// The order of the rules lets two replicas holding the same pair of copies pick the same one,
// whichever side is the pulled one. A full tie answers false, so the stored copy stays and nothing
// is rewritten.
bool wins(const Draft& pulled, const Draft& stored) {
  const bool pulled_closed = is_closed(pulled);
  const bool stored_closed = is_closed(stored);
  // Between two open copies the later edit wins; equal times fall to the greater replica id.
  if (!pulled_closed && !stored_closed) {
    if (pulled.updated_at != stored.updated_at) return pulled.updated_at > stored.updated_at;
    return compare_bytes(pulled.updated_by, stored.updated_by) > 0;
  }
  // Closed beats open whatever the times: a copy discarded at 100 survives an edit stamped 200.
  if (pulled_closed != stored_closed) return pulled_closed;
  if (pulled.filed.has_value() != stored.filed.has_value()) return pulled.filed.has_value();
  // Here the earlier one wins, the reverse of the rule for open copies: of two filings at 100 and
  // 150, the one at 100 stays. Equal times fall to the smaller replica id.
  if (close_time(pulled) != close_time(stored)) return close_time(pulled) < close_time(stored);
  return compare_bytes(pulled.updated_by, stored.updated_by) < 0;
}

Result<bool> merge(sqlite::Connection& db, const Draft& pulled) {
  const auto stored = CV_TRY(get(db, pulled.id));
  if (stored && !wins(pulled, *stored)) return false;
  // The pulled copy is stored with its own `updated_at` and `updated_by`; stamping it afresh would
  // make it look like a local edit and distort later comparisons.
  CV_TRY_VOID(put(db, pulled));
  return true;
}

Result<std::uint64_t> purge_tombstones(sqlite::Connection& db, std::int64_t bound) {
  // The bound itself is kept: with 500, a draft closed at 499 goes and one closed at 500 stays.
  // Open drafts have null in both columns and match neither side.
  auto stmt = CV_TRY(db.prepare(
      "DELETE FROM drafts WHERE (filed_at IS NOT NULL AND filed_at < ?1) OR "
      "(discarded_at IS NOT NULL AND discarded_at < ?1)"));
  CV_TRY_VOID(stmt.bind(1, bound));
  CV_TRY(stmt.step());
  return static_cast<std::uint64_t>(db.changes());
}

Result<std::optional<PushCursor>> push_cursor(sqlite::Connection& db) {
  const auto value = CV_TRY(read_meta(db, "push_cursor"));
  if (!value) return std::optional<PushCursor>{};
  // Split at the first separator, so the rest is taken whole as the id. A value without a
  // separator or with an unreadable time counts as no cursor, not as an error.
  const auto sep = value->find(kDraftSeparator);
  if (sep == std::string::npos) return std::optional<PushCursor>{};
  const auto at = util::parse_decimal_i64(std::string_view(*value).substr(0, sep));
  if (!at) return std::optional<PushCursor>{};
  return std::optional<PushCursor>(PushCursor{*at, value->substr(sep + 1)});
}

Result<void> set_push_cursor(sqlite::Connection& db, std::int64_t updated_at, const std::string& id) {
  return write_meta(db, "push_cursor", std::to_string(updated_at) + kDraftSeparator + id);
}

Result<std::optional<DraftCursor>> pull_cursor(sqlite::Connection& db) {
  const auto value = CV_TRY(read_meta(db, "pull_cursor"));
  if (!value) return std::optional<DraftCursor>{};
  std::vector<std::string> parts;
  std::size_t from = 0;
  // Stops after three parts, and a part ends at the next separator or at the end of the text. A
  // value with one separator yields two parts and is answered as no cursor below.
  while (parts.size() < 3) {
    const auto sep = value->find(kDraftSeparator, from);
    parts.push_back(value->substr(from, sep == std::string::npos ? std::string::npos : sep - from));
    if (sep == std::string::npos) break;
    from = sep + 1;
  }
  if (parts.size() < 3) return std::optional<DraftCursor>{};
  const auto at = util::parse_decimal_i64(parts[0]);
  if (!at) return std::optional<DraftCursor>{};
  return std::optional<DraftCursor>(DraftCursor{*at, parts[1], parts[2]});
}

Result<void> set_pull_cursor(sqlite::Connection& db, std::int64_t updated_at, const std::string& id,
                             const std::string& updated_by) {
  // The order time, id, replica id is the one `pull_cursor` takes apart by position.
  return write_meta(db, "pull_cursor",
                    std::to_string(updated_at) + kDraftSeparator + id + kDraftSeparator + updated_by);
}

}  // namespace calvorine_core::store::drafts
