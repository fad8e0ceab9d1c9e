// What an approved chat change set checks and prepares before its commit: the finish check of tasks
// it would finish, park or cancel, and the branches to pin before the titles it changes.
// The resolving command's thread; the state's locks are taken inside for one read each, never across git.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "domain/task.h"
#include "store/error.h"
#include "registry/projects.h"

namespace calvorine_lib::chat {

// A staged state change to on hold, done or canceled, with the task as the ledger has it.
struct Finish {
  calvorine_core::domain::Task task;
  calvorine_core::domain::TaskState state;
};

// A staged rename of a task the ledger has, with the task as the ledger has it.
struct Rename {
  calvorine_core::domain::Task task;
  std::string title;
};

// A branch name to pin on a task before its rename lands; `title_seen` is the title it had when looked up.
struct Pin {
  std::string task_id;
  std::string title_seen;
  std::string branch;
};

// Whether a staged state moves a task to a state that leaves no work going.
bool finishes(calvorine_core::domain::TaskState state);

// The first finishing task that still has work in flight (its circuit run, a live session here, or
// a recorded running one) refuses the approval; nothing has changed at that point.
std::expected<void, calvorine_core::store::StoreError> check_finishes(commands::AppState& state,
                                                                      const std::string& project_key,
                                                                      const std::vector<Finish>& finishes);

// The names to pin so that a branch that exists keeps its name when the title changes; looked up
// with git, outside every lock. A task that already has a pinned branch, or whose branch does not
// exist yet, needs none.
std::vector<Pin> pins_before_renames(const calvorine_lib::store::registry::Project& project,
                                     const std::vector<Rename>& renames);

}  // namespace calvorine_lib::chat
