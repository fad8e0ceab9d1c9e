// The ledger work of reading a project's review agents and runs: this ledger's replica id, in one
// short run under the application state's lock. Any thread, never with that lock held.
#pragma once

#include <string>

#include "state/state.h"

namespace calvorine_lib::review_agents {

using commands::AppState;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

// Made and stored the first time a ledger is asked for it.
OpResult<std::string> replica_id(AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::review_agents
