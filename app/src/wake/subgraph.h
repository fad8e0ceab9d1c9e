// Sub-task runs: a run_subtasks step starting a task's sub-tasks unattended within its width, its "done" or "stuck".
// Any thread that holds no lock of the state: the runner's jobs, run ends, commands, reconciliation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "state/common.h"
#include "replica/steward_ledger.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::wake::subgraph {

using calvorine_core::circuit::Circuit;
using calvorine_machine::replica::MemberStanding;
using commands::AppState;
using commands::CmdResult;

// Where each sub-task of the parent stands, by number; `has_subtasks` from its own child count.
CmdResult<std::vector<MemberStanding>> standings(AppState& state, const std::string& project_id,
                                                 const std::string& parent_id);
// The circuit a started sub-task runs: its own, else the nested sub-task circuit when it has
// sub-tasks, else the step's pinned one, else the built-in Unattended circuit. Only a failed read
// of the sub-task is an error; a missing or unreadable circuit falls back with a "subgraph: " line.
CmdResult<Circuit> child_circuit(AppState& state, const std::string& project_id, const std::string& task_id,
                                 bool has_subtasks, const std::optional<std::string>& pinned);

// Under the parent's sub-graph lock: works the running run_subtasks step of the parent's run started
// here, if any, starting what the decision allows or completing the step. A ledger error reading
// the parent or its sub-tasks is returned and nothing is started.
CmdResult<void> advance(App& app, AppState& state, const std::string& project_id, const std::string& parent_id);
// After a run of the task ended, it was canceled or its merge was recorded: its initiative's driver
// step, then its parent's advance. Failures are "subgraph: " lines.
void wake_parent(App& app, AppState& state, const std::string& project_id, const std::string& task_id);
// Cancels the runs of the working sub-tasks of a parent whose run has a run_subtasks step.
void cancel_children(App& app, const std::string& project_id, const std::string& parent_id);
// After a restart: the nested graphs of the working sub-tasks first, depth first, then `advance`.
CmdResult<void> resume(App& app, AppState& state, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_lib::wake::subgraph
