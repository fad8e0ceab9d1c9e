// The bindings of the trigger commands: decode the keys, run the work with the application state
// and its windows' emitter, answer the value or the error's text. They run on the dispatching thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "registry/triggers.h"
#include "trigger/trigger.h"
#include "triggers/commands.h"

namespace calvorine_lib::trigger_bindings {

template <class T>
using Answer = calvorine_core::store::Result<T>;

Answer<store::triggers::StoredTrigger> save_trigger(App& app, calvorine_machine::trigger::Trigger trigger);
Answer<void> delete_trigger(App& app, std::string trigger_id);
Answer<std::vector<calvorine_machine::trigger::TriggerFire>> list_trigger_fires(App& app, std::string project_id,
                                                                              std::optional<std::string> trigger_id,
                                                                              std::optional<std::int64_t> limit);
Answer<std::optional<triggers::NextFire>> skip_next_trigger_fire(App& app, std::string trigger_id, bool skip);
Answer<std::vector<triggers::NextFire>> upcoming_trigger_fires(App& app, std::string project_id);
Answer<triggers::SchedulePreview> preview_trigger_schedule(App& app, std::string rule, std::string time_zone,
                                                           std::optional<std::uint64_t> count);
Answer<std::vector<store::triggers::StoredTrigger>> list_triggers(App& app, std::string project_id);
Answer<std::vector<calvorine_machine::trigger::Issue>> validate_trigger(App& app,
                                                                       calvorine_machine::trigger::Trigger trigger);
Answer<void> set_triggers_paused(App& app, bool paused);
// Waits for the fire; a refused fire is the record it answers.
Answer<calvorine_machine::trigger::TriggerFire> run_trigger_now(App& app, std::string trigger_id,
                                                              std::optional<calvorine_core::json::StringMap> arguments);
Answer<bool> get_triggers_paused(App& app);

}  // namespace calvorine_lib::trigger_bindings
