// Leaving a task to the machine that holds its claim: standing down at the person's word, and
// stopping the agent here after a pull showed the claim was taken. Blocking; any worker thread
// (the sync host's driver thread for lost claims). No per-task lock; each ledger access is its
// own short hold, none across the runner or the session manager.
#pragma once

#include <string>

#include "commands/state.h"
#include "domain/task.h"
#include "lib/app.h"
#include "session_commands/run_driver.h"

namespace calvorine_lib::session_commands {

Result<calvorine_core::domain::Task> stand_down_task(App& app, calvorine_lib::commands::AppState& state,
                                                     const std::string& project_id, const std::string& task_id);
Result<void> claim_lost_here(App& app, calvorine_lib::commands::AppState& state, const std::string& project_id,
                             const std::string& task_id);

}  // namespace calvorine_lib::session_commands
