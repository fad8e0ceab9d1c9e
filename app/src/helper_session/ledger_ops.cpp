/*
 * Fetches a task and the ledger's replica id within one checked run, so that starting a helper can
 * compare the two without a second hold.
 */
#include "helper_session/ledger_ops.h"

#include "state/common.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::helper_session {

namespace events = calvorine_core::store::events;

OpResult<TaskAndReplica> task_and_replica(AppState& state, const std::string& project_id, const std::string& task_id) {
  return commands::with_checked_ledger(state, project_id, [&](commands::sqlite::Connection& c) -> OpResult<TaskAndReplica> {
    // A task that can't be read returns here, before a replica id would be made.
    auto task = CV_TRY(events::get_task(c, task_id));
    auto replica = CV_TRY(events::ensure_replica_id(c));
    return TaskAndReplica{std::move(task), std::move(replica)};
  });
}

}  // namespace calvorine_lib::helper_session
