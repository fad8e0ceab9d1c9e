/*
 * Reads a project's initiatives by running the store's list_initiatives on its ledger, and hands
 * the result or the error on unchanged.
 */
#include "project_commands/initiative_list.h"


namespace calvorine_lib::commands {

LinkResult<std::vector<calvorine_core::domain::Initiative>> project_initiatives(AppState& state,
                                                                               const std::string& project_id) {
  return with_project_ledger(state, project_id, [](sqlite::Connection& c) { return list_initiatives(c); });
}

}  // namespace calvorine_lib::commands
