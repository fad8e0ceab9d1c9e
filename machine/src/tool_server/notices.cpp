/*
 * Turns changes made by tools into named events with small JSON payloads, and works out what a
 * hook answer has to take into account about a live session. The event functions hand their
 * arguments to McpState::emit and keep nothing themselves. The stand-by and approval questions go
 * through the application's services and answer false while no application is attached.
 * read_only_change_notice builds on the rest: it reads the list with read_only_repos, compares it
 * with the baseline McpState holds for the task, and places the worktrees through workspace_dir.
 * It swaps that baseline as it reads it, so calling it has a lasting effect.
 */
#include "tool_server/notices.h"

#include <algorithm>
#include <filesystem>

#include "agent/read_only_check.h"
#include "git/names.h"
#include "mcp/hooks.h"
#include "data_dir/data_paths.h"

namespace calvorine_machine::mcp {

namespace json = calvorine_core::json;
namespace fs = std::filesystem;
namespace read_only = calvorine_machine::agent::read_only;

void notify_task_id_updated(McpState& state, const std::string& project_id, const std::string& task_id) {
  // The pages hear of the change from the ledger's own commit ("task://updated"); telling them
  // here too would make each page fetch the task twice.
  if (const auto& records = state.records()) records->nudge_tracker_push(project_id, task_id);
}

// The payload holds the project's id and none of the new settings, so a listener has to read those
// elsewhere.
void notify_project_config_updated(McpState& state, const std::string& project_id) {
  state.emit("project-config://updated", json::Value::object({{"projectId", json::Value(project_id)}}));
}

void notify_project_repos_updated(McpState& state, const std::string& project_id) {
  state.emit("project://repos-updated", json::Value::object({{"projectId", json::Value(project_id)}}));
}

void notify_chat_changes(McpState& state, const std::string& project_id, const std::string& chat_session_id) {
  state.emit("chat://changes", json::Value::object({{"projectId", json::Value(project_id)},
                                                    {"sessionId", json::Value(chat_session_id)}}));
}

void emit_start_request(McpState& state, const std::string& project_id, const std::string& task_id,
                        const std::string& request_id, const std::string& target_task_id,
                        const std::string& target_task_title, const std::string& reason, bool deferred) {
  state.emit("task://start-requested", json::Value::object({{"projectId", json::Value(project_id)},
                                                                          {"taskId", json::Value(task_id)},
                                                                          {"requestId", json::Value(request_id)},
                                                                          {"targetTaskId", json::Value(target_task_id)},
                                                                          {"targetTaskTitle", json::Value(target_task_title)},
                                                                          {"reason", json::Value(reason)},
                                                                          {"deferred", json::Value(deferred)}}));
}

// The pulse in the state and the post decide together. The harness's ability to add context goes
// in as well, since a nudge travels as added context.
bool progress_nudge_due(McpState& state, const TaskScope& scope, const json::Value& post) {
  const bool can_add = state.session_harness(scope.task_id).capabilities().hook_additional_context;
  return calvorine_machine::mcp::hooks::nudge_due(state.progress_pulse(), scope, post, can_add);
}

// False stands for "not known" too: no application yet, or no such service set. The callable is
// copied into `ask` first, so the one tested is the one called.
bool session_on_standby(McpState& state, const std::string& task_id) {
  if (!state.app()) return false;
  auto ask = state.services().is_on_standby;
  return ask && ask(task_id);
}

bool session_reviews_own_approvals(McpState& state, const std::string& task_id) {
  if (!state.app()) return false;
  auto ask = state.services().reviews_own_approvals;
  return ask && ask(task_id);
}

// A missing application is an error rather than an empty list, so a caller can tell "not ready"
// from "no read-only repositories".
std::expected<std::vector<std::string>, StoreError> read_only_repos(McpState& state, const std::string& project_id) {
  auto app = state.app();
  if (!app) return std::unexpected(StoreError::other("the app is not ready"));
  return app->read_only_repos(project_id);
}

std::optional<std::string> workspace_dir(const std::string& task_id) {
  auto dir = calvorine_machine::store::paths::workspace_dir(task_id);
  if (!dir) return std::nullopt;
  return dir->string();
}

// The result runs parallel to `repos`: place i belongs to repository i. The paths are computed
// without looking at the disk, so a worktree that was never made still gets one. An empty `repos`
// gives an empty list, which differs from none.
std::optional<std::vector<std::string>> read_only_places(const std::string& task_id,
                                                         const std::vector<std::string>& repos) {
  const auto workspace = workspace_dir(task_id);
  if (!workspace) return std::nullopt;
  std::vector<std::string> places;
  for (const std::string& repo : repos) {
    places.push_back((fs::path(*workspace) / calvorine_machine::git::worktree_name(repo)).string());
  }
  return places;
}

// The capability and application checks come before the swap, so a session that cannot be told
// leaves its baseline as it was.
std::optional<std::string> read_only_change_notice(McpState& state, const TaskScope& scope) {
  const bool hook_context = state.session_harness(scope.task_id).capabilities().hook_additional_context;
  if (!hook_context || !state.app()) return std::nullopt;
  auto now = read_only_repos(state, scope.project_id);
  // Returning here keeps the old baseline, so a change missed through a failed read is still found
  // on a later post.
  if (!now) return std::nullopt;
  const std::vector<std::string> current = *now;
  // The swap stores the new list and gives back the one before it. From here on the change counts
  // as told: the next post compares against `current` and finds nothing new.
  const auto previous = state.swap_read_only_baseline(scope.task_id, *now);
  if (!previous || *previous == current) return std::nullopt;

  const auto workspace = workspace_dir(scope.task_id);
  // Stays empty when the service is not set; no repository is then listed as still sandboxed.
  std::optional<calvorine_machine::agent::session::SpawnedReadOnly> spawned;
  if (auto ask = state.services().spawned_read_only) spawned = ask(scope.task_id);

  auto in_task = [&](const std::string& repo) -> std::optional<fs::path> {
    if (!workspace) return std::nullopt;
    return fs::path(*workspace) / calvorine_machine::git::worktree_name(repo);
  };
  // Names the worktree's path when that folder exists, else the repository's own path. The
  // error_code form of exists does not throw, so a folder that cannot be examined counts as
  // absent.
  auto pair_of = [&](const std::string& repo) {
    const auto place = in_task(repo);
    std::error_code ec;
    const bool exists = place && fs::exists(*place, ec);
    return read_only::RepoPair{calvorine_machine::git::worktree_name(repo), exists ? place->string() : repo};
  };
  auto contains = [](const std::vector<std::string>& list, const std::string& p) {
    return std::find(list.begin(), list.end(), p) != list.end();
  };
  std::vector<read_only::RepoPair> freed;
  std::vector<read_only::RepoPair> added;
  std::vector<std::string> still_sandboxed;
  // Two passes make the difference of the lists. With previous {A, B} and current {B, C}, this one
  // frees A and the next adds C; B appears in neither.
  for (const std::string& repo : *previous) {
    if (contains(current, repo)) continue;
    freed.push_back(pair_of(repo));
    const auto place = in_task(repo);
    // Unlike pair_of, this passes the worktree path even when the folder does not exist, and falls
    // back to the repository's path when there is no workspace. hook_context is true by now, as
    // the function returned early otherwise.
    if (spawned && read_only::needs_restart(*spawned, repo, place.value_or(fs::path(repo)), false, hook_context)) {
      still_sandboxed.push_back(calvorine_machine::git::worktree_name(repo));
    }
  }
  for (const std::string& repo : current) {
    if (!contains(*previous, repo)) added.push_back(pair_of(repo));
  }
  return read_only::change_notice(freed, added, still_sandboxed);
}

}  // namespace calvorine_machine::mcp
