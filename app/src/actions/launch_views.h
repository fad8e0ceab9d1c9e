// What the interface shows before an action run starts: the checkout's state or the branches a
// fresh worktree could be cut from, and a task's worktree for the action. Blocking (git and the
// registry); the command pool's threads, never with the application state's lock held.
#pragma once

#include <string>

#include "actions/registry_ops.h"
#include "json/value.h"

namespace calvorine_lib::actions {

// {dirty, running, branch, branches}.
OpResult<calvorine_core::json::Value> launch_info(AppState& state, const std::string& project_id,
                                                  const std::string& action_id);
// {hasWorktree, running, branch}.
OpResult<calvorine_core::json::Value> task_launch_info(AppState& state, const std::string& task_id,
                                                       const std::string& action_id);

}  // namespace calvorine_lib::actions
