// The review lane's side of the tick ("<task id>#review"): which steps a review run may start,
// finishing and cancelling a review run, and tearing its worktrees down. Called by the lane tick
// under the review lane's lock; nothing here takes it.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>
#include <string>

#include "circuit/circuit.h"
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
