// A person's commands on an initiative's branch: its status, refreshing it from the base, its
// Changes, opening its workspace, landing it and reaching or accepting a Goal Claim. Any thread that
// holds no lock of the state: git runs with no lock held, each ledger or registry step takes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/initiative_fold.h"
#include "git/diff.h"
#include "initiative/branch.h"
#include "json/codec.h"
#include "registry/projects.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative {

using calvorine_core::domain::Initiative;
using commands::AppState;
using commands::CmdResult;
namespace branch = calvorine_machine::initiative;

// The base branch of one repository: the configured one when git knows it, else the default
// branch (a configured name git does not know is one line on the error output, not a failure).
CmdResult<std::string> initiative_repo_base(AppState& state, const std::string& project_id, const std::string& repo);

// The project, the initiative and its workspace as the branch work sees them.
struct BranchContext {
  store::registry::Project project;
  Initiative initiative;
  branch::Workspace workspace;
};
CmdResult<BranchContext> branch_context(AppState& state, const std::string& project_id,
                                        const std::string& initiative_id);

// Refuses an ended initiative; with worktrees here, refuses open members, lands and marks it reached
// (or accepts its Goal Claim). A blocked landing changes nothing in the ledger.
CmdResult<branch::Landing> land_and_reach(AppState& state, const std::string& project_id,
                                          const std::string& initiative_id);

// The landing alone (abandoning with its work landed): rebase, merge into every base, workspace removed.
CmdResult<branch::Landing> land_what_is_there(AppState& state, const std::string& project_id,
                                              const store::registry::Project& project, const Initiative& initiative);

// Creates the worktrees that are missing, pinning the branch the first time; the workspace folder.
CmdResult<std::string> initiative_terminal_dir(AppState& state, const std::string& project_id,
                                               const std::string& initiative_id);

// The initiative branch with a worktree in every repository, pinned the first time: an active
// initiative whose worktrees exist and that no member stands on yet is rebased onto its base first
// (a block is one line on the error output). The branch name.
CmdResult<std::string> ensure_branch(AppState& state, const std::string& project_id, const std::string& initiative_id);

// What moving a task that joined an initiative (and its sub-tasks) onto the initiative branch did.
struct Rooted {
  std::vector<std::int64_t> moved;
  std::vector<std::int64_t> cleared;
  std::vector<std::string> problems;
};
// Answers whether a task whose session reads running may be moved all the same.
using MayMoveRunning = std::function<bool(const calvorine_core::domain::Task&)>;
// Each open task of the tree whose work now collects on its initiative's branch and whose base is
// another: with worktrees, rerooted onto the branch (made where missing) and its base recorded;
// without, an own base cleared. A task that cannot be moved is a note in `problems`.
CmdResult<Rooted> root_joined(AppState& state, const std::string& project_id, const std::string& task_id,
                              const MayMoveRunning& may_move_running);

}  // namespace calvorine_lib::initiative

namespace calvorine_lib::commands {

// Every key always written; `keptWorkspace` says why the workspace stayed.
struct MarkedReached {
  calvorine_core::domain::Initiative initiative;
  std::optional<std::string> kept_workspace;
};
CALVORINE_JSON_RECORD_CODEC(MarkedReached)

// The command table's bindings.
CmdResult<calvorine_machine::initiative::BranchStatus> initiative_branch_status(App& app, std::string project_id,
                                                                                 std::string initiative_id);
CmdResult<calvorine_machine::initiative::Refresh> refresh_initiative_branch(App& app, std::string project_id,
                                                                             std::string initiative_id);
CmdResult<std::vector<calvorine_machine::git::RepoDiff>> initiative_diff(App& app, std::string project_id,
                                                                          std::string initiative_id);
CmdResult<calvorine_machine::initiative::Landing> land_initiative(App& app, std::string project_id,
                                                                  std::string initiative_id);
CmdResult<calvorine_machine::initiative::Landing> accept_goal_claim(App& app, std::string project_id,
                                                                    std::string initiative_id);
CmdResult<MarkedReached> mark_initiative_reached(App& app, std::string project_id, std::string initiative_id);
CmdResult<void> open_initiative_workspace(App& app, std::string project_id, std::string initiative_id);

}  // namespace calvorine_lib::commands
