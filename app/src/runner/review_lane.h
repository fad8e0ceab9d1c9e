// The review lane's side of the tick ("<task id>#review"): which steps a review run may start,
// finishing and cancelling a review run, and tearing its worktrees down. Called by the lane tick
// under the review lane's lock; nothing here takes it.
#pragma once

#include <optional>
#include <string>

#include "circuit/step.h"
#include "domain/task.h"
#include "runner/common.h"

namespace calvorine_machine::circuit::review_lane {

Result<void> finish(Replica& replica, const std::string& project_id, const calvorine_core::domain::Task& task);
Result<void> cancel_locked(Replica& replica, const std::string& project_id, const std::string& task_id,
                           const std::string& reason);
void close_superseded(Replica& replica, const std::string& project_id, const std::string& task_id,
                      const std::optional<std::string>& keep);
// Removes the review run's folder ("review-worktrees/run-<id>") with its detached worktrees.
void teardown(Replica& replica, const std::string& project_id, const std::string& task_id, const std::string& run_id);

}  // namespace calvorine_machine::circuit::review_lane
