// The waiting-work questions asked of a ledger after a pull: which runs this machine drives, which
// start, session and plan decision requests it may carry out, which claims it has lost while still
// working, and the open start suggestions. Read-only free functions over the caller's connection;
// one thread per connection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "domain/claims.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::events {

// Tasks whose circuit run is running and was started here, or by a machine not recorded.
Result<std::vector<std::string>> runs_driven_by(sqlite::Connection& conn, const std::string& replica_id,
                                                const std::vector<std::string>& task_ids);
// Tasks whose start request can still be honoured at `now` (no machine consulted).
Result<std::vector<std::string>> start_requests_actionable(sqlite::Connection& conn,
                                                           const std::vector<std::string>& task_ids, std::int64_t now);
// (task, pause or resume) for the session requests to carry out on this machine's sessions.
Result<std::vector<std::pair<std::string, domain::SessionRequestAction>>> session_requests_actionable(
    sqlite::Connection& conn, const std::vector<std::string>& task_ids, const std::string& replica_id,
    std::int64_t now);
// Tasks with a plan decision request for this machine's stopped session on the proposed plan.
Result<std::vector<std::string>> plan_decision_requests_actionable(sqlite::Connection& conn,
                                                                   const std::vector<std::string>& task_ids,
                                                                   const std::string& replica_id, std::int64_t now);
// Tasks another machine now holds while this machine's run or session still works them.
Result<std::vector<std::string>> claims_lost_by(sqlite::Connection& conn, const std::string& replica_id,
                                                const std::vector<std::string>& task_ids);

// A task's unresolved start suggestions, and whether they are due (the task is done or has merged).
struct OpenSuggestions {
  std::string task_id;
  std::vector<domain::StartSuggestion> suggestions;
  bool finished = false;
  bool operator==(const OpenSuggestions&) const = default;
};
// Every task with an unresolved suggestion, by ascending task number.
Result<std::vector<OpenSuggestions>> list_open_start_suggestions(sqlite::Connection& conn);

}  // namespace calvorine_core::store::events
