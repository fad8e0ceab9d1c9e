#include "sync_manager/commands.h"

#include "sync_manager/manager.h"

namespace calvorine_lib::sync_manager {

std::expected<calvorine_core::sync::state::SyncStatus, calvorine_core::store::StoreError> get_sync_status(
    App& /*app*/, std::string project_id) {
  return manager().status(project_id);
}

std::expected<void, calvorine_core::store::StoreError> force_sync(App& /*app*/, std::string project_id) {
  manager().force_sync(project_id);
  return {};
}

}  // namespace calvorine_lib::sync_manager
