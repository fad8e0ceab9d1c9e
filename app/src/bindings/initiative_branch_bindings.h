// The initiative branch commands that reach past the initiative work: opening its workspace in the
// person's terminal application. The command table's bindings; job workers.
#pragma once

#include <string>

#include "state/common.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative_branch_bindings {

// The project's terminal choice, the workspace prepared (its worktrees made, the branch pinned the
// first time), then the terminal opened there; the workspace stays when the terminal fails.
commands::CmdResult<void> open_initiative_in_terminal(App& app, std::string project_id, std::string initiative_id);

}  // namespace calvorine_lib::initiative_branch_bindings
