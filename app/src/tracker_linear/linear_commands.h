// The Linear commands: importing one issue or all of them as tasks and refreshing imported tasks
// from their issues, and the import and refresh steps behind them. Requests run without the state's
// lock; each ledger pass takes it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/common.h"
#include "registry/projects.h"
#include "tracker_linear/linear.h"

namespace calvorine_lib::commands {

using linear::LinearIssue;

// The text between a leading "[" and the first "]" (may be empty); none without both.
std::optional<std::string> linear_identifier_from_title(std::string_view title);
std::optional<calvorine_core::domain::TaskState> linear_state_to_task_state(
    const std::optional<linear::LinearState>& state);

// Under the caller's ledger lock. The id of the new task.
CmdResult<std::string> create_task_from_linear_issue(sqlite::Connection& conn, const LinearIssue& issue,
                                                     std::int64_t now, bool cloud);
// Puts the task into the project's initiative named like `project_name`; true when it changed.
CmdResult<bool> set_linear_initiative(sqlite::Connection& conn, const Task& task, const std::optional<std::string>& project_name,
                                      const calvorine_core::domain::Actor& actor, std::int64_t now);
// Brings the task to the issue as the system; true when anything was appended.
CmdResult<bool> sync_task_from_linear_issue(sqlite::Connection& conn, const store::registry::Project& project,
                                            const Task& task, const LinearIssue& issue, std::int64_t now);

// The issues as Linear's search answers them (identifier, else content), in its order.
CmdResult<tracker::JsonText> search_linear_issues(AppState& state, std::string project_id, std::string query);
CmdResult<Task> import_linear_issue(AppState& state, std::string project_id, std::string issue_id);
CmdResult<std::uint64_t> import_all_linear_issues(AppState& state, std::string project_id);
CmdResult<Task> sync_linear_issue(AppState& state, std::string project_id, std::string issue_id);
CmdResult<std::uint64_t> sync_all_linear_issues(AppState& state, std::string project_id);

}  // namespace calvorine_lib::commands
