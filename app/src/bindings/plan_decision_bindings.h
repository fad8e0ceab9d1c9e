// The interface's bindings of the five decisions on a task's plan: leave plan mode, ask about it,
// split it, refine it, implement it. Each runs on the job pool and waits on the task's session
// lock while it decides.
#pragma once

#include <string>

#include "domain/task.h"
#include "lib/app.h"
#include "session_commands/session_work.h"

namespace calvorine_lib::plan_decision_bindings {

using calvorine_core::domain::Task;
using session_commands::Result;

Result<Task> leave_plan_mode(App& app, std::string project_id, std::string task_id, std::string revision_id);
Result<Task> ask_about_plan(App& app, std::string project_id, std::string task_id, std::string revision_id,
                            std::string question);
Result<Task> split_plan(App& app, std::string project_id, std::string task_id, std::string revision_id);
Result<Task> refine_plan(App& app, std::string project_id, std::string task_id, std::string revision_id,
                         std::string feedback);
Result<Task> implement_plan(App& app, std::string project_id, std::string task_id, std::string revision_id);
// A decision recorded for the machine where the task's session lives, and its withdrawal.
Result<Task> request_plan_decision(App& app, std::string project_id, std::string task_id, std::string revision_id,
                                   calvorine_core::domain::RequestedPlanDecision decision);
Result<Task> cancel_plan_decision_request(App& app, std::string project_id, std::string task_id);

}  // namespace calvorine_lib::plan_decision_bindings
