// The history view: per repository of a project, a graph of one branch's recent commits with the
// live task branches around it (project view), a task's branch or the base it landed on (task
// view), or an initiative's branch (initiative view). Facts are read under the lock first; the
// repositories are then read in parallel on scoped threads (one per repository), live task branches
// on at most 8 more each, with no lock held. Any thread (blocking).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/initiative_fold.h"
#include "git/freshness.h"
#include "git/history.h"
#include "git_commands/frame.h"

namespace calvorine_lib::git_commands {

using LiveTaskBranch = std::pair<calvorine_machine::git::TaskBranchState, std::vector<std::string>>;

// The live branches of `tasks` in one repository, in task order, each with its own commit ids (at
// most 240). `configured` is the repository's configured base. Never fails.
std::vector<LiveTaskBranch> live_task_branches(const Project& project, const std::vector<Task>& tasks,
                                               const std::string& repo, const std::string& name,
                                               const std::string& default_base,
                                               const std::optional<std::string>& configured);

using LiveInitiativeBranch = std::pair<calvorine_machine::git::InitiativeBranchState, std::vector<std::string>>;

// The initiative branches that exist in one repository (`name` its folder name in a workspace),
// in the order of `initiatives`, each with the commits its base `base` lacks (newest first, at
// most 240); on at most 8 threads. Never fails: what git cannot tell reads as zero.
std::vector<LiveInitiativeBranch> live_initiative_branches(const Project& project,
                                                           const std::vector<calvorine_core::domain::Initiative>& initiatives,
                                                           const std::string& repo, const std::string& name,
                                                           const std::string& base);

CmdResult<std::vector<calvorine_machine::git::RepoHistory>> read_git_history(
    AppState& state, const std::string& project_id, const std::optional<std::string>& task_id,
    const std::optional<std::string>& initiative_id);

}  // namespace calvorine_lib::git_commands
