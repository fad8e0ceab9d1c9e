// A task's workspace folder in the data directory and whether it holds a checkout yet. Reads the
// file system only; any thread.
#pragma once

#include <filesystem>
#include <string>

#include "store/error.h"

namespace calvorine_machine::project {

// The data directory's "workspaces/<task id>"; a task id that is not one path segment is not found.
calvorine_core::store::Result<std::filesystem::path> workspace_dir(const std::string& task_id);
// True when the task's workspace holds a checkout of any repository.
bool has_any_worktree(const std::string& task_id);

}  // namespace calvorine_machine::project
