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

#include "circuit_engine/run_fold.h"
#include "domain/payloads/sessions_runs.h"
#include "json/codec.h"
#include "store/dependencies.h"
#include "store/events_internal.h"
#include "store/events_tasks.h"
#include "store/search.h"
#include "task_stream/fold.h"
#include "util/log.h"

namespace calvorine_core::store::events {

namespace {

// Writes the task_state row with `data` as the task's text (padded here) and its dependency edges.
// `edges_kept`: the stored dependency edges are known to be the task's; they are not rewritten.
Result<void> upsert_row(Connection& conn, const domain::Task& task, std::string data, bool edges_kept = false);

// run_started … node_reentered: the events the run folds take.
bool is_circuit_run_kind(std::size_t index) { return index >= 97 && index <= 104; }

// The run folds of a task as they stood after its stream's last event, so that a run event is
// folded onto them instead of replaying the whole stream from the ledger. An entry is used only
// when the ledger still holds exactly what it was folded from, so rolled-back appends, pulled
// events and writers in other processes all fall back to the full fold.
// The text of each step run of one lane's run, as last written into the row: a long run's step
// runs are most of its row, and an event changes only a few of them.
struct StepTexts {
  bool valid = false;  // false: not made yet, or the run was replaced whole
  std::vector<std::string> texts;
};

struct RunFoldEntry {
  // The newest row the entry has taken (by rowid, the order rows were stored in) and its id.
  std::int64_t last_rowid = 0;
  std::string last_id;
  circuit_engine::RunFold fold;
  // Folded from the events alone, so a run event never builds on a stale row. Shared with readers
  // (shared_current_task), so it is changed only while no reader holds it: see owned().
  std::shared_ptr<domain::Task> task;

  StepTexts run_texts;
  StepTexts review_texts;

