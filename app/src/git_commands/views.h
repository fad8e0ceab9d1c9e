// What a task changed and committed, repository by repository, from the best source still on this
// machine (its worktree, else its recorded merge, else its local branch), one commit's changes, and
// one commit's detail. Read-only; facts are read under the lock, git runs without it. Any thread
// (blocking).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "git/diff.h"
#include "git/history.h"
#include "git_commands/frame.h"

namespace calvorine_lib::git_commands {

CmdResult<std::vector<calvorine_machine::git::RepoDiff>> task_diffs(AppState& state, const std::string& project_id,
                                                                          const std::string& task_id);
CmdResult<std::vector<calvorine_machine::git::RepoCommits>> task_commits(AppState& state,
                                                                               const std::string& project_id,
                                                                               const std::string& task_id);
// The task's worktree of the repository named `repo`, else the repository's own checkout.
CmdResult<std::string> task_commit_dir(AppState& state, const std::string& project_id, const std::string& task_id,
                                       const std::string& repo);
// The commit named by `sha` (never read as an option; resolved to its full id first) against its
// first parent, file by file.
CmdResult<std::vector<calvorine_machine::git::FileChange>> task_commit_diff(AppState& state,
                                                                                  const std::string& project_id,
                                                                                  const std::string& task_id,
                                                                                  const std::string& repo,
                                                                                  const std::string& sha);
// One commit of a checkout of the project (a repository or a task worktree in the workspaces
// folder, both paths canonicalised before the test).
CmdResult<calvorine_machine::git::CommitDetail> git_commit_detail(AppState& state, const std::string& project_id,
                                                                        const std::string& path, const std::string& sha);

// Whether the task holds work not yet in its base in any repository: a worktree ahead or dirty, a
// recorded merge, or a local branch with changes since its fork point; stops at the first yes.
CmdResult<bool> branch_has_commits(AppState& state, const std::string& project_id, const std::string& task_id);

// The full commit id `revision` names in `dir`, refusing anything git could read as an option.
CmdResult<std::string> full_commit_id(const std::string& dir, const std::string& revision);

}  // namespace calvorine_lib::git_commands
