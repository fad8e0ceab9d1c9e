// Builds the check-in view the judgement service is shown: the initiative and each readable
// member's state, standing and progress. Called under the state's ledger lock, on that thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "circuit_ledger/steward_vaz.h"
#include "circuit_ledger/initiative_ledger.h"
#include "store/sqlite.h"

namespace calvorine_lib::circuit::steward {

// One member view per standing whose task reads, in the standings' order; a member that does
// not read is left out rather than failing the check-in. `now` is in milliseconds.
steward_vaz::CheckInView check_in_view(calvorine_core::store::sqlite::Connection& conn,
                                           const initiatives::Initiative& initiative,
                                           const std::vector<initiatives::SubtaskStanding>& members,
                                           std::string_view driver_summary, std::int64_t now);

// The word a standing code is shown as: "landed", "working", "ready", "waiting" or "stuck".
std::string_view standing_word(initiatives::Standing standing);

}  // namespace calvorine_lib::circuit::steward
