// One fire of a trigger on this machine: whether it may fire now, the task it starts again or
// makes from its template, the sentence on that task, and the run it begins; always one record.
// Runs on the caller's thread; every ledger access is its own closure through the replica.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "replica/replica.h"
#include "templates/task_template.h"
#include "trigger/schedule.h"
#include "trigger/trigger.h"

namespace calvorine_machine::trigger::fire {

using calvorine_machine::trigger::FireCause;
using calvorine_machine::trigger::Trigger;
using calvorine_machine::trigger::TriggerFire;

// What the trigger service gathered for one fire.
struct FireInput {
  std::optional<calvorine_machine::trigger::schedule::Due> due;  // a schedule fire's slot
  std::optional<std::string> last_task;                          // the task of the newest started fire
  std::optional<std::vector<std::string>> repo_paths;
  Trigger trigger;
  calvorine_core::json::StringMap values;     // clock values with the caller's laid over them
  calvorine_core::json::StringMap arguments;  // fire-time arguments; they override the stored ones
  std::optional<calvorine_core::templates::TaskTemplate> template_;
  std::int64_t fired_at = 0;
  bool provisional = false;
  FireCause cause = FireCause::Manual;
};

// Never an error: every refusal is a record with status skipped or failed and its reason.
TriggerFire fire(const std::shared_ptr<calvorine_machine::replica::Replica>& replica, const FireInput& input);

// The record of a fire held back because triggers are paused; also the base of the service's
// failed records.
TriggerFire paused(const Trigger& trigger, FireCause cause, std::int64_t at);

// Whether a schedule fire counts as late: over two minutes, or standing for several slots.
bool is_late(const calvorine_machine::trigger::schedule::Due& due);

}  // namespace calvorine_machine::trigger::fire
