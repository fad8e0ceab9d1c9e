// The bindings of the git and workspace commands a review page uses: change views, commits,
// commit detail, merging and undoing, and committing, discarding or updating submodules in a
// task's worktrees. All are asynchronous (a job worker); a body that dies instead of returning
// answers its command's own "interrupted" text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git_commands/drift.h"
#include "git_commands/git_history.h"
#include "git_commands/merging.h"
#include "git_commands/rebase.h"
#include "git_commands/views.h"
#include "git_commands/workspaces.h"
#include "git_commands/worktree_changes.h"
#include "lib/app.h"

namespace calvorine_lib::git_bindings {

using calvorine_core::domain::Task;
using git_commands::CmdResult;
namespace git = calvorine_machine::agent::git;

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

}  // namespace calvorine_lib::git_bindings
