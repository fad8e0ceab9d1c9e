/*
 * Gets the id through one checked ledger call around `ensure_replica_id`, and hands that call's
 * result or error back unchanged.
 */
#include "review_agents/ledger_ops.h"

#include "state/common.h"
#include "store/events.h"

namespace calvorine_lib::review_agents {

OpResult<std::string> replica_id(AppState& state, const std::string& project_id) {
  return commands::with_checked_ledger(state, project_id, [](commands::sqlite::Connection& c) {
    return calvorine_core::store::events::ensure_replica_id(c);
  });
}

}  // namespace calvorine_lib::review_agents
