// The initiative commands a person gives from the page: create and rename, the fields and the
// Steward, the thread, history, list and spend, the state, Goal Claims and the Initiative Plan.
// The command table's bindings; any thread that holds no lock of the state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/event.h"
#include "domain/initiative_fold.h"
#include "domain/initiative_values.h"
#include "domain/task.h"
#include "json/codec.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative {

using calvorine_core::domain::Event;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using commands::CmdResult;

CmdResult<Initiative> create_initiative_command(App& app, std::string project_id, std::string name);
CmdResult<std::uint64_t> rename_initiative_command(App& app, std::string project_id, std::string initiative_id,
                                                   std::string name);
// Goal, criteria and Steward drive the initiative afterwards; target date and landing do not.
CmdResult<Initiative> set_initiative_goal_command(App& app, std::string project_id, std::string initiative_id,
                                                  std::optional<std::string> goal);
CmdResult<Initiative> set_initiative_criteria_command(
    App& app, std::string project_id, std::string initiative_id,
    std::vector<calvorine_core::domain::SuccessCriterion> criteria);
CmdResult<Initiative> set_initiative_target_date_command(App& app, std::string project_id, std::string initiative_id,
                                                         std::optional<std::string> target_date);
CmdResult<Initiative> set_initiative_landing_command(App& app, std::string project_id, std::string initiative_id,
                                                     bool land_as_it_goes);
CmdResult<Initiative> set_initiative_steward_command(
    App& app, std::string project_id, std::string initiative_id,
    std::optional<calvorine_core::domain::StewardSettings> steward);

CmdResult<Event> comment_on_initiative_command(App& app, std::string project_id, std::string initiative_id,
                                               std::string body);
// Empty for an id no initiative has.
CmdResult<std::vector<Event>> initiative_history_command(App& app, std::string project_id,
                                                         std::string initiative_id);
CmdResult<std::vector<Initiative>> list_initiatives_command(App& app, std::string project_id);
// Cents: the members' recorded agent costs (a member whose usage does not read counts nothing),
// rounded half away from zero, plus the Steward's wakes.
CmdResult<std::uint64_t> initiative_spend_command(App& app, std::string project_id, std::string initiative_id);

// The task read back. An initiative id in place of the name names that initiative; a new name makes
// a draft that lands as it goes only when `land_as_it_goes` says so (an existing initiative keeps its
// own landing). Drives the initiative the task is now in when it has a Steward; moving worktrees onto
// an initiative's branch belongs to the branch work and is not done here.
CmdResult<calvorine_core::domain::Task> set_initiative_command(App& app, std::string project_id, std::string task_id,
                                                               std::optional<std::string> initiative,
                                                               std::optional<bool> land_as_it_goes);

CmdResult<Initiative> set_initiative_state_command(App& app, std::string project_id, std::string initiative_id,
                                                   InitiativeState state);

CmdResult<Initiative> make_goal_claim_command(App& app, std::string project_id, std::string initiative_id,
                                              std::optional<std::string> summary, std::vector<std::string> evidence);
CmdResult<Initiative> approve_goal_claim_command(App& app, std::string project_id, std::string initiative_id);
CmdResult<Initiative> reject_goal_claim_command(App& app, std::string project_id, std::string initiative_id,
                                                std::string missing);

// Makes this machine the driver so that the Steward's next wake writes the plan.
CmdResult<Initiative> plan_initiative_command(App& app, std::string project_id, std::string initiative_id);
CmdResult<Initiative> decide_initiative_plan_command(App& app, std::string project_id, std::string initiative_id,
                                                     std::string revision_id, bool approve,
                                                     std::optional<std::string> feedback);

// One declared check of a project's repositories, as a person picks a "check" criterion from them.
struct DeclaredCheckItem {
  std::string repo;
  std::string name;
  std::string command;
};
CALVORINE_JSON_RECORD_CODEC(DeclaredCheckItem)
// Every repository's declared checks, in the project's repository order.
CmdResult<std::vector<DeclaredCheckItem>> list_declared_checks_command(App& app, std::string project_id);

}  // namespace calvorine_lib::initiative
