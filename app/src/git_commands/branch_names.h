// Task branch names beyond the first (a task whose merge was undone goes on under "-v2", "-v3", …)
// and the project's branch-name template: storing it after its check, and previewing the name it
// gives a sample task. Any thread; each registry step takes the state's lock for itself.
#pragma once

#include <cstdint>
#include <string>

#include "git_commands/frame.h"

namespace calvorine_lib::git_commands {

// Generation 0 is the task's branch name; generation n ≥ 1 is that name followed by "-v{n+1}".
std::string task_branch_name_gen(const Project& project, const Task& task, std::uint32_t generation);

// Trimmed; an empty template clears the stored one. The project as read back after the change.
CmdResult<Project> set_branch_template(AppState& state, const std::string& project_id, const std::string& tmpl);
// The name the trimmed template (the default form when empty) gives the sample task; stores nothing.
CmdResult<std::string> preview_branch_template(AppState& state, const std::string& project_id, const std::string& tmpl);

}  // namespace calvorine_lib::git_commands
