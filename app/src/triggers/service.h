// The one way a trigger fires (by hand, on schedule, from the chat, after an action run, on a
// "Run now" request from another machine), keeping its record, and the scheduler thread of the
// running application. Any thread: FIRING and HONOURING (service.cpp) put fires and answers in a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/state.h"
#include "json/codec.h"
#include "lib/app.h"
#include "registry/actions.h"
#include "store/error.h"
#include "trigger/fire_values.h"
#include "trigger/schedule.h"
#include "trigger/trigger.h"
#include "triggers/registry_ops.h"

namespace calvorine_lib::triggers {

using calvorine_core::store::Result;
using calvorine_machine::trigger::FireCause;
using calvorine_machine::trigger::TriggerFire;

// A refused or failed fire is a record, not an error; the errors are a gone trigger and the registry's.
Result<TriggerFire> fire_by_id(App& app, commands::AppState& state, const std::string& trigger_id, FireCause cause,
                               const calvorine_core::json::StringMap& arguments,
                               const calvorine_core::json::StringMap& values,
                               const std::optional<calvorine_machine::trigger::schedule::Due>& due);
// Stores the record in the fire history, then "triggers://fired" and "triggers://updated".
Result<void> keep(App& app, commands::AppState& state, const TriggerFire& fire);
// "triggers://updated" {projectId}.
void notify(App& app, const std::string& project_id);

// The command: fires at once with the cause "manual", paused or switched off alike.
Result<TriggerFire> run_trigger_now(App& app, const std::string& trigger_id,
                                    const std::optional<calvorine_core::json::StringMap>& arguments);

// What a finished run was, and whether a trigger waiting on `on` fires for it.
calvorine_machine::trigger::ActionRunFacts facts_of(const store::actions::ActionRun& run);
bool fires_on(const calvorine_machine::trigger::ActionRunFacts& facts, calvorine_machine::trigger::ActionOutcome on);
// Fires the project's switched-on triggers of that action on a thread of their own; returns at once.
void action_run_finished(App& app, const std::string& project_id, const store::actions::ActionRun& run);
// The same work on the caller's thread: what that thread runs.
void fire_action_triggers(App& app, const std::string& project_id,
                          const calvorine_machine::trigger::ActionRunFacts& facts);

// Answers one "Run now" request waiting for this machine: fires the trigger when the request may
// start work here, else refuses it on the board with the reason; then publishes the boards.
Result<void> honor_trigger_run_request(App& app, commands::AppState& state, const std::string& project_id,
                                       const std::string& request_id);

// The scheduler's pass with the service's hooks: answering requests, publishing, firing.
Result<void> tick(App& app, commands::AppState& state, std::int64_t now);

// Starts the application's one scheduler thread (a second call while it runs does nothing); tests
// hand a clock of their own.
void spawn_scheduler(App& app, SchedulerClock& clock = wall_clock());
// Ends that thread and waits for it; the exit path calls it before the application goes.
void stop_scheduler();

}  // namespace calvorine_lib::triggers
