// Starting a task's circuit run: the circuit a start runs, handing it to the circuit runner,
// unattended starts and parking a task (whether this machine may act on the task and its run is
// the machine's session work, session/task_reads.h).
// Blocking calls for any worker thread. `start_task` and `begin_unattended_run` hold the task's
// start lock from their checks until the runner's begin returns; every ledger or registry read
// is its own short hold, never kept across the runner, git or a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "circuit/circuit.h"
#include "session/host.h"
#include "domain/task.h"
#include "domain/task_claim.h"
#include "session/run_driver.h"
#include "session/agent_launch.h"
#include "session/environment.h"
#include "session/handoff.h"
#include "session/interrupted.h"
#include "session/session_end.h"
#include "session/spans.h"
#include "session/stops.h"
#include "session/task_reads.h"
#include "session/trail_ledger.h"
#include "session/typing.h"

namespace calvorine_machine::session {

using calvorine_core::circuit::Circuit;
using calvorine_core::domain::Task;

// The circuit a start runs: the agent program checked (and its plan mode, when asked), the circuit
// chosen and checked, and in plan mode its first working agent session marked as planning.
Result<Circuit> plan_run(SessionHost& state, const std::string& project_id, const Task& task, bool plan,
                         const std::optional<std::string>& circuit_id);
// Hands the circuit to the installed runner; the task after the run's first tick.
Result<Task> begin_run(SessionHost& state, const std::string& project_id, const std::string& task_id, bool plan,
                       Circuit circuit, const std::optional<std::string>& starter);
// A start with no person present (the Steward, sub-task runs): no claim check, no planning.
Result<Task> begin_unattended_run(SessionHost& state, const std::string& project_id,
                                  const std::string& task_id, Circuit circuit);
// Moves the task to needs_attention with the reason; a failure is one line on standard error.
void park_task(SessionHost& state, const std::string& project_id, const std::string& task_id,
               const std::string& reason);

// Starts work on the task from the interface.
Result<Task> start_task(SessionHost& state, const std::string& project_id, const std::string& task_id,
                        bool plan, const std::optional<std::string>& circuit_id, bool take_over);

// Makes this machine the task's holder (the claim, and the other machine's work told to stop);
// the take-over's own command wraps it. No lock of its own beyond short ledger holds.
Result<void> take_over_inner(SessionHost& state, const std::string& project_id, const Task& task);

}  // namespace calvorine_machine::session
