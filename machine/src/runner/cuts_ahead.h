// Worktrees cut while a run's start is being recorded, so that the git work of the run's first
// step overlaps the start's synced commits: whether a start may cut ahead, and the table of cuts in
// flight that the workspace step waits on. Any thread; the table has its own mutex.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "domain/task.h"

namespace calvorine_machine::circuit::steps {

// Whether a start of `task` on `circuit` may cut its worktrees ahead: the run's first step
// prepares the workspace, and the task takes its base from no parent or initiative (those may
// move the base while the step runs). The worktrees themselves are checked when cut.
bool cuts_worktrees_ahead(const calvorine_core::circuit::Circuit& circuit, const calvorine_core::domain::Task& task);

// A cut in flight as its maker holds it: the checkouts it made go into `made`, then `done` is set.
// Dropped unset, the promise still ends the wait: a broken promise is a ready one.
struct CutAhead {
  std::shared_ptr<std::promise<void>> done;
  std::shared_ptr<std::vector<std::filesystem::path>> made;
};

// Enters a cut for the task into the table; none when one is in flight for it already.
std::optional<CutAhead> claim_cut_ahead(const std::string& task_id);

// Waits for a cut started ahead for this task, if any; the workspace step calls it before it
// looks at the task's worktrees, so that the two never run git on one checkout at once. Answers the
// checkouts that cut made, to the first caller after it only: none when no cut was in flight.
std::vector<std::filesystem::path> await_worktrees_ahead(const std::string& task_id);

}  // namespace calvorine_machine::circuit::steps
