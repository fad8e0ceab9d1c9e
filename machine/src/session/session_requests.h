// Pause and resume requests that other machines of the team record on a task: carrying one out
// on the machine that runs the session, and withdrawing one. `honor_session_request` holds the
// task's session lock for its whole length (the sync host's driver thread); the cancel takes no
// per-task lock. Each ledger access is its own short hold.
#pragma once

#include <optional>
#include <string>

#include "session/host.h"
#include "domain/task.h"
#include "session/run_driver.h"

namespace calvorine_machine::session {

Result<std::optional<calvorine_core::domain::Task>> honor_session_request(SessionHost& state,
                                                                          const std::string& project_id,
                                                                          const std::string& task_id);
Result<calvorine_core::domain::Task> cancel_session_request(SessionHost& state,
                                                            const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_machine::session
