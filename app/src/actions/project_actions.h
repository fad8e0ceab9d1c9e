// A project's actions and their recorded runs as a person manages them: listing, saving and
// deleting actions, re-pointing them at the project's repositories, the runs newest first and a
// run's log read back. Any thread, never with the application state's lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "registry/actions.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

using store::actions::Action;
using store::actions::ActionRun;

// The most a log read answers: the file's last 512 KiB, behind a line that says so.
inline constexpr std::uintmax_t kRunLogLimit = 524288;
inline constexpr std::string_view kRunLogTruncated = "\u2026 (earlier output truncated)\n";
// What the run lists answer when the interface names no limit.
inline constexpr std::uint32_t kDefaultRunLimit = 50;

CmdResult<std::vector<Action>> list_project_actions(AppState& state, const std::string& project_id);
// The actions that may run on a task: those that run in a worktree.
CmdResult<std::vector<Action>> task_actions(AppState& state, const std::string& project_id);
// Refuses an action whose `repo` is not exactly one of the project's repository paths; gives a
// blank id a fresh one; the store settles position and times, and refuses an id of another
// project's action. The action as the person saved it is allowed to run on this machine.
CmdResult<Action> upsert_project_action(AppState& state, const std::string& project_id, Action action);
// Only the project's own action goes, and its recorded runs stay; an unknown id, or one of another
// project's action, changes nothing and is no error.
CmdResult<void> delete_project_action(AppState& state, const std::string& project_id, const std::string& action_id);
CmdResult<std::vector<ActionRun>> list_action_runs(AppState& state, const std::string& project_id,
                                                   const std::optional<std::string>& action_id,
                                                   std::optional<std::uint32_t> limit);
CmdResult<std::vector<ActionRun>> list_task_action_runs(AppState& state, const std::string& task_id,
                                                        std::optional<std::uint32_t> limit);
// The run's log file (its last 512 KiB) when it holds more than white space, else the run's stored
// tail, else empty text. Only a run id in its UUID form ever names a file.
CmdResult<std::string> read_action_run_log(AppState& state, const std::string& run_id);
// The log text of `path` as read_action_run_log answers it; none when the file cannot be read.
std::optional<std::string> read_run_log_file(const std::string& path);

// Re-points the project's actions at its current repositories and tells the windows when any
// changed; trouble is one line on standard error, never the caller's.
void heal_action_repos(App& app, const std::string& project_id);
// "actions://updated" with the project id, to every window.
void notify_actions_updated(App& app, const std::string& project_id);

namespace cmd {
CmdResult<std::vector<Action>> list_project_actions(App& app, std::string project_id);
CmdResult<std::vector<Action>> task_actions(App& app, std::string project_id);
CmdResult<Action> upsert_project_action(App& app, std::string project_id, Action action);
CmdResult<void> delete_project_action(App& app, std::string project_id, std::string action_id);
CmdResult<std::vector<ActionRun>> list_action_runs(App& app, std::string project_id,
                                                   std::optional<std::string> action_id,
                                                   std::optional<std::uint32_t> limit);
CmdResult<std::vector<ActionRun>> list_task_action_runs(App& app, std::string task_id,
                                                        std::optional<std::uint32_t> limit);
CmdResult<std::string> read_action_run_log(App& app, std::string run_id);
}  // namespace cmd

}  // namespace calvorine_lib::commands
