// Handing a stopped rebase to the task's own agent: the instruction typed into its live session,
// or its session resumed with it on the rebase model, and the mark that the agent is rebasing. Any
// worker thread; the state's locks are taken only by the reads and the append, never across the
// terminal or the session start.
#pragma once

#include <string>

#include "git_commands/frame.h"
#include "lib/app.h"

namespace calvorine_lib::git_commands {

// What the agent is told; `base` stands in both slots and in the local base rule.
std::string ai_rebase_prompt(const std::string& base);

// The task, overlaid with this machine's live session state.
CmdResult<Task> rebase_with_ai(App& app, AppState& state, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_lib::git_commands
