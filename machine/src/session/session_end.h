// Moving a task on when its agent session ended with no circuit step waiting for it: to review
// when the session left work, else to needs attention. Any thread (the machine layer's session
// hand-off); the work check runs git with no lock held, and the appends re-read the task inside
// their one hold of the ledger.
#pragma once

#include <optional>
#include <string>

#include "runner/driver.h"
#include "session/host.h"

namespace calvorine_machine::session {

using calvorine_machine::circuit::runner::ReplicaHandle;

Result<void> advance_after_session(const ReplicaHandle& replica, SessionHost& host,
                                   const std::string& project_id, const std::string& task_id,
                                   const std::optional<std::string>& ai_rebase_base);

}  // namespace calvorine_machine::session
