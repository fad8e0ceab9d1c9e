// The binding of `run_task_checks`: the project's declared checks run in a task's worktrees from
// the interface. Runs as a job on the job pool; the checks take as long as their time-outs allow.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "lib/app.h"
#include "runner/steps.h"

namespace calvorine_lib::check_bindings {

// No names, or an empty list, runs every declared check.
commands::CmdResult<std::vector<calvorine_machine::circuit::steps::CheckOutcome>> run_task_checks(
    App& app, std::string project_id, std::string task_id, std::optional<std::vector<std::string>> names);

}  // namespace calvorine_lib::check_bindings
