// Starts asked for by other machines (start requests), and the person's answers to start
// suggestions. `honor_start_request` holds the task's start lock for its whole run (the sync
// host's driver thread) and so never overlaps another start of the task; the others take no
// per-task lock. Each ledger access is its own short hold.
#pragma once

#include <optional>
#include <string>

#include "session/host.h"
#include "domain/task.h"
#include "session/run_driver.h"

namespace calvorine_machine::session {

// The task after its run began, or none when the request was not to be carried out here.
Result<std::optional<calvorine_core::domain::Task>> honor_start_request(SessionHost& state,
                                                                        const std::string& project_id,
                                                                        const std::string& task_id);
Result<calvorine_core::domain::Task> cancel_start_request(SessionHost& state,
                                                          const std::string& project_id, const std::string& task_id);
// "accept" or "reject", exactly; the answer is recorded whatever the suggestion's state.
Result<void> resolve_start_suggestion(SessionHost& state, const std::string& project_id,
                                      const std::string& task_id, const std::string& suggestion_id,
                                      const std::string& decision);

}  // namespace calvorine_machine::session
