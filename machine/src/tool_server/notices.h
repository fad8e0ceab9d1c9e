// What the tool server tells the windows (task, project configuration, repositories, chat change
// sets, start requests) and what it asks about a live session before answering a hook post
// (progress nudge, stand-by, own approvals, the read-only change notice). Any thread; each takes
// the state's locks only to copy a handle or swap an entry.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "tool_server/tool_state.h"

namespace calvorine_machine::mcp {

// The task's tracker push nudged after an agent's change (also before the application is
// attached); the pages hear of the change from the ledger's commit, not from here.
void notify_task_id_updated(McpState& state, const std::string& project_id, const std::string& task_id);
void notify_project_config_updated(McpState& state, const std::string& project_id);
void notify_project_repos_updated(McpState& state, const std::string& project_id);
void notify_chat_changes(McpState& state, const std::string& project_id, const std::string& chat_session_id);
// "task://start-requested".
void emit_start_request(McpState& state, const std::string& project_id, const std::string& task_id,
                        const std::string& request_id, const std::string& target_task_id,
                        const std::string& target_task_title, const std::string& reason, bool deferred);

bool progress_nudge_due(McpState& state, const TaskScope& scope, const calvorine_core::json::Value& post);
bool session_on_standby(McpState& state, const std::string& task_id);
bool session_reviews_own_approvals(McpState& state, const std::string& task_id);

// The project's read-only repositories in position order (under the application's registry lock).
std::expected<std::vector<std::string>, StoreError> read_only_repos(McpState& state, const std::string& project_id);
// Each repository's worktree in the task's workspace; none when the workspace cannot be found.
std::optional<std::vector<std::string>> read_only_places(const std::string& task_id,
                                                         const std::vector<std::string>& repos);
// The task's workspace folder ("workspaces/<task id>" in the data directory).
std::optional<std::string> workspace_dir(const std::string& task_id);

// The text telling the agent the read-only repositories changed since it last heard; none on the
// first post of a session, when nothing changed, or when the program cannot show added context.
std::optional<std::string> read_only_change_notice(McpState& state, const TaskScope& scope);

}  // namespace calvorine_machine::mcp
