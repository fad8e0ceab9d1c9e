// Which task a mirror branch belongs to, and whether that task is finished so its branch may be
// retired. Pure reading of tasks already loaded; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "domain/task.h"
#include "project/project.h"

namespace calvorine_lib::session_commands {

// The task owning `branch` when it is done or canceled, else none. The owner is the first task
// whose branch name is the branch, or the branch with "-v" and a generation number; failing that,
// the first task whose branch stem begins the branch. An owner still open ends the search.
const calvorine_core::domain::Task* finished_task_owning(const calvorine_machine::project::Project& project,
                                                         const std::vector<calvorine_core::domain::Task>& tasks,
                                                         std::string_view branch);

}  // namespace calvorine_lib::session_commands
