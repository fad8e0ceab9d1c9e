// The registry work of the trigger commands and the trigger scheduler, each one short run under the
// application state's lock; no transaction of its own, each statement commits by itself.
// Any thread; none of these may be called while the caller already holds the state's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "domain/trigger_summary.h"
#include "registry/projects.h"
#include "registry/templates.h"
#include "registry/triggers.h"
#include "triggers/tick_cache.h"

namespace calvorine_lib::triggers {

using commands::AppState;
using store::triggers::StoredTrigger;
using store::triggers::Trigger;
using store::triggers::TriggerFire;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

// Every stored trigger for the scheduler's pass, oldest first, with the schedules parsed; kept between
// passes until the registry may have changed (triggers/tick_cache.h).
OpResult<std::shared_ptr<const TickEntries>> tick_triggers(AppState& state);
// By name without regard to case.
OpResult<std::vector<StoredTrigger>> project_triggers(AppState& state, const std::string& project_id);
// The same for a person's listing: a project the registry does not hold is refused ("project not
// found: {id}") rather than shown as one without triggers.
OpResult<std::vector<StoredTrigger>> known_project_triggers(AppState& state, const std::string& project_id);
// Oldest first.
OpResult<std::vector<StoredTrigger>> all_triggers(AppState& state);
// Newest first, at most `limit`; a trigger id, when given, filters alone.
OpResult<std::vector<TriggerFire>> fire_history(AppState& state, const std::string& project_id,
                                                const std::optional<std::string>& trigger_id, std::int64_t limit);
OpResult<std::optional<StoredTrigger>> trigger(AppState& state, const std::string& trigger_id);
OpResult<std::optional<store::templates::TaskTemplate>> make_task_template(AppState& state,
                                                                          const std::string& template_id);
OpResult<std::optional<std::string>> last_started_task(AppState& state, const std::string& trigger_id);
OpResult<void> save_trigger(AppState& state, const Trigger& trigger, std::int64_t now);
// The fires first, then the trigger; an unknown id deletes nothing and succeeds.
OpResult<void> delete_trigger(AppState& state, const std::string& trigger_id);
// Resuming re-arms every trigger at `now`, so no slot that fell due during the pause fires.
OpResult<void> set_triggers_paused(AppState& state, bool paused, std::int64_t now);
OpResult<void> set_armed_at(AppState& state, const std::string& trigger_id, std::int64_t at);
OpResult<void> keep_fire(AppState& state, const TriggerFire& fire);
OpResult<bool> triggers_paused(AppState& state);
// This machine's board of the project: one summary per given trigger, in their order.
OpResult<std::vector<calvorine_core::domain::TriggerSummary>> board_of_project(
    AppState& state, const store::registry::Project& project, const std::vector<StoredTrigger>& triggers);

// The machine's scheduler (trigger/scheduler.h) as the trigger service names it.
using calvorine_machine::trigger::scheduler::Scheduler;
using calvorine_machine::trigger::scheduler::SchedulerClock;
using calvorine_machine::trigger::scheduler::TickHooks;
using calvorine_machine::trigger::scheduler::wall_clock;
// The scheduler's pass over the registry: the pause switch, the kept copy of the stored triggers
// and their re-arming, each one short run under the state's lock.
OpResult<void> tick(AppState& state, const TickHooks& hooks, std::int64_t now);

}  // namespace calvorine_lib::triggers
