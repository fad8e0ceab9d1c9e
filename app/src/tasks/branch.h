// A task's git branch name as the project's branch template derives it, and the pin that keeps
// that name when a rename would change it. Runs git (never under the application state's lock);
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/common.h"
#include "git/branch_template.h"
#include "project/task_branch.h"
#include "registry/projects.h"
#include "util/slug.h"

namespace calvorine_lib::commands {

using calvorine_core::util::title_slug;
using calvorine_machine::git::render_branch_template;
// The pinned branch, else the name the project's template (or the built-in form) gives.
using calvorine_machine::project::task_branch_name;

// The name to pin before the task is renamed to `new_title`: none when the task has a pinned
// branch, the title does not change, or no repository of the project has that branch (locally or
// as "origin/" and the name).
using calvorine_machine::project::branch_to_pin;

// Appends branch_changed (system actor) with `name` when the task as stored still has no pinned
// branch and still carries `title_seen`; call under the ledger lock.
CmdResult<void> pin_if_unchanged(sqlite::Connection& conn, std::string_view task_id, std::string_view title_seen,
                              const std::string& name, std::int64_t now);

}  // namespace calvorine_lib::commands
