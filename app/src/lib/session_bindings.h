// The bindings of the task session commands: starting, stopping, continuing, resuming, finishing
// and cancelling a task's agent work, its terminal's end and its stand-by session. They run as
// jobs on the job pool (asynchronous commands); each reaches the one application state through
// the handle and takes no lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/task.h"
#include "lib/app.h"
#include "session_commands/run_driver.h"

namespace calvorine_lib::session_bindings {

using calvorine_core::domain::Task;
using session_commands::Result;

Result<Task> start_task(App& app, std::string project_id, std::string task_id, bool plan,
                        std::optional<std::string> circuit_id, std::optional<bool> take_over);
Result<Task> stop_session(App& app, std::string project_id, std::string task_id);
Result<Task> continue_with_prompt(App& app, std::string project_id, std::string task_id, std::string prompt);
Result<Task> start_fresh_session(App& app, std::string project_id, std::string task_id);
Result<Task> continue_task(App& app, std::string project_id, std::string task_id);
Result<Task> resume_task(App& app, std::string project_id, std::string task_id);
Result<void> finish_session(App& app, std::string project_id, std::string task_id);
Result<void> session_exited(App& app, std::string project_id, std::string task_id, std::string reason,
                            std::optional<std::uint64_t> generation);
Result<Task> session_close_standby(App& app, std::string project_id, std::string task_id);
Result<Task> take_over_task(App& app, std::string project_id, std::string task_id);
Result<Task> cancel_task(App& app, std::string project_id, std::string task_id);
Result<Task> stand_down_task(App& app, std::string project_id, std::string task_id);
Result<Task> cancel_session_request(App& app, std::string project_id, std::string task_id);
Result<Task> cancel_start_request(App& app, std::string project_id, std::string task_id);
Result<void> set_store_transcripts(App& app, bool enabled);
Result<std::uint64_t> delete_stored_transcripts(App& app);
Result<void> resolve_start_suggestion(App& app, std::string project_id, std::string task_id, std::string suggestion_id,
                                      std::string decision);

}  // namespace calvorine_lib::session_bindings
