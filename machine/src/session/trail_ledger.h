// The ledger write that closes an agent session's working span: its activity trail recorded on the
// task, in one short ledger hold through the session host. Any thread, never with a ledger held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domain/session_records.h"
#include "session/host.h"
#include "session/task_reads.h"

namespace calvorine_machine::session::trail_ledger {

template <class T>
using OpResult = calvorine_core::store::Result<T>;

// Milliseconds since the epoch, 0 before it; replaceable so a clock before the epoch can be tried.
using WallClock = std::function<std::int64_t()>;

// trail_recorded as the session's agent with the kept files in their order; no files touch nothing.
OpResult<void> record_span(SessionHost& host, const std::string& project_id, const std::string& task_id,
                           const std::string& session_id, const std::vector<calvorine_core::domain::TrailFile>& kept,
                           const WallClock& clock = wall_millis);

}  // namespace calvorine_machine::session::trail_ledger
