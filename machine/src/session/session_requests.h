// Pause and resume requests that other machines of the team record on a task: carrying one out
// on the machine that runs the session, and withdrawing one. `honor_session_request` holds the
// task's session lock for its whole length (the sync host's driver thread); the cancel takes no
// per-task lock. Each ledger access is its own short hold.
#pragma once

#include <optional>
#include <string>

#include "commands/state.h"
#include "domain/task.h"
#include "lib/app.h"
#include "session/run_driver.h"

namespace calvorine_lib::session_commands {

Result<std::optional<calvorine_core::domain::Task>> honor_session_request(App& app,
                                                                          calvorine_lib::commands::AppState& state,
                                                                          const std::string& project_id,
                                                                          const std::string& task_id);
Result<calvorine_core::domain::Task> cancel_session_request(App& app, calvorine_lib::commands::AppState& state,
                                                            const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_lib::session_commands
