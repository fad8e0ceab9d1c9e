/*
 * Appends one event holding the files an agent session kept to the task's stream in the project's
 * ledger. An empty list, or a project id that is not a UUID, ends the call before the ledger is
 * asked for.
 */
#include "session/trail_ledger.h"

#include <algorithm>

#include "domain/payloads/sessions_runs.h"
#include "json/error.h"
#include "replica/replica.h"
#include "store/events.h"
#include "store/paths.h"

namespace calvorine_machine::session::trail_ledger {

OpResult<void> record_span(SessionHost& host, const std::string& project_id, const std::string& task_id,
                           const std::string& session_id, const std::vector<calvorine_core::domain::TrailFile>& kept,
                           const WallClock& clock) {
  if (kept.empty()) return {};
  // Only a project id joins the data directory's path.
  if (!calvorine_core::store::paths::is_uuid_text(project_id)) return std::unexpected(StoreError::project_not_found(project_id));
  return replica::with_ledger<void>(host, project_id, [&](calvorine_core::store::sqlite::Connection& c) -> OpResult<void> {
    calvorine_core::domain::payload::TrailRecorded p{session_id, kept};
    // The clock is read inside the ledger hold, and a time before the epoch is raised to 0, so -5
    // is stored as 0.
    const std::int64_t at = std::max<std::int64_t>(clock(), 0);
    CV_TRY(calvorine_core::store::events::append_event(c, task_id, calvorine_core::domain::Actor::agent(session_id),
                                                       p, at));
    return {};
  });
}

}  // namespace calvorine_machine::session::trail_ledger
