// What every piece of agent-session work checks first: ids that may join a path, this machine's
// replica id and the task as its ledger holds it, and whether this machine may drive the task's run.
// Any thread; each ledger read is its own short hold through the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/task.h"
#include "domain/task_claim.h"
#include "session/host.h"

namespace calvorine_machine::session {

// Milliseconds since the epoch on the system clock (0 before it), as the commands stamp events.
std::int64_t wall_millis();

// A task or agent id that will join a path: a UUID, or letters, digits, "-", "_" and inner "."
// (at most 128); otherwise "invalid {what} id for a file path: {id}".
Result<void> check_path_id(std::string_view what, std::string_view id);

// The refusal naming the machine that holds the task and how long ago it took it.
std::string claim_refusal(const calvorine_core::domain::TaskClaim& claim, std::int64_t now_ms);
std::string claim_refusal(const calvorine_core::domain::TaskClaim& claim);

// This machine's replica id from the project's ledger, made on first use.
Result<std::string> replica_id(SessionHost& host, const std::string& project_id);
Result<Task> read_task(SessionHost& host, const std::string& project_id, const std::string& task_id);

// Refuses when another machine holds the task's claim or drives its running circuit.
Result<void> ensure_run_driver(SessionHost& host, const std::string& project_id, const Task& task);
Result<void> ensure_run_driver_by_id(SessionHost& host, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_machine::session
