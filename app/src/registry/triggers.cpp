/*
 * Stores triggers and their fire history in SQLite, each record whole as JSON beside the columns
 * that SQL filters and sorts on. Trigger reads share one column list and one row decoder, which
 * lets the row's times win over those in the JSON. A save first reads the stored row to choose the
 * arming time and then upserts, so nothing else may write that trigger between the two steps.
 * Recording a fire also trims that trigger's history, which bounds what the fire queries can find.
 */
#include "registry/triggers.h"

#include "util/log.h"
#include "util/text.h"

namespace calvorine_lib::store::triggers {

namespace {

// row_to_trigger reads these columns by position, 0 to 3, so a change of order here must be made
// there too.
constexpr const char* kColumns = "SELECT definition, armed_at, created_at, updated_at FROM triggers";

std::string listing_sql(Listing listing) {
  switch (listing) {
    case Listing::OfProject: return std::string(kColumns) + " WHERE project_id = ?1 ORDER BY name COLLATE NOCASE";
    case Listing::All: return std::string(kColumns) + " ORDER BY created_at ASC";
    case Listing::One: return std::string(kColumns) + " WHERE id = ?1";
  }
  // Reached only by a value outside the enumerators; WHERE 0 keeps the SQL valid and selects no
  // row.
  return std::string(kColumns) + " WHERE 0";
}

// The parameters must fit the listing: one id for OfProject and One, none for All. An id left out
// stays NULL in SQLite, which equals nothing, so the listing comes back empty instead of failing.
Result<sqlite::Statement> prepare_listing(sqlite::Connection& db, Listing listing,
                                          const std::vector<std::string>& params) {
  auto stmt = CV_TRY(db.prepare(listing_sql(listing)));
  // SQLite numbers parameters from 1 and the vector from 0, so params[0] goes to ?1.
  for (std::size_t i = 0; i < params.size(); ++i) CV_TRY_VOID(stmt.bind(static_cast<int>(i + 1), params[i]));
  return stmt;
}

// A schedule counts from its arming time, so anything that changes when it would fire re-arms it.
// Sources compare field by field; two manual sources are always equal.
bool must_rearm(const std::optional<StoredTrigger>& stored, const Trigger& next) {
  if (!stored) return true;
  if (!(stored->trigger.source == next.source)) return true;
  // Only the step from off to on counts. Renaming an enabled trigger or switching it off keeps the
  // old arming time, so its schedule does not restart.
  return !stored->trigger.enabled && next.enabled;
}

}  // namespace

// Splices text instead of building a value: {"id":"a"} armed at 5 becomes {"id":"a","armedAt":5}.
// The comma is written unconditionally, so the trigger must write at least one key of its own.
void write_json(std::string& out, const StoredTrigger& v) {
  std::string trigger = json::to_text(v.trigger);
  trigger.pop_back();  // the closing brace: armedAt joins the trigger's own keys
  out += trigger;
  out += ",\"armedAt\":";
  json::write_json(out, v.armed_at);
  out += '}';
}

// Gives the same shape as write_json by another route; a key added to one belongs in the other.
json::Value to_value(const StoredTrigger& v) {
  json::Value value = calvorine_machine::trigger::to_value(v.trigger);
  value.set("armedAt", json::to_value(v.armed_at));
  return value;
}

// Failure has two levels. A column that does not read is the outer error and ends a whole listing,
// while a bad definition is a successful result holding a json::Error, which query skips and get
// turns into a failure.
Result<RowResult> row_to_trigger(const sqlite::Statement& row) {
  const std::string definition = CV_TRY(row.column_text(0));
  const std::optional<std::int64_t> armed_at = CV_TRY(row.column_optional_i64(1));
  const std::int64_t created_at = CV_TRY(row.column_i64(2));
  const std::int64_t updated_at = CV_TRY(row.column_i64(3));
  auto trigger = json::from_text<Trigger>(definition);
  if (!trigger) return RowResult(std::move(trigger).error());
  // The JSON holds whatever times the caller's trigger had when saved; the columns hold the first
  // save and the latest one, so they replace them.
  trigger->created_at = created_at;
  trigger->updated_at = updated_at;
  return RowResult(StoredTrigger{std::move(*trigger), armed_at});
}

Result<std::vector<StoredTrigger>> query(sqlite::Connection& db, Listing listing,
                                         const std::vector<std::string>& params) {
  auto stmt = CV_TRY(prepare_listing(db, listing, params));
  std::vector<StoredTrigger> out;
  while (CV_TRY(stmt.step())) {
    RowResult row = CV_TRY(row_to_trigger(stmt));
    if (auto* bad = std::get_if<json::Error>(&row)) {
      calvorine_core::util::log_line("skipping unreadable trigger: " + bad->display());
      continue;
    }
    out.push_back(std::move(std::get<StoredTrigger>(row)));
  }
  return out;
}

Result<std::vector<StoredTrigger>> list_all(sqlite::Connection& db) { return query(db, Listing::All, {}); }

Result<std::optional<StoredTrigger>> get(sqlite::Connection& db, const std::string& trigger_id) {
  auto stmt = CV_TRY(prepare_listing(db, Listing::One, {trigger_id}));
  if (!CV_TRY(stmt.step())) return std::optional<StoredTrigger>{};
  RowResult row = CV_TRY(row_to_trigger(stmt));
  // save calls get first, so a stored definition that does not read makes save return this error
  // before it writes.
  if (auto* bad = std::get_if<json::Error>(&row)) return std::unexpected(StoreError(std::move(*bad)));
  return std::optional<StoredTrigger>(std::move(std::get<StoredTrigger>(row)));
}

Result<void> save(sqlite::Connection& db, const Trigger& trigger, std::int64_t now) {
  const std::optional<StoredTrigger> stored = CV_TRY(get(db, trigger.id));
  // With a stored arming time of 1000 and now at 5000, a new name writes 1000 back, while a
  // changed source writes 5000.
  const std::optional<std::int64_t> armed_at =
      must_rearm(stored, trigger) ? std::optional<std::int64_t>(now) : stored->armed_at;
  const std::string definition = json::to_text(trigger);
  // created_at is missing from the update list on purpose of the conflict case: now is bound for
  // both times, but an existing row keeps its first created_at.
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO triggers (id, project_id, name, enabled, definition, armed_at, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, name = excluded.name, "
      "enabled = excluded.enabled, definition = excluded.definition, armed_at = excluded.armed_at, "
      "updated_at = excluded.updated_at"));
  // Only the name column, which the project listing sorts by, gets the trimmed name; the
  // definition keeps it as given.
  CV_TRY_VOID(stmt.bind_all(trigger.id, trigger.project_id, calvorine_core::util::trim(trigger.name), trigger.enabled,
                            definition, armed_at, now, now));
  CV_TRY(stmt.step());
  return {};
}

