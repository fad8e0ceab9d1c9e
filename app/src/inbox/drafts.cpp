#include "inbox/drafts.h"

#include <filesystem>
#include <functional>

#include "state/common.h"
#include "refusal_texts/texts_links.h"
#include "domain/payloads/task_fields.h"
#include "json/record.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "util/uuid.h"


namespace calvorine_lib::commands {


namespace events = calvorine_core::store::events;

namespace {

constexpr const char* kColumns =
    "id, title, body, captured_at, captured_on, updated_at, updated_by, filed_at, filed_task_id, filed_task_label, "
    "discarded_at";

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

LinkResult<Draft> row(const sqlite::Statement& s) {
  Draft d;
  d.id = CV_TRY(s.column_text(0));
  d.title = CV_TRY(s.column_text(1));
  d.body = CV_TRY(s.column_text(2));
  d.captured_at = CV_TRY(s.column_i64(3));
  d.captured_on = CV_TRY(s.column_optional_text(4));
  d.updated_at = CV_TRY(s.column_i64(5));
  d.updated_by = CV_TRY(s.column_text(6));
  if (auto at = CV_TRY(s.column_optional_i64(7))) {
    d.filed = Filed{*at, CV_TRY(s.column_text(8)), CV_TRY(s.column_optional_text(9))};
  }
  d.discarded_at = CV_TRY(s.column_optional_i64(10));
  return d;
}

LinkResult<std::string> replica_id(sqlite::Connection& db) {
  {
    auto stmt = CV_TRY(db.prepare("SELECT value FROM meta WHERE key = 'replica_id'"));
    if (CV_TRY(stmt.step())) return CV_TRY(stmt.column_text(0));
  }
  const std::string id = calvorine_core::util::new_uuid_v4();
  auto stmt = CV_TRY(db.prepare("INSERT OR IGNORE INTO meta (key, value) VALUES ('replica_id', ?1)"));
  CV_TRY_VOID(stmt.bind(1, id));
  CV_TRY(stmt.step());
  return replica_id(db);
}

std::string label_part(const Filed& f) { return f.task_label ? " as " + *f.task_label : std::string(); }

// The draft, while it is open.
LinkResult<Draft> require_open(sqlite::Connection& db, const std::string& id) {
  auto d = CV_TRY(drafts_store::get(db, id));
  if (!d) return std::unexpected(StoreError::other(texts::no_draft(id)));
  if (d->discarded_at) return std::unexpected(StoreError::other(texts::draft_discarded(id)));
  if (d->filed) return std::unexpected(StoreError::other(texts::draft_filed(id, label_part(*d->filed))));
  return std::move(*d);
}

LinkResult<Draft> update(sqlite::Connection& db, const std::string& id, const std::string& sql,
                         const std::function<LinkResult<void>(sqlite::Statement&)>& bind) {
  CV_TRY(require_open(db, id));
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, id));
  CV_TRY_VOID(bind(stmt));
  CV_TRY(stmt.step());
  auto d = CV_TRY(drafts_store::get(db, id));
  if (!d) return std::unexpected(StoreError::other(texts::no_draft(id)));
  return std::move(*d);
}

}  // namespace

namespace drafts_store {

LinkResult<sqlite::Connection> open() {
  const std::string dir = CV_TRY(core_data_dir());
  CV_TRY_VOID(calvorine_core::store::paths::ensure_dir(dir));
  sqlite::OpenOptions options;
  auto db = CV_TRY(sqlite::Connection::open((std::filesystem::path(dir) / "drafts.db").string(), options));
  CV_TRY_VOID(db.exec(
      "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS drafts (id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL, "
      "captured_at INTEGER NOT NULL, captured_on TEXT, updated_at INTEGER NOT NULL, updated_by TEXT NOT NULL, "
      "filed_at INTEGER, filed_task_id TEXT, filed_task_label TEXT, discarded_at INTEGER);"
      "CREATE INDEX IF NOT EXISTS idx_drafts_captured ON drafts (captured_at DESC, id DESC);"));
  return db;
}

LinkResult<std::optional<Draft>> get(sqlite::Connection& db, const std::string& id) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kColumns + " FROM drafts WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, id));
  if (!CV_TRY(stmt.step())) return std::optional<Draft>{};
  return std::optional<Draft>(CV_TRY(row(stmt)));
}

}  // namespace drafts_store

LinkResult<Draft> capture_draft(const std::string& title, const std::string& body) {
  auto db = CV_TRY(drafts_store::open());
  const std::string by = CV_TRY(replica_id(db));
  const std::string id = calvorine_core::util::new_uuid_v4();
  const std::int64_t now = now_millis();
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO drafts (id, title, body, captured_at, captured_on, updated_at, updated_by) "
      "VALUES (?1, ?2, ?3, ?4, 'Mac', ?4, ?5)"));
  CV_TRY_VOID(stmt.bind(1, id));
  CV_TRY_VOID(stmt.bind(2, trim(title)));
  CV_TRY_VOID(stmt.bind(3, body));
  CV_TRY_VOID(stmt.bind(4, now));
  CV_TRY_VOID(stmt.bind(5, by));
  CV_TRY(stmt.step());
  auto d = CV_TRY(drafts_store::get(db, id));
  return std::move(*d);
}

