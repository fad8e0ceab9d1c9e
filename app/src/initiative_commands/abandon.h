// Abandoning an initiative: its members released (the Steward's filings canceled, the others back on
// the board), its state abandoned, its shared workspace removed, members based on its branch moved
// back onto their ordinary bases. Any thread that holds no lock of the state: git runs outside the
// ledger's lock, the ledger work inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/common.h"
#include "domain/actor.h"
#include "domain/initiative_fold.h"
#include "json/codec.h"
#include "json/value.h"
#include "registry/projects.h"
#include "store/sqlite.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative {

using calvorine_core::domain::Initiative;
using commands::AppState;
using commands::CmdResult;
namespace sqlite = calvorine_core::store::sqlite;

// The names derived from an initiative live with its record.
using calvorine_core::domain::initiative_branch_name_under;
using calvorine_core::domain::initiative_workspace_key;
// Under the project's branch-template prefix, "calvorine/" without a template.
std::string initiative_branch_name(const store::registry::Project& project, const Initiative& initiative);
// The data directory's "workspaces" / that key.
CmdResult<std::filesystem::path> workspace_dir(std::string_view project_id, const Initiative& initiative);
// (repository path, worktree path) of each of the project's repositories whose checkout stands in the
// initiative's workspace, in the project's order; empty when the data directory cannot be named.
std::vector<std::pair<std::string, std::filesystem::path>> worktrees(const store::registry::Project& project,
                                                                      const Initiative& initiative);
// Stops the editor's language servers rooted in the initiative's workspace folder; what a clean
// workspace's removal does before its worktrees go.
void stop_workspace_servers(const std::filesystem::path& dir);
// Refuses, before removing anything, a worktree with uncommitted changes; otherwise stops the
// language servers running in it and removes the
// worktrees and the folder, keeping the initiative branch; each problem on the way goes to the error
// output as "initiative {}: {}".
CmdResult<void> remove_workspace(const store::registry::Project& project, const Initiative& initiative);

// ---- Ledger steps, on a connection the caller holds ----

// The task's parent is not a member of the initiative.
CmdResult<bool> is_initiative_top(sqlite::Connection& conn, const Initiative& initiative,
                                  const calvorine_core::domain::Task& task);
// Appends initiative_changed to the task and to every sub-task below it that was in the same
// initiative; a name no initiative has yet is first made a draft that lands at the end.
CmdResult<void> set_task_initiative(sqlite::Connection& conn, const calvorine_core::domain::Actor& actor,
                                    const std::string& task_id, const std::optional<std::string>& initiative,
                                    std::int64_t now);

struct ReleasedMembers {
  std::vector<std::string> canceled;
  std::vector<std::string> released;
};
using FiledByTest = std::function<bool(sqlite::Connection&, const calvorine_core::domain::Task&)>;
// Each open top member, read afresh: canceled ("\"{}\" was abandoned") when the test holds, else
// taken out of the initiative.
CmdResult<ReleasedMembers> release_initiative_members(sqlite::Connection& conn,
                                                      const calvorine_core::domain::Actor& actor,
                                                      const Initiative& initiative, const FiledByTest& filed_by_steward,
                                                      std::int64_t now);
// Unchanged when already so; an ended initiative, a move to claimed, any move but to abandoned
// while a Goal Claim waits, and a stewarded draft made active without an approved plan are refused
// in words.
CmdResult<Initiative> set_initiative_state(sqlite::Connection& conn, const calvorine_core::domain::Actor& actor,
                                           const std::string& initiative_id,
                                           calvorine_core::domain::InitiativeState state, std::int64_t now);

}  // namespace calvorine_lib::initiative

namespace calvorine_lib::commands {

// Every key always written; `landing` is null unless a landing was asked for and there were worktrees.
struct AbandonedInitiative {
  std::optional<calvorine_core::json::Value> landing;
  std::optional<std::string> kept_branch;
  std::vector<std::string> canceled;
  std::vector<std::string> released;
  std::vector<std::string> warnings;
};
CALVORINE_JSON_RECORD_CODEC(AbandonedInitiative)

// "\"{}\" is already {}" for an initiative that has ended. Not transactional: what was done before
// a failure stays done.
CmdResult<AbandonedInitiative> abandon_and_release(AppState& state, const std::string& project_id,
                                                   const std::string& initiative_id, bool land);
// The command table's binding.
CmdResult<AbandonedInitiative> abandon_initiative(App& app, std::string project_id, std::string initiative_id,
                                                  bool land);

}  // namespace calvorine_lib::commands
