// The ledger work of starting a helper session: the task with this ledger's replica id, in one
// short run under the application state's lock. Any thread, never with that lock already held.
#pragma once

#include <string>

#include "state/state.h"
#include "domain/task.h"

namespace calvorine_lib::helper_session {

using commands::AppState;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

struct TaskAndReplica {
  calvorine_core::domain::Task task;
  std::string replica_id;
};

// The replica id is made and stored the first time a ledger is asked for it.
OpResult<TaskAndReplica> task_and_replica(AppState& state, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_lib::helper_session
