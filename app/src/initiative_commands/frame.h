// The shape every initiative command shares: one ledger operation under the state's lock, the sync
// nudge on success, driver adoption, and driving the initiative through the Steward's hooks.
// Any thread that holds no lock of the state; the hooks' table has its own mutex.
//
// The room `app/src/initiative_commands` as a whole owns abandoning an initiative (with its work
// landed first when asked), the initiative rebase ledger, the commands on an initiative's branch
// (status, refresh, Changes, opening the workspace, landing, reaching, accepting a Goal Claim:
// `initiative_commands/branch_commands.h`), and a person's initiative commands: the frame they
// share (one ledger write, the sync nudge, driver adoption, driving the Steward through its hooks
// in `initiative_commands/frame.h`), creation, fields and Steward settings, a task's membership
// (its sub-tasks with it), the thread, history, list and spend, state changes, Goal Claims, the
// Initiative Plan, the Steward's proposals with a person's answers and the groups of members kept
// apart (`initiative_commands/proposal_ops.h`), a person's answers to them with the machine's part
// of an accepted change, waking the Steward, resuming a parked driver and taking the driver over
// (`initiative_commands/proposal_answers.h`), the work hold of a state change that pauses and
// resumes the members running here (`initiative_commands/work_hold.h`), accepting a Goal Claim,
// marking reached, pinning the branch and asking for a wake on the ledger
// (`initiative_commands/reaching_ops.h`), the list of the repositories' declared checks, and
// running an initiative's objective criteria from a person's command or the Steward's tool,
// narrated as "initiatives://criteria" with the verdicts recorded
// (`initiative_commands/criteria_runs.h`), and rebasing the initiative branch with a headless
// agent when landing, abandoning or refreshing it was blocked by a conflict, the half-done rebase
// undone and the blocked operation retried, narrated as "initiatives://ai-rebase"
// (`initiative_commands/ai_rebase.h`, its own running set and mutex).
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
