// The shape every initiative command shares: one ledger operation under the state's lock, the sync
// nudge on success, driver adoption, and driving the initiative through the Steward's hooks.
// Any thread that holds no lock of the state; the hooks' table has its own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "state/common.h"
#include "domain/initiative_fold.h"
#include "store/sqlite.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative {

using calvorine_core::domain::Initiative;
using commands::AppState;
using commands::CmdResult;
namespace sqlite = calvorine_core::store::sqlite;

// How the Steward is reached: one step on the caller's thread, and a wake when one is due, run on
// a detached thread of its own. Either may be empty: the Steward of this run is then not reached
// that way, and the wake triggers the commands recorded wait in the ledger for it.
struct StewardHooks {
  std::function<CmdResult<void>(App&, const std::string& project_id, const std::string& initiative_id)> advance;
  std::function<void(App&, const std::string& project_id, const std::string& initiative_id)> maybe_wake;
  // Starts one named member (the Steward's `start_task`), then a step; never fails.
  std::function<void(App&, const std::string& project_id, const std::string& initiative_id,
                     const std::string& task_id)>
      start_named;
};
// Installs the hooks (start-up, tests); answers the ones replaced.
StewardHooks set_steward_hooks(StewardHooks hooks);
// A copy of the hooks installed now.
StewardHooks steward_hooks();

// One Steward step at once (a failure is one "steward: could not advance {}: {}" line on the error
// output), then the wake on its own thread; never fails the caller.
void drive_initiative(App& app, const std::string& project_id, const std::string& initiative_id);
// The wake alone, on its own thread.
void wake_later(App& app, const std::string& project_id, const std::string& initiative_id);

// The operation with the project's ledger and the time of the change; on success the sync engine is
// nudged, on failure nothing else happens.
template <class F>
auto write_initiative(AppState& state, const std::string& project_id, F&& op)
    -> std::invoke_result_t<F, sqlite::Connection&, std::int64_t> {
  const std::int64_t now = commands::now_millis();
  auto result = commands::with_checked_ledger(state, project_id,
                                              [&](sqlite::Connection& c) { return op(c, now); });
  if (result) commands::notify_local_change(project_id);
  return result;
}

// Inside the write, after the operation: an active, stewarded initiative nobody drives is claimed
// for this machine; any other is handed back as it is.
CmdResult<Initiative> adopt_driver(sqlite::Connection& conn, Initiative initiative, std::int64_t now);

}  // namespace calvorine_lib::initiative
