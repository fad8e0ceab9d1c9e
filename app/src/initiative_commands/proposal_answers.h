// A person's answers on the Initiatives page that reach past one ledger write: answering the
// Steward's proposals (carrying out the machine's part of an accepted change first), waking the
// Steward and letting a parked driver carry on. The command table's bindings; any thread that
// holds no lock of the state.
#pragma once

#include <optional>
#include <string>

#include "state/common.h"
#include "domain/initiative_fold.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative {

using calvorine_core::domain::Initiative;
using commands::CmdResult;

// Records the answer. An accepted cancel, merge, filing or duplicate is done here first (and the
// ledger told so); a retitle pins the task's branch first so the title does not move it; an accepted
// command criterion is allowed to run on this machine, its text read by the person. A refused
// acceptance leaves the proposal open.
CmdResult<Initiative> answer_initiative_proposal(App& app, std::string project_id, std::string initiative_id,
                                                 std::string proposal_id, bool accepted,
                                                 std::optional<std::string> reason);
// Asks the Steward to wake; only the wake follows, no Steward step.
CmdResult<Initiative> wake_steward(App& app, std::string project_id, std::string initiative_id);
// Lifts a park, drives the initiative and answers it as read after that.
CmdResult<Initiative> resume_initiative(App& app, std::string project_id, std::string initiative_id);
// Makes this machine the initiative's driver (even when it already is), drives it and answers the
// initiative as the claim left it.
CmdResult<Initiative> take_over_initiative(App& app, std::string project_id, std::string initiative_id);

}  // namespace calvorine_lib::initiative
