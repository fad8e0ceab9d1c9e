#include "sync_manager/commands.h"

#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "sync_manager/manager.h"

namespace calvorine_lib::sync_manager {

namespace registry = calvorine_lib::store::registry;

std::expected<calvorine_core::sync::state::SyncStatus, calvorine_core::store::StoreError> get_sync_status(
    App& /*app*/, std::string project_id) {
  return manager().status(project_id);
}

std::expected<void, calvorine_core::store::StoreError> force_sync(App& /*app*/, std::string project_id) {
  using calvorine_core::store::StoreError;
  if (manager().force_sync(project_id)) return {};
  // No engine runs: an unbound project has nothing to sync; a bound one says why none started.
  auto reg = CV_TRY(registry::open());
  // Any id the registry does not hold bound, as before: nothing to sync, nothing refused.
  if (auto binding = registry::get_cloud_binding(reg, project_id); !binding || !*binding) return {};
  auto store = secrets::default_store();
  if (!store) return std::unexpected(StoreError::other("sync cannot run for this project: " + store.error().display()));
  auto token = registry::get_cloud_auth_token(reg, **store, project_id);
  if (!token) return std::unexpected(StoreError::other("sync cannot run for this project: " + token.error().display()));
  if (!*token || (*token)->empty()) {
    return std::unexpected(StoreError::other("sync cannot run for this project: it has no cloud token; sign in again"));
  }
  return std::unexpected(StoreError::other("sync is not running for this project yet; try again in a moment"));
}

}  // namespace calvorine_lib::sync_manager
