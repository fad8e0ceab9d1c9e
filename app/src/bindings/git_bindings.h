// The bindings of the git and workspace commands a review page uses: change views, commits,
// commit detail, merging and undoing, and committing, discarding or updating submodules in a
// task's worktrees. All are asynchronous (a job worker); a body that dies instead of returning
// answers its command's own "interrupted" text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git_commands/changes.h"
#include "git_commands/drift.h"
#include "git_commands/git_history.h"
#include "git_commands/merging.h"
#include "git_commands/rebase.h"
#include "git_commands/views.h"
#include "git_commands/workspaces.h"
#include "git_commands/workspace_status.h"
#include "git_commands/worktree_changes.h"
#include "lib/app.h"

namespace calvorine_lib::git_bindings {

using calvorine_core::domain::Task;
using git_commands::CmdResult;
namespace git = calvorine_machine::git;

// "git://progress" {message, phase, repo, taskId} to every window; a failure to emit is ignored.
void emit_git_progress(App& app, const std::string& task_id, const std::string& repo, const std::string& phase);
// The sentence of a git phase.
std::string git_progress_message(const std::string& phase, const std::string& repo);

CmdResult<std::vector<git::RepoDiff>> task_diffs(App& app, std::string project_id, std::string task_id);
CmdResult<std::vector<git_commands::RepoBaseDrift>> task_base_drift(App& app, std::string project_id,
                                                                    std::string task_id);
CmdResult<bool> branch_has_commits(App& app, std::string project_id, std::string task_id);
CmdResult<std::vector<git::RepoCommits>> list_commits(App& app, std::string project_id, std::string task_id);
CmdResult<std::vector<git::FileChange>> commit_diff(App& app, std::string project_id, std::string task_id,
                                                    std::string repo, std::string sha);
CmdResult<std::vector<git::RepoHistory>> git_history(App& app, std::string project_id, std::optional<std::string> task_id,
                                                     std::optional<std::string> initiative_id);
CmdResult<git::CommitDetail> git_commit_detail(App& app, std::string project_id, std::string path, std::string sha);
CmdResult<git_commands::MergeTaskResult> merge_task(App& app, std::string project_id, std::string task_id,
                                                    std::optional<bool> stop_work,
                                                    std::optional<git::MergeStrategy> merge_strategy);
CmdResult<Task> undo_merge(App& app, std::string project_id, std::string task_id);
CmdResult<git_commands::RebaseReport> rebase_task(App& app, std::string project_id, std::string task_id);
CmdResult<git_commands::CommitChangesResult> commit_task_changes(App& app, std::string project_id,
                                                                 std::string task_id,
                                                                 std::optional<std::string> message);
CmdResult<git_commands::DiscardChangesResult> discard_task_changes(App& app, std::string project_id,
                                                                   std::string task_id);
CmdResult<git_commands::SubmoduleUpdateResult> update_task_submodules(App& app, std::string project_id,
                                                                      std::string task_id);
CmdResult<std::vector<git_commands::WorkspaceSize>> measure_workspaces(App& app, std::string project_id);
CmdResult<std::vector<git_commands::UncleanedTask>> list_uncleaned_tasks(App& app, std::string project_id);

// ---- Change views ----
// The progress payload: the report's members with "projectId" and "subject", keys sorted.
calvorine_core::json::Value changes_progress_payload(const calvorine_machine::changes::Progress& progress,
                                                     const std::string& project_id,
                                                     const calvorine_core::domain::ChangesSubject& subject);
// Every progress report goes to every window as "changes://progress".
CmdResult<calvorine_machine::changes::Changes> changes(App& app, std::string project_id,
                                                       calvorine_core::domain::ChangesSubject subject);
CmdResult<std::vector<calvorine_machine::changes::RepoSinceReview>> changes_since_review(
    App& app, std::string project_id, std::vector<calvorine_machine::changes::ReviewedTip> reviewed,
    calvorine_core::domain::ChangesSubject subject);
CmdResult<calvorine_machine::changes::CommitChanges> changes_commit(App& app, std::string project_id, std::string repo,
                                                                    std::string sha);
// ---- end of change views ----

// ---- One task's workspace ----
CmdResult<git_commands::WorkspaceStatus> task_workspace_status(App& app, std::string project_id, std::string task_id);
CmdResult<git_commands::CleanupReport> cleanup_task_workspace(App& app, std::string project_id, std::string task_id,
                                                              bool delete_branch);
// Every project's leftover workspaces, largest first.
CmdResult<std::vector<git_commands::LeftoverWorkspace>> list_leftover_workspaces(App& app);
// The same, each told as "workspaces://leftover" when found; in the order found.
CmdResult<std::vector<git_commands::LeftoverWorkspace>> stream_leftover_workspaces(App& app);
// ---- end of one task's workspace ----

}  // namespace calvorine_lib::git_bindings
