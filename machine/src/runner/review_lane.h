// The review lane's side of the tick ("<task id>#review"): which steps a review run may start,
// finishing and cancelling a review run, and tearing its worktrees down. Called by the lane tick
// under the review lane's lock; nothing here takes it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/run_state.h"
#include "circuit/step.h"
#include "domain/review.h"
#include "domain/task.h"
#include "runner/common.h"

namespace calvorine_machine::circuit::review_lane {

// One repository under review: its worktree name (also its folder in the run's folder), the
// commit the changes start from ("" when not recorded) and the commit checked out.
struct ReviewedRepo {
  std::string name;
  std::string base;
  std::string tip;
  bool operator==(const ReviewedRepo&) const = default;
};

// Which review runs a closed program left behind in one project, and which run folders are orphans.
struct SweepDecision {
  std::vector<std::string> runs_to_close;  // task ids
  std::vector<std::string> orphan_dirs;    // folder names in "review-worktrees"
  bool operator==(const SweepDecision&) const = default;
};

// "review-worktrees/run-<id>" in the data directory.
Result<std::filesystem::path> worktrees_dir(const std::string& run_id);
// Writes "repos.json" into the run's folder (made when missing) through a temporary file and a
// rename, so a reader never sees half a manifest.
Result<void> write_manifest(const std::string& run_id, const std::vector<ReviewedRepo>& repos);
// The manifest; else one entry per worktree folder with its HEAD and no base; else nothing.
std::vector<ReviewedRepo> manifest(const std::string& run_id);
// The run's worktree folders, sorted: the first and the rest; "this review's worktrees are gone"
// when there are none.
Result<std::pair<std::string, std::vector<std::string>>> roots(const std::string& run_id);
// The aspects the names mean, each once in the canonical order; correctness alone when none.
std::vector<std::string> aspects_of(const std::vector<std::string>& names);
// The built-in "review_panel" tree: one reviewer per requested aspect, side by side, under a budget
// that grows with the depth.
calvorine_core::circuit::Circuit panel_circuit(const calvorine_core::domain::ReviewRunRequest& request);
// Writes the person's harness, model, effort, depth and instructions into every agent_eval step;
// running it twice adds the depth brief and the instructions once.
void apply_request(calvorine_core::circuit::Circuit& circuit, const calvorine_core::domain::ReviewRunRequest& request);
// At start-up: the running review runs this machine (or nobody) started are closed; run folders
// of no live run of another machine are orphans.
SweepDecision sweep_decision(const std::vector<std::pair<std::string, calvorine_core::circuit::RunState>>& runs,
                             const std::string& this_replica, const std::vector<std::string>& folder_names);
// Removes the folder "review-worktrees/<name>" with the detached worktrees it holds of the
// projects' repositories. Never fails; a name that is not one plain folder name is left alone.
void remove_orphan(Replica& replica, const std::vector<std::string>& project_ids, const std::string& folder_name);
// The start-up sweep over the projects: closes the review runs this machine left running ("the app
// closed while this review ran") and removes orphaned run folders. One decision over every
// project's runs, so a folder of another project's live run is never taken for an orphan. A
// project's tasks already read at this start come from `listed` (by project id), the others from
// its ledger.
void sweep_at_start(const ReplicaHandle& replica, const std::vector<std::string>& project_ids,
                    const std::map<std::string, std::vector<calvorine_core::domain::Task>>& listed = {});
Result<void> refuse_unless_review_circuit(const calvorine_core::circuit::Circuit& circuit);
// Starts a review run on the task's review lane; the caller cut the worktrees and wrote the
// manifest first, and tears the run down when this fails.
Result<calvorine_core::domain::Task> start(const ReplicaHandle& replica, const std::string& project_id,
                                           const std::string& task_id, const std::string& run_id,
                                           const calvorine_core::circuit::Circuit& circuit,
                                           const std::optional<calvorine_core::domain::ReviewRunRequest>& request);
// Cancels the task's running review run under the review lane's lock.
Result<void> cancel(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                    const std::string& reason);

Result<void> finish(Replica& replica, const std::string& project_id, const calvorine_core::domain::Task& task);
Result<void> cancel_locked(Replica& replica, const std::string& project_id, const std::string& task_id,
                           const std::string& reason);
void close_superseded(Replica& replica, const std::string& project_id, const std::string& task_id,
                      const std::optional<std::string>& keep);
// Removes the review run's folder ("review-worktrees/run-<id>") with its detached worktrees.
void teardown(Replica& replica, const std::string& project_id, const std::string& task_id, const std::string& run_id);

}  // namespace calvorine_machine::circuit::review_lane
