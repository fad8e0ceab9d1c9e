// Starting a task's circuit run: the circuit a start runs, handing it to the circuit runner,
// unattended starts and parking a task (whether this machine may act on the task and its run is
// the machine's session work, session/task_reads.h).
// Blocking calls for any worker thread. `start_task` and `begin_unattended_run` hold the task's
// start lock from their checks until the runner's begin returns; every ledger or registry read
// is its own short hold, never kept across the runner, git or a terminal.
//
// The room `machine/src/session` as a whole owns agent-session work beside the runner: starting a
// task's circuit run (the circuit a start runs, handing it to the runner, unattended starts,
// parking a task, taking it over from another machine) with its worktrees cut ahead on a job,
// honouring start and session requests, putting a task's interactive agent to work outside a run
// (waking a stand-by session, resuming the agent program's conversation, or a new session in the
// task's workspace or a freshly cut one), the controls a person steers it with (stop, finish,
// close a stand-by session, resize, the terminal's end, continue, resume, restart, send a comment,
// cancel the task with the work in flight) and the live state laid over a task, plans and a
// person's decisions on them (and carrying out one another machine asked for), a person's answers
// to a live start ask or a tool approval and the start suggestions recorded on tasks, the run
// driver's names, the opening every interactive agent launch shares (choosing the program and its
// run, the session's tool-server token, the spawn), handing review findings back to the author
// agent and reopening an answer, the first prompt's texts, checking the agent program here, the
// checks every session command makes first (path ids, the claim, the run's driver), working spans
// (a session's start record, the commits it made, its transcript archive, stopping and pausing it,
// whether it runs here), standing down from a task another machine holds, moving a task on after a
// session outside any run, stopping a headless AI review or a chat turn, which live sessions a
// read-only change must restart, typing into a task's live terminal (one bracketed paste, then
// Enter on a thread that keeps only the replica) with the events of a resumed session, and
// recording a span's activity trail; it reaches the application through the `SessionHost` the
// application state implements (`session/host.h`: its replica and job pool, the per-task locks,
// ledger and registry reads, the cloud stop after a take-over) and the replica.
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
