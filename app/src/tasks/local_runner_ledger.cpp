/*
 * Looks one task up by id inside the checked ledger run, so the connection stays within that run
 * and the lookup's result becomes the caller's.
 */
#include "tasks/local_runner_ledger.h"

#include "state/common.h"
#include "store/events_tasks.h"

namespace calvorine_lib::commands::local_runner_ledger {

OpResult<calvorine_core::domain::Task> task(AppState& state, const std::string& project_id, const std::string& task_id) {
  return commands::with_checked_ledger(state, project_id, [&](commands::sqlite::Connection& c) {
    return calvorine_core::store::events::get_task(c, task_id);
  });
}

}  // namespace calvorine_lib::commands::local_runner_ledger
