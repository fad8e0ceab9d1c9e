// The bindings of the git-backed branch commands of a task and of a project's branch list. All
// are asynchronous: they run on a job worker, and the four whose git work may take long answer
// their own "interrupted" text when that work dies instead of returning.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tasks/branches.h"
#include "lib/app.h"

namespace calvorine_lib::branch_bindings {

using calvorine_core::domain::Task;
using commands::CmdResult;

CmdResult<Task> set_task_branch(App& app, std::string project_id, std::string task_id,
                                std::optional<std::string> branch);
CmdResult<std::vector<commands::BasePullOutcome>> pull_task_base(App& app, std::string project_id, std::string task_id);
CmdResult<std::optional<commands::BehindBaseReport>> check_base_freshness(App& app, std::string project_id,
                                                                          std::string task_id);
CmdResult<std::optional<commands::StaleBaseReport>> check_task_base_branch(App& app, std::string project_id,
                                                                           std::string task_id);
CmdResult<std::vector<std::string>> list_project_branches(App& app, std::string project_id);
CmdResult<Task> set_task_base_branch(App& app, std::string project_id, std::string task_id,
                                     std::optional<std::string> base_branch);

}  // namespace calvorine_lib::branch_bindings
