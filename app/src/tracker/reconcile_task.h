// One reconcile of a linked task with its issue, in the two forms its callers need: inside the
// running application through the state's stores (`reconcile_one`: sweeps, the on-demand sync), and
// on connections of its own (`reconcile_detached`: the push worker and a background sync of one
// task). Blocking; any thread, never while holding the state's lock. The task's `Claim` keeps two
// reconciles of one task from running at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/project_config.h"
#include "registry/tracker.h"
#include "state/common.h"
#include "tracker_records/tracker.h"

namespace calvorine_lib::tracker::service {

using commands::AppState;
using commands::CmdResult;
using commands::Task;

enum class ReconcileOutcome : std::uint8_t {
  Unchanged,  // reconciled; nothing pulled into the task
  Changed,    // reconciled; pulled events were appended
  Idle,       // not linked, not connected, or (push-only) nothing to push
  Busy,       // another reconcile or announcement holds the task
};

// True when pulled events were appended; false also when the task is claimed elsewhere.
CmdResult<bool> reconcile_one(AppState& state, const std::string& project_id,
                              const store::tracker::TrackerSettings& settings, const Tracker& tracker, const Task& task,
                              const std::string& key);

// Opens the registry and the project's ledger itself. Push-only (`full` false) fetches nothing
// when the task does not differ from the stored snapshot.
CmdResult<ReconcileOutcome> reconcile_detached(const std::string& project_id, const std::string& task_id, bool full);

// The colour of the project label with the same label key as `name`.
std::optional<std::string> colours(const std::vector<calvorine_core::domain::Label>& labels, std::string_view name);

}  // namespace calvorine_lib::tracker::service
