// The interface's binding of sending a task's review findings to its own agent. Runs on the job
// pool.
#pragma once

#include <optional>
#include <string>

#include "tracker/tracker_offers.h"
#include "domain/task.h"
#include "lib/app.h"
#include "session_commands/session_work.h"

namespace calvorine_lib::fix_request_bindings {

using calvorine_core::domain::Task;
using session_commands::Result;

Result<Task> request_ai_fix(App& app, std::string project_id, std::string task_id,
                            std::optional<commands::FeedbackScope> scope);

}  // namespace calvorine_lib::fix_request_bindings