LinkResult<Draft> edit_draft(const std::string& draft_id, const std::string& title, const std::string& body) {
  auto db = CV_TRY(drafts_store::open());
  const std::string by = CV_TRY(replica_id(db));
  const std::int64_t now = now_millis();
  return update(db, draft_id, "UPDATE drafts SET title = ?2, body = ?3, updated_at = ?4, updated_by = ?5 WHERE id = ?1",
                [&](sqlite::Statement& s) -> LinkResult<void> {
                  CV_TRY_VOID(s.bind(2, trim(title)));
                  CV_TRY_VOID(s.bind(3, body));
                  CV_TRY_VOID(s.bind(4, now));
                  return s.bind(5, by);
                });
}

LinkResult<Draft> discard_draft(const std::string& draft_id) {
  auto db = CV_TRY(drafts_store::open());
  const std::string by = CV_TRY(replica_id(db));
  const std::int64_t now = now_millis();
  return update(db, draft_id, "UPDATE drafts SET discarded_at = ?2, updated_at = ?2, updated_by = ?3 WHERE id = ?1",
                [&](sqlite::Statement& s) -> LinkResult<void> {
                  CV_TRY_VOID(s.bind(2, now));
                  return s.bind(3, by);
                });
}

LinkResult<std::int64_t> count_drafts() {
  auto db = CV_TRY(drafts_store::open());
  auto stmt = CV_TRY(db.prepare("SELECT COUNT(*) FROM drafts WHERE filed_at IS NULL AND discarded_at IS NULL"));
  CV_TRY(stmt.step());
  return CV_TRY(stmt.column_i64(0));
}

LinkResult<std::vector<Draft>> list_drafts() {
  auto db = CV_TRY(drafts_store::open());
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kColumns +
                                " FROM drafts WHERE filed_at IS NULL AND discarded_at IS NULL "
                                "ORDER BY captured_at DESC, id DESC"));
  std::vector<Draft> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(row(stmt)));
  return out;
}

LinkResult<calvorine_core::domain::Task> file_draft(AppState& state, const std::string& draft_id,
                                                    const std::string& project_id, const std::string& title,
                                                    const std::string& description) {
  {
    auto db = CV_TRY(drafts_store::open());
    auto d = CV_TRY(drafts_store::get(db, draft_id));
    if (!d) return std::unexpected(StoreError::other(texts::no_draft(draft_id)));
    if (d->filed) return std::unexpected(StoreError::other(texts::draft_was_filed(label_part(*d->filed))));
    if (d->discarded_at) return std::unexpected(StoreError::other(std::string(texts::kDraftWasDiscarded)));
  }
  const std::string clean = trim(title);
  if (clean.empty()) return std::unexpected(StoreError::other(std::string(texts::kTaskNeedsTitle)));
  const std::int64_t now = now_millis();
  auto project = state.with_registry([&](store::Registry& reg) -> LinkResult<std::pair<bool, std::optional<std::string>>> {
    const bool cloud = CV_TRY(store::registry::get_cloud_binding(reg, project_id)).has_value();
    auto p = store::registry::get_project(reg, project_id);
    return std::make_pair(cloud, p ? std::optional<std::string>(p->key) : std::nullopt);
  });
  if (!project) return std::unexpected(std::move(project).error());
  const auto [cloud, key] = *project;
  auto created = with_project_ledger(state, project_id, [&](sqlite::Connection& c) {
    return cloud ? events::create_cloud_task(c, calvorine_core::domain::Actor::user(), clean, std::nullopt, std::nullopt, now)
                 : events::create_task(c, calvorine_core::domain::Actor::user(), clean, std::nullopt, std::nullopt, now);
  });
  if (!created) return std::unexpected(std::move(created).error());
  const std::string task_id = created->task.id;
  std::optional<std::string> label;
  if (!cloud && key) label = *key + "-" + std::to_string(created->task.number);
  // The filing is recorded before the description and the read-back, so that no later failure
  // leaves an open draft whose retry would create the task a second time.
  {
    auto db = CV_TRY(drafts_store::open());
    const std::string by = CV_TRY(replica_id(db));
    CV_TRY(update(db, draft_id,
                  "UPDATE drafts SET filed_at = ?2, filed_task_id = ?3, filed_task_label = ?4, updated_at = ?2, "
                  "updated_by = ?5 WHERE id = ?1",
                  [&](sqlite::Statement& s) -> LinkResult<void> {
                    CV_TRY_VOID(s.bind(2, now));
                    CV_TRY_VOID(s.bind(3, task_id));
                    CV_TRY_VOID(s.bind(4, label));
                    return s.bind(5, by);
                  }));
  }
  auto task = with_project_ledger(state, project_id, [&](sqlite::Connection& c) -> LinkResult<calvorine_core::domain::Task> {
    if (!trim(description).empty()) {
      calvorine_core::domain::payload::DescriptionChanged p;
      p.description = description;
      CV_TRY(events::append_event(c, task_id, calvorine_core::domain::Actor::user(),
                                  calvorine_core::domain::EventPayload(std::move(p)), now));
    }
    return events::get_task(c, task_id);
  });
  notify_local_change(project_id);
  return task;
}

}  // namespace calvorine_lib::commands
