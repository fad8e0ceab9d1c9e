// Starting a review run from the page: the circuit chosen, refused when it cannot run as a review,
// the task's worktrees cut for the run alone with their manifest, and the run handed to the task's
// review lane. Blocking (git): the interface runs it on the job pool. The registry and ledger are
// each taken for one short read at a time, never across git or the lane.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mcp/review_binding.h"
#include "circuit/circuit.h"
#include "state/common.h"
#include "domain/review.h"
#include "review_run/circuit_ref.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::review_run {

template <class T>
using StartResult = commands::CmdResult<T>;

// One detached worktree of each of the task's repositories, cut into `folder` at the task's branch
// tip, in the project's repository order; refused when no branch of the task is on this machine.
StartResult<std::vector<calvorine_machine::mcp::review::BoundRepo>> cut_task_worktrees(
    commands::AppState& state, const std::string& project_id, const std::string& task_id,
    const std::filesystem::path& folder);

// The refusal of a circuit that cannot run as a review: its blocking validation and review-rule
// problems, validation first, a message that repeats the one before it left out.
StartResult<void> refuse_unless_runnable_review(const calvorine_core::circuit::Circuit& circuit);

// Starts a review run of the task on `circuit` as the request asks, under the review lane's start
// lock; the task read after the start. A run whose worktrees, manifest or lane start fail is torn
// down again before the error is answered.
StartResult<calvorine_core::domain::Task> start_review_run(App& app, std::string project_id, std::string task_id,
                                                          CircuitRef circuit,
                                                          calvorine_core::domain::ReviewRunRequest request);

}  // namespace calvorine_lib::review_run
