// The task_state and task_dependencies projections: kept current by the append path, rebuilt
// from the events on demand, and read back hydrated.
#include "domain/task_fold.h"
#include "json/codec.h"
#include "store/dependencies.h"
#include "store/events_tasks.h"
#include "store/search.h"
#include "util/log.h"

namespace calvorine_core::store::events {

namespace {

// run_started … node_reentered: the run fold settles over the whole stream, never one event.
bool is_circuit_run_kind(std::size_t index) { return index >= 97 && index <= 104; }

Result<std::optional<domain::Task>> full_fold(Connection& conn, std::string_view task_id) {
  const auto events = CV_TRY(load_task_events(conn, task_id));
  return domain::fold_task(events);
}

}  // namespace

Result<std::optional<domain::Task>> incremental_projection(Connection& conn, std::string_view task_id,
                                                           const domain::Event& event) {
  if (is_circuit_run_kind(event.payload.index())) return full_fold(conn, task_id);
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  if (!CV_TRY(stmt.step())) return full_fold(conn, task_id);
  const std::string data = CV_TRY(stmt.column_text(0));
  stmt.reset();
  auto cached = json::from_text<domain::Task>(data);
  if (!cached) {
    // A row that no longer reads must not block every later append: the events are the truth.
    util::warn("task " + std::string(task_id) + " has an unreadable cached row (" + cached.error().display() +
               "); folding its events again");
    return full_fold(conn, task_id);
  }
  cached->apply(event);
  return std::optional<domain::Task>(std::move(*cached));
}

Result<void> upsert_task_projection(Connection& conn, const domain::Task& task) {
  const std::string data = json::to_text(task);
  {
    auto stmt = CV_TRY(conn.prepare(
        "INSERT INTO task_state (id, number, title, description, state, priority, assignee, initiative, parent_id, "
        "created_at, updated_at, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
        "ON CONFLICT(id) DO UPDATE SET number = excluded.number, title = excluded.title, "
        "description = excluded.description, state = excluded.state, priority = excluded.priority, "
        "assignee = excluded.assignee, initiative = excluded.initiative, parent_id = excluded.parent_id, "
        "updated_at = excluded.updated_at, data = excluded.data"));
    CV_TRY_VOID(stmt.bind_all(task.id, task.number, task.title, task.description, domain::to_string(task.state),
                              domain::to_string(task.priority), task.assignee, task.initiative, task.parent_id,
                              task.created_at, task.updated_at, data));
    CV_TRY_VOID(stmt.step());
  }
  {
    auto del = CV_TRY(conn.prepare("DELETE FROM task_dependencies WHERE task_id = ?1"));
    CV_TRY_VOID(del.bind(1, task.id));
    CV_TRY_VOID(del.step());
  }
  for (const auto& dep : task.depends_on) {
    auto ins = CV_TRY(conn.prepare("INSERT OR IGNORE INTO task_dependencies (task_id, depends_on) VALUES (?1, ?2)"));
    CV_TRY_VOID(ins.bind(1, task.id));
    CV_TRY_VOID(ins.bind(2, dep));
    CV_TRY_VOID(ins.step());
  }
  return {};
}

Result<void> rebuild_projections(Connection& conn) {
  {
    auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
    CV_TRY_VOID(conn.exec("DELETE FROM task_state; DELETE FROM task_dependencies"));
    std::vector<std::string> streams;
    {
      auto stmt = CV_TRY(conn.prepare("SELECT DISTINCT task_id FROM events"));
      while (CV_TRY(stmt.step())) streams.push_back(CV_TRY(stmt.column_text(0)));
    }
    for (const auto& stream : streams) {
      if (stream == domain::kProjectStream) continue;
      if (auto task = CV_TRY(full_fold(conn, stream))) CV_TRY_VOID(upsert_task_projection(conn, *task));
    }
    CV_TRY_VOID(search::rebuild(conn, 0));
    CV_TRY_VOID(tx.commit());
  }
  return search::drain_inner(conn, std::nullopt, nullptr);
}

Result<std::optional<domain::Task>> projected_task(Connection& conn, std::string_view task_id) {
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  if (!CV_TRY(stmt.step())) return std::optional<domain::Task>();
  const std::string data = CV_TRY(stmt.column_text(0));
  return std::optional<domain::Task>(CV_TRY(json::from_text<domain::Task>(data)));
}

Result<std::int64_t> count_children(Connection& conn, std::string_view task_id) {
  auto stmt = CV_TRY(conn.prepare("SELECT COUNT(*) FROM task_state WHERE parent_id = ?1"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  if (!CV_TRY(stmt.step())) return std::int64_t{0};
  return CV_TRY(stmt.column_i64(0));
}

Result<domain::Task> hydrate_task(Connection& conn, std::string_view data) {
  auto task = CV_TRY(json::from_text<domain::Task>(data));
  task.child_count = CV_TRY(count_children(conn, task.id));
  task.number_pending = CV_TRY(is_number_pending(conn, task.id));
  task.blocked_by = CV_TRY(dependencies::unresolved_for(conn, task));
  return task;
}

}  // namespace calvorine_core::store::events
