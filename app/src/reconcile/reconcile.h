// Bringing a project's tasks back in step when the program opens after it was closed or killed
// with agents at work: sessions the ledger shows as live that no process runs, and runs of tasks
// that finished meanwhile. Any thread; each ledger write is its own short hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/codec.h"
#include "lib/app.h"
#include "runner/common.h"
#include "session_commands/session_work.h"

namespace calvorine_lib::commands {

struct ReconcileReport {
  std::uint64_t reconciled = 0;
  // The agents the last exit cut off, the most recently active first.
  std::vector<session_commands::InterruptedAgent> interrupted;
  bool operator==(const ReconcileReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReconcileReport)

// Every top-level task, most recently updated first, then every sub-task by number; a failed read
// of either is the answer.
calvorine_core::store::Result<std::vector<calvorine_core::domain::Task>> tasks_to_reconcile(
    calvorine_core::store::sqlite::Connection& conn);

// The task part of the reconciliation, through the runner's host: a session left live with no
// process is closed (a run's agent step on its failure port, so the run shows as ended), and the
// run of a task already done or canceled is closed on its success outcome. A second call finds
// nothing to do. With `listed` (the project's `tasks_to_reconcile` already read at this start) the
// ledger is not listed again: the listed tasks with a running run or session are read again,
// fresh, as the only ones it can settle.
calvorine_machine::circuit::Result<ReconcileReport> reconcile_tasks(
    const calvorine_machine::circuit::ReplicaHandle& replica, const std::string& project_id,
    const std::vector<calvorine_core::domain::Task>* listed = nullptr);

// `reconcile_tasks`, with the agents that an earlier call of this process reported and that still
// wait for the person: the start-up pass runs before any page is open, so what it finds is kept
// here until the agent is taken up (its task changed or finished since, or its agent runs again),
// and the page that asks later still sees it. `reconciled` counts only this call's work.
// Guarded by a mutex of its own, never held across the ledger.
calvorine_machine::circuit::Result<ReconcileReport> reconcile_keeping(
    const calvorine_machine::circuit::ReplicaHandle& replica, const std::string& project_id,
    const std::vector<calvorine_core::domain::Task>* listed = nullptr);

// The start-up step: the shared settings, the kept transcripts, then `reconcile_keeping` on the
// program's runner. The Steward's start resumes the initiatives afterwards, off the main thread.
// With `listed`, the project's `tasks_to_reconcile` read once for the whole start.
calvorine_machine::circuit::Result<ReconcileReport> reconcile_at_start(
    App& app, const std::string& project_id, const std::vector<calvorine_core::domain::Task>* listed = nullptr);

// The cut-off agents that `reconcile_keeping` keeps whose tasks are working members of an
// initiative this machine drives: an unattended member has nobody to press Resume, so the restart
// resumes its agent's conversation as that button does. Only once the tool server is up, which a
// resumed agent calls. Never fails: a member that cannot be resumed is one line on the error output
// and stays reported for the person. The tasks resumed.
std::vector<std::string> resume_cut_off_members(App& app, const std::string& project_id);

// The "reconcile_project" command: `reconcile_at_start`, then the initiatives this machine drives
// in the project carry on (`resume_cut_off_members`, then `wake::resume_all`), so opening a
// project picks up its Stewards.
calvorine_machine::circuit::Result<ReconcileReport> reconcile_project(App& app, const std::string& project_id);

}  // namespace calvorine_lib::commands
