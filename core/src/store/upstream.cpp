#include "store/upstream.h"

#include <mutex>

#include "json/codec.h"
#include "store/sqlite.h"

namespace calvorine_core::store::upstream {

namespace {

std::mutex& locator_mutex() {
  static std::mutex m;
  return m;
}

LedgerLocator& locator_slot() {
  static LedgerLocator slot;  // guarded by locator_mutex()
  return slot;
}

}  // namespace

void set_locator(LedgerLocator locator) {
  std::lock_guard lock(locator_mutex());
  locator_slot() = std::move(locator);
}

std::optional<domain::TaskState> live(const domain::ProjectTaskRef& ref) {
  LedgerLocator locate;
  {
    std::lock_guard lock(locator_mutex());
    locate = locator_slot();
  }
  if (!locate) return std::nullopt;
  auto path = locate(ref.project);
  if (!path) return std::nullopt;
  sqlite::OpenOptions options;
  options.wal = false;
  options.read_only = true;
  options.busy_timeout_ms = 10'000;
  auto conn = sqlite::Connection::open(path->string(), options);
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare("SELECT state FROM task_state WHERE id = ?1");
  if (!stmt || !stmt->bind(1, ref.task_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto text = stmt->column_text(0);
  if (!text) return std::nullopt;
  auto state = json::from_value<domain::TaskState>(json::Value(*text));
  if (!state) return std::nullopt;
  return *state;
}

}  // namespace calvorine_core::store::upstream
