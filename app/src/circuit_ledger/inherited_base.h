// Making a task's inherited base branch exist before its own worktrees are cut from it: the
// parent's worktrees (up the chain of parents) are created on the parent's branch, or an
// initiative's branch is made through the installed maker, and the branch is returned. The chain is
// walked under the application state's lock, with a registry connection of its own; the maker runs
// between walks with no lock held. Any thread that does not hold it (blocking: git runs).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tasks/branches.h"
#include "state/common.h"
#include "registry/projects.h"

namespace calvorine_lib::commands {

// Told (repository worktree name, step) before each bit of git work; the step here is "worktree".
using GitProgress = std::function<void(const std::string& repo, const std::string& step)>;

// The task's base in one repository, on a registry connection the caller holds, is
// resolve_base_branch_in of commands/branches.h, beside the base rule it applies.

// Makes an initiative's branch here with its worktrees in the initiative's workspace (pinned the
// first time) and answers the branch's name; called with no lock of the state held.
using InitiativeBranchMaker = std::function<CmdResult<std::string>(AppState& state, const std::string& project_id,
                                                                   const std::string& initiative_id)>;
// Installs the maker (start-up, tests); answers the one replaced. Without one, a task whose work
// collects on an initiative's branch is refused. The slot has its own mutex.
InitiativeBranchMaker set_initiative_branch_maker(InitiativeBranchMaker maker);

// The branch the task inherits, once it exists locally; none when the task has a base of its own or
// inherits nothing. Wakes the sync engine when a branch is named. The first failure of the chain is
// returned; events appended and worktrees created before it stay.
CmdResult<std::optional<std::string>> materialize_inherited_base(AppState& state,
                                                                 const store::registry::Project& project,
                                                                 const std::string& project_id, const Task& task,
                                                                 const GitProgress& progress);

// The worker, on the connections the caller holds; `depth` counts the parents climbed already and
// the chain ends, as if nothing were inherited, after ten. `made` holds the initiative branches
// already made (initiative id to branch); one that is not there yet is refused, with its
// initiative's id left in `unmade` for the caller to make it and walk again.
CmdResult<std::optional<std::string>> materialize_inherited_base_in(
    sqlite::Connection& ledger, sqlite::Connection& registry, const store::registry::Project& project,
    const std::string& project_id, const Task& task, const GitProgress& progress,
    const std::map<std::string, std::string>& made, std::optional<std::string>& unmade, int depth);

}  // namespace calvorine_lib::commands
