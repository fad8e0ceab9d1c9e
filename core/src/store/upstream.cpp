/*
 * Opens another project's ledger read-only for the length of one call and turns every failure into
 * an empty answer. Each read goes through open, which copies the resolver out of the shared slot,
 * asks it for a path and connects; no connection is kept between calls. Whole tasks pass through
 * decode, which adds the provisional-number flag, while live reads plain columns and
 * unresolved_for builds on live. install may run at any time beside them, since the slot is the
 * only shared state.
 */
#include "store/upstream.h"

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "json/codec.h"
#include "store/events.h"

namespace calvorine_core::store::upstream {

namespace {

std::shared_mutex& slot_mutex() {
  static std::shared_mutex m;
  return m;
}

std::shared_ptr<Resolver>& slot() {
  static std::shared_ptr<Resolver> resolver;  // guarded by slot_mutex()
  return resolver;
}

// The stored document with its provisional-number flag, which the cached JSON does not carry.
std::optional<domain::Task> decode(sqlite::Connection& conn, sqlite::Statement& stmt) {
  auto text = stmt.column_text(0);
  if (!text) return std::nullopt;
  auto task = json::from_text<domain::Task>(*text);
  if (!task) return std::nullopt;
  // The flag needs a second query on the same connection. If that fails the task is dropped, since
  // callers could not tell whether its number is final.
  auto pending = events::is_number_pending(conn, task->id);
  if (!pending) return std::nullopt;
  task->number_pending = *pending;
  return std::move(*task);
}

}  // namespace

void install(std::shared_ptr<Resolver> resolver) {
  std::unique_lock lock(slot_mutex());
  // A reader that has already copied the old resolver keeps it alive. Otherwise its destructor
  // runs here under the lock, so it must not call install or open.
  slot() = std::move(resolver);
}

std::optional<sqlite::Connection> open(std::string_view scope_key) {
  std::shared_ptr<Resolver> resolver;
  {
    // Copied out so that a slow lookup never holds the lock.
    std::shared_lock lock(slot_mutex());
    resolver = slot();
  }
  if (!resolver) return std::nullopt;
  auto path = resolver->ledger_path(scope_key);
  if (!path) return std::nullopt;
  std::error_code ec;
  // The error_code overload makes a file system error answer false instead of throwing.
  if (!std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  sqlite::OpenOptions options;
  options.wal = false;
  options.read_only = true;
  options.foreign_keys = false;
  // Short: these reads run inside another ledger's appends, which must not stall on a busy file.
  options.busy_timeout_ms = 250;
  auto conn = sqlite::Connection::open(path->string(), options);
  if (!conn) return std::nullopt;
  return std::move(*conn);
}

std::optional<domain::Task> read_task(const domain::ProjectTaskRef& ref) {
  auto conn = open(ref.project);
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare("SELECT data FROM task_state WHERE id = ?1");
  if (!stmt || !stmt->bind(1, ref.task_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  // Unlike the lookups by number and by list, this one returns a task with a provisional number,
  // flagged as such.
  return decode(*conn, *stmt);
}

std::optional<domain::Task> read_task_by_number(std::string_view scope_key, std::int64_t number) {
  auto conn = open(scope_key);
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare("SELECT data FROM task_state WHERE number = ?1 ORDER BY created_at ASC LIMIT 1");
  if (!stmt || !stmt->bind(1, number)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto task = decode(*conn, *stmt);
  // If the earliest task with this number is provisional, the answer is none; a later task sharing
  // the number is not tried.
  if (!task || task->number_pending) return std::nullopt;
  return task;
}

std::optional<LiveFields> live(const domain::ProjectTaskRef& ref) {
  auto conn = open(ref.project);
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare("SELECT state, title, number FROM task_state WHERE id = ?1");
  if (!stmt || !stmt->bind(1, ref.task_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto state_text = stmt->column_text(0);
  auto title = stmt->column_text(1);
  auto number = stmt->column_i64(2);
  if (!state_text || !title || !number) return std::nullopt;
  // The column holds the bare state name, so it is wrapped as a JSON string for the codec; an
  // unknown name gives none.
  auto state = json::from_value<domain::TaskState>(json::Value(*state_text));
  if (!state) return std::nullopt;
  return LiveFields{std::move(*title), *number, *state};
}

std::vector<domain::Task> list_tasks_shallow(std::string_view scope_key, std::size_t limit) {
  std::vector<domain::Task> out;
  auto conn = open(scope_key);
  if (!conn) return out;
  auto stmt = conn->prepare("SELECT data FROM task_state ORDER BY updated_at DESC LIMIT ?1");
  // SQLite takes a negative LIMIT as no limit, which a size above the signed maximum would become
  // when cast.
  const auto bound = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
  if (!stmt || !stmt->bind(1, bound)) return out;
  while (true) {
    auto row = stmt->step();
    // A failed step ends the loop like the last row does, so the tasks gathered so far are still
    // returned.
    if (!row || !*row) break;
    auto task = decode(*conn, *stmt);
    if (task && !task->number_pending) out.push_back(std::move(*task));
  }
  return out;
}

std::vector<std::string> unresolved_for(const std::vector<domain::ProjectTaskRef>& refs) {
  std::vector<std::string> out;
  for (const auto& ref : refs) {
    auto fields = live(ref);
    if (!fields) continue;
    if (fields->state == domain::TaskState::Done || fields->state == domain::TaskState::Canceled) continue;
    out.push_back(ref.task_id);
  }
  return out;
}

}  // namespace calvorine_core::store::upstream
