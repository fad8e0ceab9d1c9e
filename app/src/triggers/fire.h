// One fire of a trigger, as the trigger service names it: the machine's firing
// (machine/src/trigger/fire.h). Runs on the caller's thread.
#pragma once

#include "trigger/fire.h"

namespace calvorine_lib::triggers::fire {

using calvorine_machine::trigger::FireCause;
using calvorine_machine::trigger::Trigger;
using calvorine_machine::trigger::TriggerFire;
using calvorine_machine::trigger::fire::fire;
using calvorine_machine::trigger::fire::FireInput;
using calvorine_machine::trigger::fire::is_late;
using calvorine_machine::trigger::fire::paused;

}  // namespace calvorine_lib::triggers::fire
