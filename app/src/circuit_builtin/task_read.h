// How the circuit's run commands read a task back: from the project's ledger, once it is checked.
// Internal to circuit_builtin: its action step and its run control include it, nothing else.
#pragma once

#include <string>

#include "state/common.h"
#include "store/events_tasks.h"

namespace calvorine_lib::circuit_builtin {

inline commands::CmdResult<commands::Task> read(commands::AppState& state, const std::string& project_id,
                                                const std::string& task_id) {
  return commands::with_checked_ledger(state, project_id, [&](calvorine_core::store::sqlite::Connection& c) {
    return calvorine_core::store::events::get_task(c, task_id);
  });
}

}  // namespace calvorine_lib::circuit_builtin
