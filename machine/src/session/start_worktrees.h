// Cutting a task's worktrees on a job while its run's start is being recorded, entered in the
// runner's table of cuts in flight that the workspace step waits on. Any worker thread.
#pragma once

#include <string>

#include "session/host.h"
#include "domain/task.h"
#include "runner/cuts_ahead.h"

namespace calvorine_machine::session {

using calvorine_machine::circuit::steps::await_worktrees_ahead;
using calvorine_machine::circuit::steps::cuts_worktrees_ahead;

// Starts cutting the task's worktrees on a job, each on the task's branch from its base, just as
// the workspace step would; nothing when a worktree of the task already exists or the job cannot
// start. What fails is left for the step, which cuts (and reports) it again. Nothing is recorded.
void cut_worktrees_ahead(SessionHost& state, const std::string& project_id,
                         const calvorine_core::domain::Task& task);

}  // namespace calvorine_machine::session
