#include "inbox/notifications.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "state/common.h"
#include "json/record.h"
#include "store/paths.h"
#include "store/pragmas.h"
#include "registry/projects.h"


namespace calvorine_lib::commands {

void write_json(std::string& out, const InboxNotice& notice) {
  using calvorine_core::json::write_json;
  // The notification's own keys inline: its object without the closing brace, then ours.
  write_json(out, notice.notification);
  out.pop_back();
  out += ",\"actor\":";
  write_json(out, notice.actor);
  out += ",\"localProjectId\":";
  write_json(out, notice.local_project_id);
  out += ",\"taskLabel\":";
  write_json(out, notice.task_label);
  out += '}';
}

namespace notifications_store {

namespace {

constexpr const char* kColumns =
    "id, project_id, actor_user_id, kind, task_id, task_number, title, body, cause_event_id, created_at, updated_at, "
    "read_at";

Result<Notification> row(const sqlite::Statement& s) {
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

Result<std::vector<Notification>> select(sqlite::Connection& db, const std::string& where, std::int64_t limit) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kColumns + " FROM notifications" + where +
                                " ORDER BY created_at DESC, id DESC LIMIT ?1"));
  CV_TRY_VOID(stmt.bind(1, limit));
  std::vector<Notification> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(row(stmt)));
  return out;
}

}  // namespace

Result<sqlite::Connection> open_in(const std::string& data_dir) {
  CV_TRY_VOID(calvorine_core::store::paths::ensure_dir(data_dir));
  sqlite::OpenOptions options;
  options.busy_timeout_ms = 10'000;
  auto db = CV_TRY(sqlite::Connection::open((std::filesystem::path(data_dir) / "notifications.db").string(), options));
  CV_TRY(calvorine_core::store::pragmas::apply_write_pragmas(db));
  CV_TRY_VOID(db.exec(
      "CREATE TABLE IF NOT EXISTS notifications (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, "
      "actor_user_id TEXT NOT NULL, kind TEXT NOT NULL, task_id TEXT, task_number INTEGER, title TEXT NOT NULL, "
      "body TEXT, cause_event_id TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, read_at INTEGER, "
      "surfaced_at INTEGER, read_pending INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX IF NOT EXISTS idx_notifications_created ON notifications (created_at DESC, id);"
      "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"));
  return db;
}

Result<std::vector<Notification>> list(sqlite::Connection& db, std::int64_t limit) { return select(db, "", limit); }

Result<std::vector<Notification>> unsurfaced(sqlite::Connection& db, std::int64_t limit) {
  return select(db, " WHERE read_at IS NULL AND surfaced_at IS NULL", limit);
}

Result<void> mark_surfaced(sqlite::Connection& db, const std::vector<std::string>& ids, std::int64_t at) {
  for (const auto& id : ids) {
    auto stmt = CV_TRY(db.prepare("UPDATE notifications SET surfaced_at = ?2 WHERE id = ?1 AND surfaced_at IS NULL"));
    CV_TRY_VOID(stmt.bind(1, id));
    CV_TRY_VOID(stmt.bind(2, at));
    CV_TRY(stmt.step());
  }
  return {};
}

Result<std::int64_t> unread_count(sqlite::Connection& db) {
  auto stmt = CV_TRY(db.prepare("SELECT COUNT(*) FROM notifications WHERE read_at IS NULL"));
  CV_TRY(stmt.step());
  return CV_TRY(stmt.column_i64(0));
}

}  // namespace notifications_store

namespace {

template <class T>
InboxResult<T> as_text(calvorine_core::store::Result<T>&& r) {
  if (!r) return std::unexpected(r.error().display());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

InboxResult<sqlite::Connection> open_store() {
  auto dir = core_data_dir();
  if (!dir) return std::unexpected(dir.error().display());
  return as_text(notifications_store::open_in(*dir));
}

std::int64_t clamp_limit(std::optional<std::int64_t> limit, std::int64_t fallback, std::int64_t most) {
  if (!limit) return fallback;
  return std::clamp<std::int64_t>(*limit, 1, most);
}

struct BoundProject {
  std::string local_id;
  std::string key;
};

}  // namespace

InboxResult<std::vector<InboxNotice>> decorate(AppState& state, const std::vector<Notification>& notifications) {
  if (notifications.empty()) return std::vector<InboxNotice>{};
  using calvorine_core::store::Result;
  auto bound = state.with_registry([](store::Registry& reg) -> Result<std::map<std::string, BoundProject>> {
    std::map<std::string, BoundProject> out;
    for (const auto& p : CV_TRY(store::registry::list_projects(reg))) {
      auto binding = store::registry::get_cloud_binding(reg, p.id);
      // One unreadable binding only leaves that project out.
      if (!binding || !*binding) continue;
      out.emplace((*binding)->first, BoundProject{p.id, p.key});
    }
    return out;
  });
  if (!bound) return std::unexpected(bound.error().display());
  using MemberKey = std::pair<std::string, std::string>;
  auto members = state.with_registry([&](store::Registry& reg) -> Result<std::map<MemberKey, store::members::MemberDisplay>> {
    std::map<MemberKey, store::members::MemberDisplay> out;
    for (const auto& n : notifications) {
      MemberKey key{n.project_id, n.actor_user_id};
      if (out.contains(key)) continue;
      out.emplace(std::move(key), CV_TRY(store::members::resolve(reg, n.project_id, n.actor_user_id)));
    }
    return out;
  });
  if (!members) return std::unexpected(members.error().display());
  std::vector<InboxNotice> out;
  out.reserve(notifications.size());
  for (const auto& n : notifications) {
    InboxNotice notice{n, {}, std::nullopt, std::nullopt};
    const auto m = members->find({n.project_id, n.actor_user_id});
    notice.actor = m != members->end() ? m->second : store::members::unresolved(n.actor_user_id);
    if (const auto p = bound->find(n.project_id); p != bound->end()) {
      notice.local_project_id = p->second.local_id;
      if (n.task_number) notice.task_label = p->second.key + "-" + std::to_string(*n.task_number);
    }
    out.push_back(std::move(notice));
  }
  return out;
}

InboxResult<std::vector<InboxNotice>> list_notifications(AppState& state, std::optional<std::int64_t> limit) {
  auto db = open_store();
  if (!db) return std::unexpected(std::move(db).error());
  auto rows = as_text(notifications_store::list(*db, clamp_limit(limit, 50, 500)));
  if (!rows) return std::unexpected(std::move(rows).error());
  return decorate(state, *rows);
}

InboxResult<std::vector<InboxNotice>> take_unsurfaced_notifications(AppState& state, std::optional<std::int64_t> limit) {
  auto db = open_store();
  if (!db) return std::unexpected(std::move(db).error());
  auto rows = as_text(notifications_store::unsurfaced(*db, clamp_limit(limit, 3, 20)));
  if (!rows) return std::unexpected(std::move(rows).error());
  auto decorated = decorate(state, *rows);
  if (!decorated) return decorated;
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (const auto& n : *rows) ids.push_back(n.id);
  auto marked = as_text(notifications_store::mark_surfaced(*db, ids, now_millis()));
  if (!marked) return std::unexpected(std::move(marked).error());
  return decorated;
}

InboxResult<std::int64_t> unread_notification_count(AppState&) {
  auto db = open_store();
  if (!db) return std::unexpected(std::move(db).error());
  return as_text(notifications_store::unread_count(*db));
}

}  // namespace calvorine_lib::commands