Result<void> rearm_all(sqlite::Connection& db, std::int64_t now) {
  // A trigger armed later than now (its next fire skipped) keeps that: resuming must not bring a
  // skipped slot back.
  auto stmt = CV_TRY(db.prepare("UPDATE triggers SET armed_at = MAX(COALESCE(armed_at, ?1), ?1)"));
  CV_TRY_VOID(stmt.bind(1, now));
  CV_TRY(stmt.step());
  return {};
}

Result<void> record_fire(sqlite::Connection& db, const TriggerFire& fire) {
  const std::string record = json::to_text(fire);
  {
    // Recording a fire again under its id replaces the row, so a changed status adds no second
    // entry. The inner block ends this statement before the prune is prepared.
    auto insert = CV_TRY(db.prepare(
        "INSERT OR REPLACE INTO trigger_fires (id, trigger_id, project_id, fired_at, status, task_id, record) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    CV_TRY_VOID(insert.bind_all(fire.id, fire.trigger_id, fire.project_id, fire.fired_at, to_string(fire.status),
                                fire.task_id, record));
    CV_TRY(insert.step());
  }
  // Counts per trigger, so a busy one cannot push out another's history: at 201 fires the oldest
  // goes. An error here is returned although the insert has already run.
  auto prune = CV_TRY(db.prepare(
      "DELETE FROM trigger_fires WHERE trigger_id = ?1 AND id NOT IN "
      "(SELECT id FROM trigger_fires WHERE trigger_id = ?1 ORDER BY fired_at DESC LIMIT ?2)"));
  CV_TRY_VOID(prune.bind(1, fire.trigger_id));
  CV_TRY_VOID(prune.bind(2, kFiresKept));
  CV_TRY(prune.step());
  return {};
}

Result<std::vector<TriggerFire>> fires_where(sqlite::Connection& db, FireFilter filter, const std::string& id,
                                             std::int64_t limit) {
  // The condition is one of two fixed texts; the id and limit are bound, never joined into the
  // SQL.
  const char* condition = filter == FireFilter::Project ? "project_id = ?1" : "trigger_id = ?1";
  auto stmt = CV_TRY(db.prepare(std::string("SELECT record FROM trigger_fires WHERE ") + condition +
                                " ORDER BY fired_at DESC LIMIT ?2"));
  CV_TRY_VOID(stmt.bind(1, id));
  // SQLite reads a negative LIMIT as no limit at all.
  CV_TRY_VOID(stmt.bind(2, limit));
  std::vector<TriggerFire> out;
  while (CV_TRY(stmt.step())) {
    const std::string record = CV_TRY(stmt.column_text(0));
    auto fire = json::from_text<TriggerFire>(record);
    // A skipped record has already used up a place in the LIMIT: with a limit of 10 and one
    // unreadable among them, 9 come back even if older fires exist.
    if (!fire) {
      calvorine_core::util::log_line("skipping unreadable trigger fire: " + fire.error().display());
      continue;
    }
    out.push_back(std::move(*fire));
  }
  return out;
}

// Looks only at fires that survived pruning, so a trigger whose kept fires all lack a started task
// gives none. It reads columns and not the JSON, so an unreadable record still counts.
Result<std::optional<std::string>> last_started_task(sqlite::Connection& db, const std::string& trigger_id) {
  auto stmt = CV_TRY(db.prepare(
      "SELECT task_id FROM trigger_fires WHERE trigger_id = ?1 AND status = ?2 AND task_id IS NOT NULL "
      "ORDER BY fired_at DESC LIMIT 1"));
  CV_TRY_VOID(stmt.bind(1, trigger_id));
  // Must equal the text that to_string gives for the started status, since record_fire fills the
  // column with that.
  CV_TRY_VOID(stmt.bind(2, std::string_view("started")));
  if (!CV_TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>(CV_TRY(stmt.column_text(0)));
}

}  // namespace calvorine_lib::store::triggers
