/*
 * Reports what a task still has on disk, clears it, and finds finished tasks whose workspaces were
 * left behind. `read_workspace_status` is the shared base: it gathers branch, leftovers per
 * repository and size, and puts a reason in `blocked` while the workspace is in use. The clean-up
 * reads that status afresh, makes its remaining checks, removes things through git and then
 * records an event. The scan runs the same status over the tasks of every project and leaves out
 * blocked ones.
 */
#include "git_commands/workspace_status.h"

#include <algorithm>
#include <iostream>
#include <system_error>

#include "agent/disk_usage.h"
#include "tasks/branch.h"
#include "tasks/branches.h"
#include "project_commands/projects.h"
#include "domain/payloads/commits_checks.h"
#include "git/names.h"
#include "git/runner.h"
#include "git_commands/texts.h"
#include "json/record.h"
#include "state/workspace_servers.h"
#include "store/events_tasks.h"

namespace calvorine_core::json {
namespace gc = calvorine_lib::git_commands;
// The member `blocked` holds a text for the user, so a reader of this JSON can show it directly
// and treat its absence as permission to offer the clean-up.
template <>
constexpr auto record<gc::WorkspaceStatus> = record_def(
    "WorkspaceStatus", field("path", &gc::WorkspaceStatus::path), field("exists", &gc::WorkspaceStatus::exists),
    field("bytes", &gc::WorkspaceStatus::bytes), field("branch", &gc::WorkspaceStatus::branch),
    field("repos", &gc::WorkspaceStatus::repos), field("blocked", &gc::WorkspaceStatus::blocked));
template <>
constexpr auto record<gc::CleanupReport> = record_def(
    "CleanupReport", field("task", &gc::CleanupReport::task), field("repos", &gc::CleanupReport::repos),
    field("freedBytes", &gc::CleanupReport::freed_bytes), field("warnings", &gc::CleanupReport::warnings));
// Some keys differ from their members in case style, such as `dirtyFiles` for `dirty_files`; both
// sides of the format depend on these strings.
template <>
constexpr auto record<gc::LeftoverWorkspace> = record_def(
    "LeftoverWorkspace", field("projectId", &gc::LeftoverWorkspace::project_id),
    field("projectName", &gc::LeftoverWorkspace::project_name), field("projectKey", &gc::LeftoverWorkspace::project_key),
    field("taskId", &gc::LeftoverWorkspace::task_id), field("number", &gc::LeftoverWorkspace::number),
    field("title", &gc::LeftoverWorkspace::title), field("state", &gc::LeftoverWorkspace::state),
    field("updatedAt", &gc::LeftoverWorkspace::updated_at), field("bytes", &gc::LeftoverWorkspace::bytes),
    field("branch", &gc::LeftoverWorkspace::branch), field("worktrees", &gc::LeftoverWorkspace::worktrees),
    field("dirtyFiles", &gc::LeftoverWorkspace::dirty_files),
    field("unmergedCommits", &gc::LeftoverWorkspace::unmerged_commits));
}  // namespace calvorine_core::json

