#include "tool_server/ledger_pool.h"

#include "data_dir/data_paths.h"
#include "store/events.h"
#include "store/ledger_open.h"
#include "store/paths.h"

namespace calvorine_machine::mcp {

namespace {

// The file a project's ledger lives in; the same checks as the store's own open.
std::expected<std::string, calvorine_core::store::StoreError> ledger_path(const std::string& project_id) {
  // Compared as text: parsing the folder into a path on every call was a good part of a repeated
  // get_task's own work.
  auto dir = calvorine_machine::store::paths::data_dir_text();
  if (!dir) return std::unexpected(dir.error());
  // A connection's thread answers one agent, which calls on one project: the joined path of its
  // last call is kept, as long as the data folder is the same one.
  struct Last {
    std::string root;
    std::string project_id;
    std::string path;
  };
  thread_local Last last;
  if (last.project_id != project_id || last.root != *dir) {
    if (!calvorine_core::store::paths::is_uuid_text(project_id)) {
      return std::unexpected(calvorine_core::store::StoreError::project_not_found(project_id));
    }
    last.path = calvorine_core::store::paths::DataDir(*dir).project_db(project_id).string();
    last.root = std::move(*dir);
    last.project_id = project_id;
  }
  return last.path;
}

}  // namespace

std::expected<calvorine_core::store::sqlite::Connection, calvorine_core::store::StoreError> LedgerPool::open(
    const std::string& project_id) {
  auto path = ledger_path(project_id);
  if (!path) return std::unexpected(path.error());
  return pool_.checkout(*path, [&]() -> std::expected<calvorine_core::store::sqlite::Connection,
                                                       calvorine_core::store::StoreError> {
    auto dir = calvorine_machine::store::paths::core_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return calvorine_core::store::events::open_existing_in(*dir, project_id);
  });
}

std::expected<std::string, calvorine_core::store::StoreError> LedgerPool::file(const std::string& project_id) const {
  return ledger_path(project_id);
}

void LedgerPool::close(const std::string& project_id) {
  if (auto path = ledger_path(project_id)) pool_.close_path(*path);
}

}  // namespace calvorine_machine::mcp
