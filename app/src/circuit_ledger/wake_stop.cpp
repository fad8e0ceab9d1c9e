/*
 * Stops the headless runs registered under the initiative's Steward key and kRunKind, then revokes
 * each token the stop reports.
 */
#include "circuit_ledger/wake_stop.h"

#include "agent/session/headless.h"
#include "circuit_ledger/initiative_ledger.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib::circuit::wake {

bool stop(commands::AppState& state, const std::string& initiative_id) {
  const auto report = state.headless().stop(initiatives::steward_actor(initiative_id).id(), std::string(kRunKind));
  for (const auto& token : report.tokens) state.mcp()->revoke_token(token);
  // False means that no run matched, not that stopping failed.
  return report.count > 0;
}

}  // namespace calvorine_lib::circuit::wake
