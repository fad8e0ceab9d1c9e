// The task_state and task_dependencies projections: kept current by the append path, rebuilt
// from the events on demand, and read back hydrated.
#include <mutex>
#include <span>
#include <unordered_map>

#include "circuit/run_fold.h"
#include "domain/task_fold.h"
#include "json/codec.h"
#include "store/dependencies.h"
#include "store/events_tasks.h"
#include "store/search.h"
#include "util/log.h"

namespace calvorine_core::store::events {

namespace {

// run_started … node_reentered: the events the run folds take.
bool is_circuit_run_kind(std::size_t index) { return index >= 97 && index <= 104; }

// The run folds of a task as they stood after its stream's last event, so that a run event is
// folded onto them instead of replaying the whole stream from the ledger. An entry is used only
// when the ledger still holds exactly what it was folded from (the stream's length and its last
// event), so rolled-back appends, pulled events and writers in other processes all fall back to
// the full fold.
struct RunFoldEntry {
  std::int64_t count = 0;
  std::string last_id;
  circuit::RunFold fold;
  domain::Task task;  // folded from the events alone, so a run event never builds on a stale row
};

std::mutex g_run_folds_mutex;  // guards g_run_folds
std::unordered_map<std::string, RunFoldEntry> g_run_folds;
constexpr std::size_t kMaxRunFolds = 256;

void remember(const std::string& task_id, RunFoldEntry entry) {
  std::lock_guard lock(g_run_folds_mutex);
  if (g_run_folds.size() >= kMaxRunFolds && !g_run_folds.contains(task_id)) g_run_folds.clear();
  g_run_folds[task_id] = std::move(entry);
}

void forget(const std::string& task_id) {
  std::lock_guard lock(g_run_folds_mutex);
  g_run_folds.erase(task_id);
}

std::optional<RunFoldEntry> remembered(const std::string& task_id) {
  std::lock_guard lock(g_run_folds_mutex);
  auto it = g_run_folds.find(task_id);
  if (it == g_run_folds.end()) return std::nullopt;
  return it->second;
}

// Whether the stream is the remembered one plus `event`. Only a local append reaches here, and it
// carries the ledger's newest stamp, so it sorts last; one more row than remembered, with the
// remembered last row still there, leaves no room for a row that sorts in between (a pull adds a
// row, a rolled-back append takes its row away).
Result<bool> extends(Connection& conn, std::string_view task_id, const RunFoldEntry& entry) {
  auto count = CV_TRY(conn.prepare("SELECT COUNT(*) FROM events WHERE task_id = ?1"));
  CV_TRY_VOID(count.bind(1, task_id));
  if (!CV_TRY(count.step())) return false;
  const auto rows = CV_TRY(count.column_i64(0));
  count.reset();
  if (rows != entry.count + 1) return false;
  auto last = CV_TRY(conn.prepare("SELECT 1 FROM events WHERE id = ?1 AND task_id = ?2"));
  CV_TRY_VOID(last.bind(1, entry.last_id));
  CV_TRY_VOID(last.bind(2, task_id));
  const bool there = CV_TRY(last.step());
  last.reset();
  return there;
}

void settle_runs(domain::Task& task, const circuit::RunFold& fold) {
  auto copy = fold;
  task.run = std::move(copy.run).settle();
  task.review_run = std::move(copy.review).settle();
}

// Folds the whole stream; with `seed`, remembers its run folds for the next run event.
Result<std::optional<domain::Task>> full_fold(Connection& conn, std::string_view task_id, bool seed = false) {
  const auto events = CV_TRY(load_task_events(conn, task_id));
  auto task = domain::fold_task(events);
  const std::string id(task_id);
  if (!task || events.empty()) {
    forget(id);
    return task;
  }
  if (!seed) return task;
  RunFoldEntry entry;
  entry.task = *task;
  entry.count = static_cast<std::int64_t>(events.size());
  entry.last_id = events.back().id;
  for (const auto& e : std::span(events).subspan(1)) entry.fold.observe(e.payload, e.timestamp, e.replica_id);
  remember(id, std::move(entry));
  return task;
}

Result<std::optional<domain::Task>> cached_row(Connection& conn, std::string_view task_id) {
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  if (!CV_TRY(stmt.step())) return std::optional<domain::Task>();
  const std::string data = CV_TRY(stmt.column_text(0));
  stmt.reset();
  auto cached = json::from_text<domain::Task>(data);
  if (!cached) {
    // A row that no longer reads must not block every later append: the events are the truth.
    util::warn("task " + std::string(task_id) + " has an unreadable cached row (" + cached.error().display() +
               "); folding its events again");
    return std::optional<domain::Task>();
  }
  return std::optional<domain::Task>(std::move(*cached));
}

}  // namespace

Result<std::optional<domain::Task>> incremental_projection(Connection& conn, std::string_view task_id,
                                                           const domain::Event& event) {
  const std::string id(task_id);
  const bool run_kind = is_circuit_run_kind(event.payload.index());
  auto entry = remembered(id);
  if (entry && !CV_TRY(extends(conn, task_id, *entry))) {
    forget(id);
    entry.reset();
  }
  if (run_kind) {
    if (!entry) return full_fold(conn, task_id, true);
    entry->count += 1;
    entry->last_id = event.id;
    entry->task.apply(event);
    entry->fold.observe(event.payload, event.timestamp, event.replica_id);
    settle_runs(entry->task, entry->fold);
    auto task = entry->task;
    remember(id, std::move(*entry));
    return std::optional<domain::Task>(std::move(task));
  }
  auto cached = CV_TRY(cached_row(conn, task_id));
  if (!cached) return full_fold(conn, task_id, entry.has_value());
  cached->apply(event);
  if (entry) {
    entry->count += 1;
    entry->last_id = event.id;
    entry->task.apply(event);
    remember(id, std::move(*entry));
  }
  return cached;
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
