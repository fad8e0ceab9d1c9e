/*
 * Adapts the command's arguments to the tracker service: the optional flag is settled here, and
 * outcome and error pass through unchanged.
 */
#include "tracker/promote_task.h"

namespace calvorine_lib::commands {

CmdResult<PromoteOutcome> promote_task(AppState& state, std::string project_id, std::string task_id,
                                       std::optional<std::string> tracker, std::optional<bool> create_missing_labels) {
  return tracker::service::promote(state, project_id, task_id, tracker, create_missing_labels.value_or(false));
}

}  // namespace calvorine_lib::commands