  // The task to fold into: copied first when a reader still holds the one it has.
  domain::Task& owned() {
    if (task.use_count() > 1) task = std::make_shared<domain::Task>(*task);
    return *task;
  }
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
  entry.owned().apply(event);
  entry.fold.observe(event.payload, event.timestamp, event.replica_id);
  const bool main_lane = event.payload.index() == domain::payload::RunStarted::kIndex ||
                         entry.fold.run.records().size() != run_records;
  (main_lane ? touched.run : touched.review) = true;
}

// Brings a lane's step run texts up to `run`, given the indexes the fold wrote (none: any of them).
void refresh(StepTexts& texts, const std::optional<circuit::RunState>& run,
             const std::optional<std::vector<std::size_t>>& written) {
  if (!run) {
    texts.valid = false;
    texts.texts.clear();
    return;
  }
  const auto& steps = run->steps;
  if (!texts.valid || !written) {
    texts.texts.clear();
    texts.texts.reserve(steps.size());
    for (const auto& s : steps) texts.texts.push_back(json::to_text(s));
    texts.valid = true;
    return;
  }
  texts.texts.resize(steps.size());
  for (const std::size_t i : *written) texts.texts[i] = json::to_text(steps[i]);
}

// Reads the touched lanes' runs off their folds once, after all of a group's events: the folds
// move on with each event, so this replays nothing.
void settle_touched(RunFoldEntry& entry, const Touched& touched) {
  if (touched.run) {
    std::optional<std::vector<std::size_t>> written(std::in_place);
    entry.fold.run.state_into(entry.owned().run, &written);
    refresh(entry.run_texts, entry.task->run, written);
  }
  if (touched.review) {
    std::optional<std::vector<std::size_t>> written(std::in_place);
    entry.fold.review.state_into(entry.owned().review_run, &written);
    refresh(entry.review_texts, entry.task->review_run, written);
  }
}

// Where the value of `key` starts among the members of the object whose '{' is at `open`, in the
// compact text the JSON layer writes; npos when it has no such member.
std::size_t member_at(std::string_view text, std::size_t open, std::string_view key) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '"') {
      const std::size_t start = i + 1;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      // Only a key is followed by its colon.
      if (depth == 1 && i + 1 < text.size() && text[i + 1] == ':' && text.substr(start, i - start) == key) return i + 2;
      continue;
    }
    if (ch == '{' || ch == '[') {
      ++depth;
    } else if (ch == '}' || ch == ']') {
      if (--depth == 0) return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// The remembered task's text, as json::to_text writes it, with the step runs of both lanes taken
// from their texts instead of written again.
std::string remembered_text(RunFoldEntry& entry) {
  domain::Task& task = entry.owned();
  struct Lane {
    std::optional<circuit::RunState>* run;
    StepTexts* texts;
    std::string_view key;
    std::vector<circuit::StepRun> steps{};
    std::size_t at = std::string_view::npos;  // just inside the emptied "steps" array
  };
  Lane lanes[] = {{&task.run, &entry.run_texts, "run"}, {&task.review_run, &entry.review_texts, "reviewRun"}};
  for (auto& lane : lanes) {
    if (!*lane.run) continue;
    if (!lane.texts->valid || lane.texts->texts.size() != (*lane.run)->steps.size()) {
      refresh(*lane.texts, *lane.run, std::nullopt);
    }
    lane.steps = std::move((*lane.run)->steps);
    (*lane.run)->steps.clear();
  }
  std::string shell = json::to_text(task);
  for (auto& lane : lanes) {
    if (!*lane.run) continue;
    (*lane.run)->steps = std::move(lane.steps);
  }
  std::size_t total = shell.size();
  for (auto& lane : lanes) {
    if (!*lane.run) continue;
    const std::size_t run_at = member_at(shell, 0, lane.key);
    const std::size_t steps_at =
        run_at == std::string_view::npos || shell[run_at] != '{' ? run_at : member_at(shell, run_at, "steps");
    if (steps_at == std::string_view::npos || shell.compare(steps_at, 2, "[]") != 0) return json::to_text(task);
    lane.at = steps_at + 1;
    for (const auto& t : lane.texts->texts) total += t.size() + 1;
  }
  std::string out;
  out.reserve(total);
  std::size_t from = 0;
  // "run" is written before "reviewRun".
  if (lanes[0].at != std::string_view::npos && lanes[1].at != std::string_view::npos && lanes[1].at < lanes[0].at) {
    std::swap(lanes[0], lanes[1]);
  }
  for (const auto& lane : lanes) {
    if (lane.at == std::string_view::npos) continue;
    out.append(shell, from, lane.at - from);
    bool first = true;
    for (const auto& t : lane.texts->texts) {
      if (!first) out += ',';
      first = false;
      out += t;
    }
    from = lane.at;
  }
  out.append(shell, from, std::string_view::npos);
  return out;
}

// Folds the whole stream, its creation first; with `seed` (its mutex held), remembers its run
// folds there for the next run event.
Result<std::optional<domain::Task>> full_fold(Connection& conn, std::string_view task_id, FoldSlot* seed = nullptr) {
  auto events = CV_TRY(load_task_events(conn, task_id));
  detail::creation_first(events, task_id);
  auto task = task_stream::fold_task(events);
  if (seed != nullptr) seed->entry.reset();
  if (!task || events.empty() || seed == nullptr) return task;
  const auto newest = CV_TRY(newest_row(conn, task_id));
  if (!newest) return task;
  RunFoldEntry entry;
  entry.task = std::make_shared<domain::Task>(*task);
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
        entry->owned().apply(event);
      }
    }
    settle_touched(*entry, touched);
    return upsert_row(conn, *entry->task, remembered_text(*entry));
  }
  auto cached = CV_TRY(cached_row(conn, task_id));
  if (!cached) {
    auto task = CV_TRY(full_fold(conn, task_id, entry != nullptr ? slot.get() : nullptr));
    if (!task) return {};
    return upsert_task_projection(conn, *task);
  }
  for (const auto& event : added) {
    cached->apply(event);
    if (entry != nullptr) entry->owned().apply(event);
  }
  return upsert_task_projection(conn, *cached);
}

Result<void> upsert_task_projection(Connection& conn, const domain::Task& task) {
  return upsert_row(conn, task, json::to_text(task));
}

Result<void> upsert_task_projection(Connection& conn, const domain::Task& task, std::string data, bool edges_kept) {
  return upsert_row(conn, task, std::move(data), edges_kept);
}

bool takes_run_fold(std::span<const domain::Event> added) {
  return std::any_of(added.begin(), added.end(),
                     [](const domain::Event& e) { return is_circuit_run_kind(e.payload.index()); });
}