namespace calvorine_lib::git_commands {

CALVORINE_JSON_RECORD_IMPL(WorkspaceStatus)
CALVORINE_JSON_RECORD_IMPL(CleanupReport)
CALVORINE_JSON_RECORD_IMPL(LeftoverWorkspace)

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;

namespace {

// The branch a worktree of the workspace is on when it is the task's (or a later generation of it).
std::string branch_in_use(const Project& project, const Task& task, const fs::path& workspace) {
  // For a task branch "ab-12-fix", a worktree on "ab-12-fix-v2" gives that name. The first
  // matching worktree in the project's order decides for the whole workspace; missing worktrees,
  // detached ones and those on other branches are passed over, and with no match the plain name is
  // returned.
  const std::string name = commands::task_branch_name(project, task);
  for (const auto& repo : project.repo_paths) {
    const fs::path wt = workspace / repo_name(repo);
    if (!present(wt)) continue;
    const auto current = git::current_branch(wt.string());
    if (!current) continue;
    if (*current == name || current->starts_with(name + "-v")) return *current;
  }
  return name;
}

}  // namespace

// A workspace in use is not an error here: the status is filled in completely and only `blocked`
// is set, so it can still be displayed.
CmdResult<WorkspaceStatus> read_workspace_status(AppState& state, const std::string& project_id,
                                                 const Project& project, const Task& task) {
  const fs::path workspace = CV_TRY(workspace_of(task.id));
  WorkspaceStatus status;
  status.branch = branch_in_use(project, task, workspace);
  for (const auto& repo : project.repo_paths) {
    // A base that cannot be resolved falls back to the repository's HEAD, so one unresolved base
    // does not fail the status.
    auto base = commands::resolve_base_branch(task, repo, state, project_id);
    status.repos.push_back(git::repo_leftovers(repo, workspace, status.branch, base ? *base : std::string("HEAD")));
  }
  status.exists = present(workspace);
  // The size is measured only for an existing folder, since this walks the whole tree.
  status.bytes = status.exists ? calvorine_machine::agent::disk_usage::dir_size(workspace) : 0;
  status.path = git::lossy_utf8(workspace.string());
  // Comes before the local checks, so when another machine drives the run, that reason is the one
  // shown and the function returns at once.
  if (auto driver = ensure_run_driver(state, project_id, task); !driver) {
    status.blocked = driver.error().display();
    return status;
  }
  const bool circuit_working = task.run && task.run->status == calvorine_core::circuit::RunStatus::Running;
  // Either sign is enough: a live session known here, or one the task's record marks as running.
  const bool session_running = session_live(task.id) || (task.session && task.session->running);
  // One reason at most is kept, and a running circuit goes before a running session.
  if (circuit_working) status.blocked = std::string(texts::kCircuitUsesWorkspace);
  else if (session_running) status.blocked = std::string(texts::kSessionUsesWorkspace);
  return status;
}

CmdResult<WorkspaceStatus> task_workspace_status(AppState& state, const std::string& project_id,
                                                 const std::string& task_id) {
  const Project project = CV_TRY(read_project(state, project_id));
  const Task task = CV_TRY(read_task(state, project_id, task_id));
  return read_workspace_status(state, project_id, project, task);
}

// All refusals come before the first removal, so a refused clean-up leaves the disk as it was. The
// status is read again here because one shown to the user earlier may be out of date.
CmdResult<CleanupReport> cleanup_task_workspace(AppState& state, const std::string& project_id,
                                                const std::string& task_id, bool delete_branch) {
  const Project project = CV_TRY(read_project(state, project_id));
  const Task task = CV_TRY(read_task(state, project_id, task_id));
  const WorkspaceStatus status = CV_TRY(read_workspace_status(state, project_id, project, task));
  if (status.blocked) return std::unexpected(StoreError::other(*status.blocked));
  // A branch alone is enough to go on, so a task whose folder is already gone can still have its
  // branch deleted.
  const bool anything = status.exists || std::any_of(status.repos.begin(), status.repos.end(), [](const auto& r) {
                          return r.worktree || r.branch;
                        });
  if (!anything) return std::unexpected(StoreError::other(std::string(texts::kNothingLeftOnDisk)));
  if (delete_branch) {
    for (const auto& r : status.repos) {
      // One repository where the branch is the base refuses the whole clean-up, not just the
      // deletion there.
      if (r.base == status.branch) return std::unexpected(StoreError::other(texts::branch_is_base(status.branch, r.repo)));
    }
  }
  const fs::path workspace = CV_TRY(workspace_of(task.id));
  // A separate pass over all checkouts, so that a refusal for the last repository comes before
  // anything in the first is touched.
  for (const auto& repo : project.repo_paths) {
    const fs::path checkout = workspace / repo_name(repo);
    if (!present(checkout)) continue;
    if (auto refusal = git::foreign(repo, checkout)) return std::unexpected(StoreError::other(*refusal));
  }
  // Added up from the status taken before clearing, because the commits can no longer be counted
  // once their branch is gone: 3 unmerged in one repository and 1 in another give 4. When the
  // branch is kept, nothing is discarded and the sum stays 0.
  std::uint64_t discarded = 0;
  if (delete_branch) {
    for (const auto& r : status.repos) discarded += r.unmerged_commits;
  }
  (void)commands::stop_language_servers_under(workspace);
  // Problems during removal come back as warnings and do not stop the function; they are logged
  // here and also returned in the report.
  auto cleared = git::cleanup_workspace_reporting(project.repo_paths, workspace, status.branch, delete_branch);
  for (const auto& w : cleared.warnings) std::cerr << "cleanup warning (task " << task.id << "): " << w << "\n";
  payload::WorkspaceCleanedUp event;
  // The event lists only repositories that really lost a worktree, and names the branch if at
  // least one repository deleted it.
  bool deleted = false;
  for (const auto& r : cleared.repos) {
    if (r.removed_worktree) event.repos.push_back(r.repo);
    deleted = deleted || r.deleted_branch;
  }
  if (deleted) event.deleted_branch = status.branch;
  event.discarded_commits = discarded;
  event.freed_bytes = status.bytes;
  // Recorded after the removal because the event is built from its outcome; the task returned is
  // the one that results from the event.
  Task after = CV_TRY(commands::append_user(state, project_id, task.id, event));
  return CleanupReport{std::move(after), std::move(cleared.repos), status.bytes, std::move(cleared.warnings)};
}

// Calls `found` for each leftover as soon as it is complete, so a caller can show results during a
// long scan; the full list follows at the end. A failed ledger or status read ends the scan with
// an error, though callbacks already made stand.
CmdResult<std::vector<LeftoverWorkspace>> scan_leftover_workspaces(
    AppState& state, const std::function<void(const LeftoverWorkspace&)>& found) {
  using calvorine_core::domain::TaskState;
  const auto projects = CV_TRY(state.with_registry(
      [](store::Registry& reg) -> CmdResult<std::vector<Project>> { return store::registry::list_projects(reg); }));
  std::vector<LeftoverWorkspace> out;
  for (const auto& project : projects) {
    // Subtasks are listed separately from top-level tasks and appended, since they have workspaces
    // of their own.
    const auto tasks = CV_TRY(commands::with_project_ledger(state, project.id, [](sqlite::Connection& c) -> CmdResult<std::vector<Task>> {
      auto all = CV_TRY(events::list_tasks(c));
      for (auto& sub : CV_TRY(events::list_all_subtasks(c))) all.push_back(std::move(sub));
      return all;
    }));
    for (const auto& task : tasks) {
      // Tasks in these three states may still need their workspace, so it is not a leftover.
      if (task.state == TaskState::Planning || task.state == TaskState::InProgress || task.state == TaskState::InReview) {
        continue;
      }
      auto workspace = workspace_of(task.id);
      std::error_code ec;
      // A cheap existence test ahead of the status, which runs git and measures the folder; a
      // workspace that cannot be located or examined is skipped without an error.
      if (!workspace || !fs::exists(fs::status(*workspace, ec)) || ec) continue;
      const WorkspaceStatus status = CV_TRY(read_workspace_status(state, project.id, project, task));
      if (status.blocked) continue;
      // The values are positional and must follow the order of the members. The three closing
      // zeros are the counters summed over the repositories below: two worktrees with 1 and 4
      // dirty files give 2 and 5.
      LeftoverWorkspace l{project.id, project.name, project.key, task.id, task.number, task.title, task.state,
                          task.updated_at, status.bytes, status.branch, 0, 0, 0};
      for (const auto& r : status.repos) {
        if (r.worktree) ++l.worktrees;
        l.dirty_files += r.dirty_files.size();
        l.unmerged_commits += r.unmerged_commits;
      }
      // The callback must run before the move on the next line, which empties the strings of `l`.
      if (found) found(l);
      out.push_back(std::move(l));
    }
  }
  return out;
}

CmdResult<std::vector<LeftoverWorkspace>> list_leftover_workspaces(AppState& state) {
  // The empty braces make an empty function object, so the scan makes no callbacks.
  auto all = CV_TRY(scan_leftover_workspaces(state, {}));
  // Largest first; equal sizes keep the order of the scan, so the list does not shuffle between
  // calls on unchanged data.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  return all;
}

}  // namespace calvorine_lib::git_commands
