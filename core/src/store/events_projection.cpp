// The task_state and task_dependencies projections: kept current by the append path, rebuilt
// from the events on demand, and read back hydrated.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "circuit/run_fold.h"
#include "domain/payloads/sessions_runs.h"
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
// when the ledger still holds exactly what it was folded from, so rolled-back appends, pulled
// events and writers in other processes all fall back to the full fold.
struct RunFoldEntry {
  // The newest row the entry has taken (by rowid, the order rows were stored in) and its id.
  std::int64_t last_rowid = 0;
  std::string last_id;
  circuit::RunFold fold;
  domain::Task task;  // folded from the events alone, so a run event never builds on a stale row
};

// One ledger's task: two ledgers (a copied project, a test's second data folder) may hold the same
// task id, and their folds must never meet.
struct FoldKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // the handle's address for a ledger that is no file
  std::string task_id;
  bool operator==(const FoldKey&) const = default;
};
struct FoldKeyHash {
  std::size_t operator()(const FoldKey& k) const {
    std::size_t h = std::hash<std::string>()(k.task_id);
    h ^= std::hash<std::uint64_t>()(k.inode) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint64_t>()(k.device) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

// A task's remembered entry, folded in place under its own mutex.
struct FoldSlot {
  std::mutex mutex;  // guards entry
  std::optional<RunFoldEntry> entry;
};

std::mutex g_run_folds_mutex;  // guards g_run_folds (the table, not the slots' entries)
std::unordered_map<FoldKey, std::shared_ptr<FoldSlot>, FoldKeyHash> g_run_folds;
constexpr std::size_t kMaxRunFolds = 256;

// The ledger's file identity; none when the file cannot be looked at (then nothing is remembered).
std::optional<FoldKey> key_of(Connection& conn, std::string_view task_id) {
  FoldKey key;
  key.task_id = std::string(task_id);
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  if (file == nullptr || *file == '\0') {
    key.inode = reinterpret_cast<std::uintptr_t>(conn.raw());
    return key;
  }
  struct stat st {};
  if (::stat(file, &st) != 0) return std::nullopt;
  key.device = static_cast<std::uint64_t>(st.st_dev);
  key.inode = static_cast<std::uint64_t>(st.st_ino);
  return key;
}

std::shared_ptr<FoldSlot> slot_of(const FoldKey& key) {
  std::lock_guard lock(g_run_folds_mutex);
  auto it = g_run_folds.find(key);
  if (it != g_run_folds.end()) return it->second;
  // A slot still held by another thread stays usable to it; its entry is only lost to the table.
  if (g_run_folds.size() >= kMaxRunFolds) g_run_folds.clear();
  auto slot = std::make_shared<FoldSlot>();
  g_run_folds.emplace(key, slot);
  return slot;
}

// Whether the ledger's rows of the task are the remembered ones plus `added`, in that order, and
// if so the last one's rowid. Rows are stored with ever larger rowids, so anything added since the
// entry's last row (a pulled event, another process's append) shows after it, and an append that
// was rolled back took its row away (a later row may reuse the rowid, never the id). Only local
// appends reach here, carrying the ledger's newest stamps, so they also sort last in replay order.
Result<std::optional<std::int64_t>> extends(Connection& conn, std::string_view task_id, const RunFoldEntry& entry,
                                            std::span<const domain::Event> added) {
  // `+task_id` keeps the planner on the rowid range: only rows stored since the entry's last are read.
  auto stmt = CV_TRY(
      conn.prepare("SELECT rowid, id FROM events WHERE rowid >= ?1 AND +task_id = ?2 ORDER BY rowid LIMIT ?3"));
  CV_TRY_VOID(stmt.bind(1, entry.last_rowid));
  CV_TRY_VOID(stmt.bind(2, task_id));
  CV_TRY_VOID(stmt.bind(3, static_cast<std::int64_t>(added.size() + 2)));
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (CV_TRY(stmt.step())) rows.emplace_back(CV_TRY(stmt.column_i64(0)), CV_TRY(stmt.column_text(1)));
  stmt.reset();
  if (rows.size() != added.size() + 1) return std::optional<std::int64_t>();
  if (rows[0].first != entry.last_rowid || rows[0].second != entry.last_id) return std::optional<std::int64_t>();
  for (std::size_t i = 0; i < added.size(); ++i) {
    if (rows[i + 1].second != added[i].id) return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(rows.back().first);
}

// The task's newest stored row: its rowid and id.
Result<std::optional<std::pair<std::int64_t, std::string>>> newest_row(Connection& conn, std::string_view task_id) {
  using Row = std::optional<std::pair<std::int64_t, std::string>>;
  std::int64_t rowid = 0;
  {
    auto stmt = CV_TRY(conn.prepare("SELECT MAX(rowid) FROM events WHERE task_id = ?1"));
    CV_TRY_VOID(stmt.bind(1, task_id));
    if (!CV_TRY(stmt.step()) || CV_TRY(stmt.column_is_null(0))) return Row();
    rowid = CV_TRY(stmt.column_i64(0));
    stmt.reset();
  }
  auto stmt = CV_TRY(conn.prepare("SELECT id FROM events WHERE rowid = ?1"));
  CV_TRY_VOID(stmt.bind(1, rowid));
  if (!CV_TRY(stmt.step())) return Row();
  auto id = CV_TRY(stmt.column_text(0));
  stmt.reset();
  return Row(std::pair(rowid, std::move(id)));
}

// The lanes whose run a group of events changed.
struct Touched {
  bool run = false;
  bool review = false;
};

// Takes a run event into the entry's folds and notes the lane it went to; the other lane's run is
// unchanged by it.
void fold_run_event(RunFoldEntry& entry, const domain::Event& event, Touched& touched) {
  const auto run_records = entry.fold.run.records().size();
  entry.task.apply(event);
  entry.fold.observe(event.payload, event.timestamp, event.replica_id);
  const bool main_lane = event.payload.index() == domain::payload::RunStarted::kIndex ||
                         entry.fold.run.records().size() != run_records;
  (main_lane ? touched.run : touched.review) = true;
}

// Reads the touched lanes' runs off their folds once, after all of a group's events: the folds
// move on with each event, so this replays nothing.
void settle_touched(RunFoldEntry& entry, const Touched& touched) {
  if (touched.run) entry.task.run = entry.fold.run.state();
  if (touched.review) entry.task.review_run = entry.fold.review.state();
}

// Folds the whole stream; with `seed` (its mutex held), remembers its run folds there for the next
// run event.
Result<std::optional<domain::Task>> full_fold(Connection& conn, std::string_view task_id, FoldSlot* seed = nullptr) {
  const auto events = CV_TRY(load_task_events(conn, task_id));
  auto task = domain::fold_task(events);
  if (seed != nullptr) seed->entry.reset();
  if (!task || events.empty() || seed == nullptr) return task;
  const auto newest = CV_TRY(newest_row(conn, task_id));
  if (!newest) return task;
  RunFoldEntry entry;
  entry.task = *task;
  entry.last_rowid = newest->first;
  entry.last_id = newest->second;
  for (const auto& e : std::span(events).subspan(1)) entry.fold.observe(e.payload, e.timestamp, e.replica_id);
  seed->entry = std::move(entry);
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

Result<void> project_appended(Connection& conn, std::string_view task_id, std::span<const domain::Event> added) {
  if (added.empty()) return {};
  const bool run_kind =
      std::any_of(added.begin(), added.end(), [](const domain::Event& e) { return is_circuit_run_kind(e.payload.index()); });
  std::shared_ptr<FoldSlot> slot;
  if (auto key = key_of(conn, task_id)) {
    if (run_kind) {
      slot = slot_of(*key);
    } else {
      // Other events only keep an entry that exists current.
      std::lock_guard lock(g_run_folds_mutex);
      if (auto it = g_run_folds.find(*key); it != g_run_folds.end()) slot = it->second;
    }
  }
  std::unique_lock<std::mutex> held;
  RunFoldEntry* entry = nullptr;
  if (slot) {
    held = std::unique_lock(slot->mutex);
    if (slot->entry) {
      const auto next = CV_TRY(extends(conn, task_id, *slot->entry, added));
      if (next) {
        entry = &*slot->entry;
        entry->last_rowid = *next;
        entry->last_id = added.back().id;
      } else {
        slot->entry.reset();
      }
    }
  }
  if (run_kind) {
    if (entry == nullptr) {
      auto task = CV_TRY(full_fold(conn, task_id, slot.get()));
      if (!task) return {};
      return upsert_task_projection(conn, *task);
    }
    Touched touched;
    for (const auto& event : added) {
      if (is_circuit_run_kind(event.payload.index())) {
        fold_run_event(*entry, event, touched);
      } else {
        entry->task.apply(event);
      }
    }
    settle_touched(*entry, touched);
    return upsert_task_projection(conn, entry->task);
  }
  auto cached = CV_TRY(cached_row(conn, task_id));
  if (!cached) {
    auto task = CV_TRY(full_fold(conn, task_id, entry != nullptr ? slot.get() : nullptr));
    if (!task) return {};
    return upsert_task_projection(conn, *task);
  }
  for (const auto& event : added) {
    cached->apply(event);
    if (entry != nullptr) entry->task.apply(event);
  }
  return upsert_task_projection(conn, *cached);
}

Result<void> upsert_task_projection(Connection& conn, const domain::Task& task) {
  std::string data = json::to_text(task);
  // A row rewritten at the size it had is overwritten in place, and only its pages that changed
  // reach the log. A long task (a run of many step runs) grows a little with each run event, so
  // its text is padded with trailing blanks to a size class: the rewrite then keeps the row's size
  // and the unchanged front of the run is not written again. Readers skip trailing blanks.
  constexpr std::size_t kPaddedFrom = 16 * 1024;
  constexpr std::size_t kSizeClass = 16 * 1024;
  if (data.size() >= kPaddedFrom) data.resize((data.size() / kSizeClass + 1) * kSizeClass, ' ');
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

namespace {

// The members a read recomputes from other tables instead of taking them from the stored row.
Result<void> hydrate_members(Connection& conn, domain::Task& task) {
  task.child_count = CV_TRY(count_children(conn, task.id));
  task.number_pending = CV_TRY(is_number_pending(conn, task.id));
  task.blocked_by = CV_TRY(dependencies::unresolved_for(conn, task));
  return {};
}

}  // namespace

Result<domain::Task> hydrate_task(Connection& conn, std::string_view data) {
  auto task = CV_TRY(json::from_text<domain::Task>(data));
  CV_TRY_VOID(hydrate_members(conn, task));
  return task;
}

Result<std::optional<domain::Task>> remembered_task(Connection& conn, std::string_view task_id) {
  using Found = std::optional<domain::Task>;
  auto key = key_of(conn, task_id);
  if (!key) return Found();
  std::shared_ptr<FoldSlot> slot;
  {
    std::lock_guard lock(g_run_folds_mutex);
    auto it = g_run_folds.find(*key);
    if (it == g_run_folds.end()) return Found();
    slot = it->second;
  }
  Found task;
  {
    std::lock_guard held(slot->mutex);
    if (!slot->entry) return Found();
    // Current only while the entry's last row is still the task's newest: anything stored since
    // (pulled, another process's append) or a rolled-back append makes the stored row the truth.
    auto stmt = CV_TRY(
        conn.prepare("SELECT rowid, id FROM events WHERE rowid >= ?1 AND +task_id = ?2 ORDER BY rowid LIMIT 2"));
    CV_TRY_VOID(stmt.bind(1, slot->entry->last_rowid));
    CV_TRY_VOID(stmt.bind(2, task_id));
    std::vector<std::pair<std::int64_t, std::string>> rows;
    while (CV_TRY(stmt.step())) rows.emplace_back(CV_TRY(stmt.column_i64(0)), CV_TRY(stmt.column_text(1)));
    stmt.reset();
    if (rows.size() != 1 || rows[0].first != slot->entry->last_rowid || rows[0].second != slot->entry->last_id) {
      return Found();
    }
    task = slot->entry->task;
  }
  CV_TRY_VOID(hydrate_members(conn, *task));
  return task;
}

Result<domain::Task> current_task(Connection& conn, std::string_view task_id) {
  if (auto remembered = CV_TRY(remembered_task(conn, task_id))) return std::move(*remembered);
  return get_task(conn, task_id);
}

}  // namespace calvorine_core::store::events
