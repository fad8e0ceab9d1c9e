// A task's git branch name as its project's branch template derives it. Pure; any thread.
#pragma once

#include <string>

#include "domain/task.h"
#include "project/project.h"

namespace calvorine_machine::project {

// The task's pinned branch, else the name the project's branch template gives it (the cloud form
// "calvorine/{key}-{id}-{slug}" for a cloud project without one, else the built-in form).
std::string task_branch_name(const Project& project, const calvorine_core::domain::Task& task);

}  // namespace calvorine_machine::project
