// The task usage command: a task's token usage and cost over its agent sessions, as the usage
// store sums them. Any thread; the ledger read runs under the application state's lock.
#pragma once

#include <string>
#include <string_view>

#include "state/common.h"
#include "state/state.h"
#include "session_store/usage.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

// Under the project's ledger, the store's TaskUsage unchanged; a project id that cannot be one is
// "project not found: {}", and the store's errors pass through.
CmdResult<calvorine_machine::session_store::usage::TaskUsage> task_usage(AppState& state, std::string_view project_id,
                                                                 std::string_view task_id);

// The command table's form: the same on the application handle's registered state.
CmdResult<calvorine_machine::session_store::usage::TaskUsage> task_usage_command(App& app, std::string project_id,
                                                                         std::string task_id);

}  // namespace calvorine_lib::commands
