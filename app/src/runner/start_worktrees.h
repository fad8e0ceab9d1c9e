// Cutting a task's worktrees while its run's start is being recorded, so that the git work of the
// run's first step overlaps the start's synced commits. Any worker thread; the table of cuts in
// flight has its own mutex.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "commands/state.h"
#include "domain/task.h"
#include "lib/app.h"

namespace calvorine_lib::session_commands {

// Whether a start of `task` on `circuit` may cut its worktrees ahead: the run's first step
// prepares the workspace, and the task takes its base from no parent or initiative (those may
// move the base while the step runs). The worktrees themselves are checked when cut.
bool cuts_worktrees_ahead(const calvorine_core::circuit::Circuit& circuit, const calvorine_core::domain::Task& task);

// Starts cutting the task's worktrees on a job, each on the task's branch from its base, just as
// the workspace step would; nothing when a worktree of the task already exists or the job cannot
// start. What fails is left for the step, which cuts (and reports) it again. Nothing is recorded.
void cut_worktrees_ahead(App& app, calvorine_lib::commands::AppState& state, const std::string& project_id,
                         const calvorine_core::domain::Task& task);

// Waits for a cut started ahead for this task, if any; the workspace step calls it before it
// looks at the task's worktrees, so that the two never run git on one checkout at once. Answers the
// checkouts that cut made, to the first caller after it only: none when no cut was in flight.
std::vector<std::filesystem::path> await_worktrees_ahead(const std::string& task_id);

}  // namespace calvorine_lib::session_commands
