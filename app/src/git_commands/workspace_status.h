// One task's workspace: what is still on disk and in each repository, whether anything still works
// in it, and clearing it (worktrees, folder, optionally the branch) with the clean-up recorded on
// the task. The lock is taken only inside the reads and the append; git and the folder are read
// without it. Any thread (blocking).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git/cleanup.h"
#include "git_commands/frame.h"
#include "json/codec.h"

namespace calvorine_lib::git_commands {

struct WorkspaceStatus {
  std::string path;
  bool exists = false;
  std::uint64_t bytes = 0;
  std::string branch;
  std::vector<calvorine_machine::git::RepoLeftovers> repos;
  std::optional<std::string> blocked;
  bool operator==(const WorkspaceStatus&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(WorkspaceStatus)

struct CleanupReport {
  Task task;
  std::vector<calvorine_machine::git::RepoCleanup> repos;
  std::uint64_t freed_bytes = 0;
  std::vector<std::string> warnings;
};
CALVORINE_JSON_RECORD_CODEC(CleanupReport)

// Fails only when the workspace folder cannot be named; other trouble lowers what it reports.
CmdResult<WorkspaceStatus> read_workspace_status(AppState& state, const std::string& project_id,
                                                 const Project& project, const Task& task);
CmdResult<WorkspaceStatus> task_workspace_status(AppState& state, const std::string& project_id,
                                                 const std::string& task_id);
CmdResult<CleanupReport> cleanup_task_workspace(AppState& state, const std::string& project_id,
                                                const std::string& task_id, bool delete_branch);

// A workspace on disk that nothing uses any more.
struct LeftoverWorkspace {
  std::string project_id;
  std::string project_name;
  std::string project_key;
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  calvorine_core::domain::TaskState state = calvorine_core::domain::TaskState::Backlog;
  std::int64_t updated_at = 0;
  std::uint64_t bytes = 0;
  std::string branch;
  std::uint64_t worktrees = 0;
  std::uint64_t dirty_files = 0;
  std::uint64_t unmerged_commits = 0;
  bool operator==(const LeftoverWorkspace&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(LeftoverWorkspace)

// Every project's tasks that are not being worked on and still have a workspace folder, each told
// to `found` before it is added; in the order found. Any ledger or status failure fails the scan.
CmdResult<std::vector<LeftoverWorkspace>> scan_leftover_workspaces(
    AppState& state, const std::function<void(const LeftoverWorkspace&)>& found);
// The scan's findings, largest first (equal sizes in the order found).
CmdResult<std::vector<LeftoverWorkspace>> list_leftover_workspaces(AppState& state);

}  // namespace calvorine_lib::git_commands
