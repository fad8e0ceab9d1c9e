// Whether the work a run is about to put In Review is argued for by a Case at its branch tips; the
// set_state step asks it. Any thread: it reads the ledger through the replica and runs git once
// per workspace repository, with no lock of its own.
#pragma once

#include <optional>
#include <string>

#include "circuit/run_state.h"
#include "runner/common.h"

namespace calvorine_machine::circuit::steps {

// None when the task may go to review as it is: the run has no work session that ended on
// "changes", or the Case speaks for the current tips (or needs none, as an agent's hand-in would
// not). Otherwise the reason the task needs attention instead, for the person.
Result<std::optional<std::string>> review_attention(Replica& replica, const std::string& project_id,
                                                    const std::string& task_id,
                                                    const calvorine_core::circuit::RunState& run);

}  // namespace calvorine_machine::circuit::steps
