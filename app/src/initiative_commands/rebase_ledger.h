// The ledger work of rebasing an initiative's branch with an agent: the initiative and its member
// tasks, each one short run under the application state's lock. Any thread, never with that lock held.
#pragma once

#include <string>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "state/state.h"

namespace calvorine_lib::initiative::rebase_ledger {

using commands::AppState;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

// "no initiative has the id {}" when none has it.
OpResult<circuit::initiatives::Initiative> initiative(AppState& state, const std::string& project_id,
                                                      const std::string& initiative_id);
// The tasks whose initiative is this one, in the ledger's order.
OpResult<std::vector<circuit::initiatives::Task>> members(AppState& state, const std::string& project_id,
                                                          const circuit::initiatives::Initiative& initiative);

}  // namespace calvorine_lib::initiative::rebase_ledger
