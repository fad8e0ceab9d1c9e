// The sync commands of the page: a project's sync status and a sync now (the count of changes not
// yet pushed is a task-notes command). Called from the command table's bindings on the dispatching thread.
#pragma once

#include <expected>
#include <string>

#include "lib/app.h"
#include "store/error.h"
#include "sync/state.h"

namespace calvorine_lib::sync_manager {

// The status never fails: a project without an engine is "disabled". Forcing an unbound project
// does nothing; a bound one without an engine is refused with the reason none runs (its credential
// file unreadable, no token).
std::expected<calvorine_core::sync::state::SyncStatus, calvorine_core::store::StoreError> get_sync_status(
    App& app, std::string project_id);
std::expected<void, calvorine_core::store::StoreError> force_sync(App& app, std::string project_id);

}  // namespace calvorine_lib::sync_manager
