/*
 * Appends one event to a task's ledger listing the files a session kept, with that session as the
 * acting agent. The time comes from the clock the caller passes in and is read inside the ledger
 * access, just before the append.
 */
#include "session_commands/trail_ledger.h"

#include <algorithm>
#include <chrono>

#include "commands/common.h"
#include "domain/payloads/sessions_runs.h"
#include "store/events.h"

namespace calvorine_lib::session_commands::trail_ledger {

std::int64_t wall_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives 0 instead of a negative time.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

OpResult<void> record_span(AppState& state, const std::string& project_id, const std::string& task_id,
                           const std::string& session_id, const std::vector<calvorine_core::domain::TrailFile>& kept,
                           const WallClock& clock) {
  // Nothing kept counts as success: the ledger is not opened and no empty event is written.
  if (kept.empty()) return {};
  return commands::with_checked_ledger(state, project_id, [&](commands::sqlite::Connection& c) -> OpResult<void> {
    calvorine_core::domain::payload::TrailRecorded p{session_id, kept};
    const std::int64_t at = std::max<std::int64_t>(clock(), 0);
    CV_TRY(calvorine_core::store::events::append_event(c, task_id, calvorine_core::domain::Actor::agent(session_id),
                                                       p, at));
    return {};
  });
}

}  // namespace calvorine_lib::session_commands::trail_ledger
