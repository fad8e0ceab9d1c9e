// Leaving a task to the machine that holds its claim: standing down at the person's word, and
// stopping the agent here after a pull showed the claim was taken. Blocking; any worker thread
// (the sync host's driver thread for lost claims). No per-task lock; each ledger access is its
// own short hold through the host, none across the runner or the session manager.
#pragma once

#include <string>

#include "domain/task.h"
#include "runner/driver.h"
#include "session/host.h"

namespace calvorine_machine::session {

Result<Task> stand_down_task(const circuit::runner::ReplicaHandle& replica, SessionHost& host,
                             const std::string& project_id, const std::string& task_id);
Result<void> claim_lost_here(const circuit::runner::ReplicaHandle& replica, SessionHost& host,
                             const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_machine::session
