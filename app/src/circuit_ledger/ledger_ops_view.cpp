/*
 * Builds the check-in view within one checked ledger run, passing the caller's initiative,
 * members, summary and time on unchanged.
 */
#include "circuit_ledger/check_in_view.h"
#include "circuit_ledger/ledger_ops.h"
#include "state/common.h"

namespace calvorine_lib::circuit::steward {

OpResult<steward_vaz::CheckInView> check_in_view(AppState& state, const std::string& project_id,
                                                     const Initiative& initiative,
                                                     const std::vector<SubtaskStanding>& members,
                                                     const std::string& driver_summary, std::int64_t time) {
  return commands::with_checked_ledger(
      state, project_id,
      [&](calvorine_core::store::sqlite::Connection& c) -> OpResult<steward_vaz::CheckInView> {
        // Not recursion: the connection as first argument selects the overload that works on an
        // open ledger.
        return check_in_view(c, initiative, members, driver_summary, time);
      });
}

}  // namespace calvorine_lib::circuit::steward
