// The `promote_task` command: a local task opened as a new issue on a connected tracker.
// Runs on a job worker; the tracker calls block and run without the state's lock.
#pragma once

#include <optional>
#include <string>

#include "state/common.h"
#include "tracker/promote.h"

namespace calvorine_lib::commands {

using tracker::service::PromoteOutcome;

// Absent "createMissingLabels" is false: missing labels are answered, never created unasked.
CmdResult<PromoteOutcome> promote_task(AppState& state, std::string project_id, std::string task_id,
                                       std::optional<std::string> tracker, std::optional<bool> create_missing_labels);

}  // namespace calvorine_lib::commands