namespace {

Result<void> upsert_row(Connection& conn, const domain::Task& task, std::string data, bool edges_kept) {
  // A row rewritten at the size it had is overwritten in place, and only its pages that changed
  // reach the log. A long task (a run of many step runs) grows a little with each run event, so
  // its text is padded with trailing blanks to a size class: the rewrite then keeps the row's size
  // and the unchanged front of the run is not written again. Readers skip trailing blanks.
  constexpr std::size_t kPaddedFrom = 16 * 1024;
  constexpr std::size_t kSizeClass = 16 * 1024;
  if (data.size() >= kPaddedFrom) data.resize((data.size() / kSizeClass + 1) * kSizeClass, ' ');
  // Setting an indexed column, even to the value it holds, rewrites its index entry; most rewrites
  // keep the state and the parent, so those are matched instead of set, and only a row that
  // changes either (or is new) takes the full upsert.
  bool updated = false;
  {
    auto stmt = CV_TRY(conn.prepare(
        "UPDATE task_state SET number = ?2, title = ?3, description = ?4, priority = ?6, assignee = ?7, "
        "initiative = ?8, updated_at = ?11, data = ?12 WHERE id = ?1 AND state = ?5 AND parent_id IS ?9"));
    CV_TRY_VOID(stmt.bind_all(task.id, task.number, task.title, task.description, domain::to_string(task.state),
                              domain::to_string(task.priority), task.assignee, task.initiative, task.parent_id,
                              task.created_at, task.updated_at, data));
    CV_TRY_VOID(stmt.step());
    updated = conn.changes() == 1;
  }
  if (!updated) {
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
  if (edges_kept) return {};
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

}  // namespace

void detail::creation_first(std::vector<domain::Event>& events, std::string_view task_id) {
  const std::size_t moved = task_stream::put_creation_first(events);
  if (moved == 0) return;
  // A pulled id is outside text: one short line of it.
  std::string shown;
  for (char c : task_id.substr(0, 64)) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  util::warn("task " + shown + " has " + std::to_string(moved) +
             (moved == 1 ? " event" : " events") + " stamped before its creation; folded after it");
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
struct ReadMembers {
  std::int64_t child_count = 0;
  bool number_pending = false;
  std::vector<std::string> blocked_by;
};

Result<ReadMembers> read_members(Connection& conn, const domain::Task& task) {
  ReadMembers m;
  // One read of the sub-tasks serves both their count and the open ones that block.
  const auto children = CV_TRY(dependencies::children_of(conn, task.id));
  m.child_count = children.count;
  m.number_pending = CV_TRY(is_number_pending(conn, task.id));
  m.blocked_by = CV_TRY(dependencies::unresolved_with(conn, task, children));
  return m;
}

Result<void> hydrate_members(Connection& conn, domain::Task& task) {
  auto m = CV_TRY(read_members(conn, task));
  task.child_count = m.child_count;
  task.number_pending = m.number_pending;
  task.blocked_by = std::move(m.blocked_by);
  return {};
}

}  // namespace

Result<domain::Task> hydrate_task(Connection& conn, std::string_view data) {
  auto task = CV_TRY(json::from_text<domain::Task>(data));
  CV_TRY_VOID(hydrate_members(conn, task));
  return task;
}

namespace {

// The remembered task itself (shared, never copied here); none when nothing is remembered or the
// ledger holds rows the fold has not taken.
Result<std::shared_ptr<const domain::Task>> remembered_shared(Connection& conn, std::string_view task_id) {
  using Found = std::shared_ptr<const domain::Task>;
  auto key = key_of(conn, task_id);
  if (!key) return Found();
  std::shared_ptr<FoldSlot> slot;
  {
    std::lock_guard lock(g_run_folds_mutex);
    auto it = g_run_folds.find(*key);
    if (it == g_run_folds.end()) return Found();
    slot = it->second;
  }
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
  return Found(slot->entry->task);
}

}  // namespace

Result<std::optional<domain::Task>> remembered_task(Connection& conn, std::string_view task_id) {
  auto shared = CV_TRY(remembered_shared(conn, task_id));
  if (!shared) return std::optional<domain::Task>();
  std::optional<domain::Task> task(*shared);
  CV_TRY_VOID(hydrate_members(conn, *task));
  return task;
}

Result<std::shared_ptr<const domain::Task>> shared_current_task(Connection& conn, std::string_view task_id) {
  using Shared = std::shared_ptr<const domain::Task>;
  if (auto shared = CV_TRY(remembered_shared(conn, task_id))) {
    auto members = CV_TRY(read_members(conn, *shared));
    if (members.child_count == shared->child_count && members.number_pending == shared->number_pending &&
        members.blocked_by == shared->blocked_by) {
      return shared;
    }
    auto copy = std::make_shared<domain::Task>(*shared);
    copy->child_count = members.child_count;
    copy->number_pending = members.number_pending;
    copy->blocked_by = std::move(members.blocked_by);
    return Shared(std::move(copy));
  }
  return Shared(std::make_shared<domain::Task>(CV_TRY(get_task(conn, task_id))));
}

Result<domain::Task> current_task(Connection& conn, std::string_view task_id) {
  if (auto remembered = CV_TRY(remembered_task(conn, task_id))) return std::move(*remembered);
  return get_task(conn, task_id);
}

}  // namespace calvorine_core::store::events
