// The controls a person steers a task's agent with (stop, finish, close a stand-by session,
// resize, the terminal's end, continue, resume, restart, send a comment), the live state laid over
// a task read from its ledger, and cancelling a task with the work in flight. Blocking; any
// worker thread. Only `cancel_task` takes a per-task lock (the start lock, across the whole
// cancel); every ledger or registry access is its own short hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/host.h"
#include "domain/task.h"
#include "session/launch.h"

namespace calvorine_machine::session {

using calvorine_core::domain::Task;

ResumeOptions continue_opts(const Task& task);
// Lays this machine's live session over the task: whether an agent runs here now.
void overlay_live_session(SessionHost& state, Task& task, const std::string& this_replica);

Result<Task> stop_session(SessionHost& state, const std::string& project_id, const std::string& task_id);
Result<void> finish_session(SessionHost& state, const std::string& project_id, const std::string& task_id);
// The Agents page's stop: the fleet row ends "stopped" (even when finishing then fails), then the
// session is finished as the runner finishes an agent that stopped.
Result<void> agents_stop_session(SessionHost& state, const std::string& project_id, const std::string& task_id);
Result<void> session_exited(SessionHost& state, const std::string& project_id, const std::string& task_id,
                            const std::string& reason, std::optional<std::uint64_t> generation);
Result<void> session_resize(SessionHost& state, const std::string& task_id, std::uint16_t rows, std::uint16_t cols);
Result<Task> session_close_standby(SessionHost& state, const std::string& project_id, const std::string& task_id);
Result<Task> continue_task(SessionHost& state, const std::string& project_id, const std::string& task_id);
Result<Task> resume_task(SessionHost& state, const std::string& project_id, const std::string& task_id);
Result<Task> start_fresh_session(SessionHost& state, const std::string& project_id, const std::string& task_id);
Result<Task> continue_with_prompt(SessionHost& state, const std::string& project_id, const std::string& task_id,
                                  const std::string& prompt);

// Cancels the task: every agent of it here stopped, its checkouts removed, the task canceled.
Result<Task> cancel_task(SessionHost& state, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_machine::session
