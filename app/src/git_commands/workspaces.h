// The inventory of a project's task workspaces: their sizes (at most four folders walked at once,
// each result told to the windows as it is measured) and the finished tasks that still leave a
// worktree or branches behind, which change nothing; and the pass that gives live workspaces the
// repositories a project gained. Tasks are read under the lock; folders and git are read without it.
// Any thread (blocking); the pass runs as a job of the application's pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git_commands/frame.h"
#include "json/codec.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::git_commands {

struct WorkspaceSize {
  std::string project_id;
  std::string task_id;
  std::uint64_t bytes = 0;
  std::uint64_t build_bytes = 0;
  bool operator==(const WorkspaceSize&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(WorkspaceSize)

struct UncleanedTask {
  std::string task_id;
  bool worktree = false;
  std::vector<std::string> branches;
  bool operator==(const UncleanedTask&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(UncleanedTask)

inline constexpr std::size_t kMeasuringWorkers = 4;

// Told each size as soon as it is measured, from the worker that measured it.
using SizeSink = std::function<void(const WorkspaceSize&)>;

// Every existing workspace folder of the project's tasks, in the order measurements finished.
CmdResult<std::vector<WorkspaceSize>> measure_workspaces(AppState& state, const std::string& project_id,
                                                         const SizeSink& told = {});
CmdResult<std::vector<UncleanedTask>> list_uncleaned_tasks(AppState& state, const std::string& project_id);

// Starts a pass, on a thread of its own, that adds, to the workspace of every unfinished top-level task of the project, a
// worktree for each of its repositories the workspace lacks, and tells the windows of each task
// that gained one. Reports nothing to the caller; a failure to list the tasks is logged.
void add_new_repos_to_live_workspaces(App& app, const std::string& project_id);

// Names in `sets` equal to `branch` or `branch` + "-v" + digits, less `leave_out`; sorted, once each.
std::vector<std::string> task_branches_left(const std::string& branch, const std::optional<std::string>& leave_out,
                                            const std::vector<std::set<std::string>>& sets);

}  // namespace calvorine_lib::git_commands
