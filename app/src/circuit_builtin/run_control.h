// A person's control of a task's circuit run: running the circuit again from the start, stopping
// the run and retrying one failed node. Blocking; any worker thread (the cancel also on the main
// thread). No lock of its own: ledger reads are short holds of the application state's lock and
// the runner takes the lane's lock for its ticks.
#pragma once

#include <string>

#include "circuit/run_state.h"
#include "state/common.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::circuit_builtin {

using commands::AppState;
using commands::CmdResult;

// The plan flag of a run: the `plan` of the first working agent-session step of its circuit copy.
bool run_plans(const calvorine_core::circuit::RunState* run);

// Refuses while the run or the task's agent session works, unless `stop_work`; checks that the
// circuit can run before it stops anything, then begins a fresh run of it.
CmdResult<commands::Task> reset_circuit_run(AppState& state, const std::string& project_id,
                                            const std::string& task_id, bool stop_work);
CmdResult<commands::Task> cancel_circuit_run(AppState& state, const std::string& project_id,
                                             const std::string& task_id);
CmdResult<commands::Task> retry_circuit_node(AppState& state, const std::string& project_id,
                                             const std::string& task_id, const std::string& node_id);

namespace cmd {
CmdResult<commands::Task> reset_circuit_run(App& app, std::string project_id, std::string task_id, bool stop_work);
CmdResult<commands::Task> cancel_circuit_run(App& app, std::string project_id, std::string task_id);
CmdResult<commands::Task> retry_circuit_node(App& app, std::string project_id, std::string task_id,
                                             std::string node_id);
}  // namespace cmd

}  // namespace calvorine_lib::circuit_builtin
