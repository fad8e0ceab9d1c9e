// The ledger work of the local runner's snapshot, shared by the commands that read one task: the
// task as the ledger holds it, in one short run under the application state's lock. Any thread.
#pragma once

#include <string>

#include "state/state.h"
#include "domain/task.h"

namespace calvorine_lib::commands::local_runner_ledger {

using commands::AppState;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

// "task not found: {}" when the ledger has no such task.
OpResult<calvorine_core::domain::Task> task(AppState& state, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_lib::commands::local_runner_ledger
