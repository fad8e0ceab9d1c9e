// A task's git branch name as its project's branch template derives it, the title-independent
// stem of that name, and the pin that keeps that name when a rename would change it (which asks
// git). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/task.h"
#include "project/project.h"

namespace calvorine_machine::project {

// The task's pinned branch, else the name the project's branch template gives it (the cloud form
// "calvorine/{key}-{id}-{slug}" for a cloud project without one, else the built-in form).
std::string task_branch_name(const Project& project, const calvorine_core::domain::Task& task);

// The leading part of the name that no rename of the task changes: the template (the project's,
// else the default of its kind) before its first {slug}, filled; none unless that part holds {id}.
std::optional<std::string> task_branch_stem(const Project& project, const calvorine_core::domain::Task& task);

// The name to pin before the task is renamed to `new_title`: none when the task has a pinned
// branch, the title does not change, or no repository of the project has that branch (locally or
// as "origin/" and the name).
std::optional<std::string> branch_to_pin(const Project& project, const calvorine_core::domain::Task& task,
                                         std::string_view new_title);

}  // namespace calvorine_machine::project
