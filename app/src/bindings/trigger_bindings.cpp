/*
 * Turns each trigger command into one call on the trigger service or the trigger machine, and
 * returns that call's Result unchanged, so errors reach the caller as the work reported them. The
 * bindings add what the decoded arguments lack: the application state, the clock reading and, for
 * work that may announce a change, an emitter built over the App. Nothing is kept here between
 * calls.
 */
#include "bindings/trigger_bindings.h"

#include "state/common.h"
#include "shell/shell.h"
#include "triggers/service.h"

namespace calvorine_lib::trigger_bindings {

namespace {

// The returned callback holds the App by reference, so it must not be used after the App is gone.
// Each event goes through emit_all on the shell.
triggers::Emit emitter(App& app) {
  return [&app](const std::string& event, const calvorine_core::json::Value& payload) {
    app.shell().emit_all(event, payload);
  };
}

}  // namespace

Answer<store::triggers::StoredTrigger> save_trigger(App& app, calvorine_machine::trigger::Trigger trigger) {
  // The clock is read here and passed in as a value, so the work gets its time as an argument.
  return triggers::save_trigger(app.state(), emitter(app), trigger, commands::now_millis());
}

Answer<void> delete_trigger(App& app, std::string trigger_id) {
  return triggers::delete_trigger(app.state(), emitter(app), trigger_id);
}

Answer<std::vector<calvorine_machine::trigger::TriggerFire>> list_trigger_fires(App& app, std::string project_id,
                                                                              std::optional<std::string> trigger_id,
                                                                              std::optional<std::int64_t> limit) {
  // An absent trigger_id or limit is passed on as absent; no default is filled in here.
  return triggers::list_trigger_fires(app.state(), project_id, trigger_id, limit);
}

Answer<std::optional<triggers::NextFire>> skip_next_trigger_fire(App& app, std::string trigger_id, bool skip) {
  return triggers::skip_next_trigger_fire(app.state(), emitter(app), trigger_id, skip, commands::now_millis());
}

Answer<std::vector<triggers::NextFire>> upcoming_trigger_fires(App& app, std::string project_id) {
  return triggers::upcoming_trigger_fires(app.state(), project_id, commands::now_millis());
}

Answer<triggers::SchedulePreview> preview_trigger_schedule(App&, std::string rule, std::string time_zone,
                                                           std::optional<std::uint64_t> count) {
  // Needs neither state nor emitter: the preview is worked out from the arguments and the current
  // time alone.
  return triggers::preview_trigger_schedule(rule, time_zone, count, commands::now_millis());
}

Answer<std::vector<store::triggers::StoredTrigger>> list_triggers(App& app, std::string project_id) {
  return triggers::list_triggers(app.state(), project_id);
}

Answer<std::vector<calvorine_machine::trigger::Issue>> validate_trigger(App&, calvorine_machine::trigger::Trigger trigger) {
  // Judges the trigger exactly as passed in and stores nothing; what it finds is the successful
  // answer, not an error.
  return calvorine_machine::trigger::validate(trigger);
}

Answer<void> set_triggers_paused(App& app, bool paused) {
  return triggers::set_paused(app.state(), emitter(app), paused, commands::now_millis());
}

Answer<bool> get_triggers_paused(App& app) { return triggers::get_paused(app.state()); }

Answer<calvorine_machine::trigger::TriggerFire> run_trigger_now(App& app, std::string trigger_id,
                                                              std::optional<calvorine_core::json::StringMap> arguments) {
  // Takes the whole App instead of a state and an emitter, unlike the other bindings that act on a
  // trigger.
  return triggers::run_trigger_now(app, trigger_id, arguments);
}

}  // namespace calvorine_lib::trigger_bindings
