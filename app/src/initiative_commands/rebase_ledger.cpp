/*
 * Reads an initiative and the tasks that belong to it in two separate ledger runs, so the ledger
 * may change between the two calls.
 */
#include "initiative_commands/rebase_ledger.h"

#include "state/common.h"

namespace calvorine_lib::initiative::rebase_ledger {

namespace initiatives = circuit::initiatives;

OpResult<initiatives::Initiative> initiative(AppState& state, const std::string& project_id,
                                             const std::string& initiative_id) {
  return commands::with_checked_ledger(state, project_id, [&](commands::sqlite::Connection& c) {
    return initiatives::get_initiative_by_id(c, initiative_id);
  });
}

// Looks up from the copy passed in; members are found by the initiative's name, so a copy read
// before a rename may miss them.
OpResult<std::vector<initiatives::Task>> members(AppState& state, const std::string& project_id,
                                                 const initiatives::Initiative& initiative) {
  return commands::with_checked_ledger(state, project_id, [&](commands::sqlite::Connection& c) {
    return initiatives::initiative_members(c, initiative);
  });
}

}  // namespace calvorine_lib::initiative::rebase_ledger
