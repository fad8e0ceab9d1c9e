// Continuing a task's agent session in the person's own terminal: the in-app session is paused and
// the same conversation resumed from a launcher script, with a fresh tool-server token. Job workers;
// the state's locks are taken one read at a time, never across the pause, the script or the terminal.
#pragma once

#include <string>

#include "state/common.h"
#include "state/state.h"

namespace calvorine_lib::launch {

using commands::AppState;
using commands::CmdResult;

// Every check that can refuse without side effects comes before the pause, so a refusal leaves the
// in-app session running and its tokens as they were; after the pause nothing is rolled back.
CmdResult<void> popout_session(AppState& state, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_lib::launch
