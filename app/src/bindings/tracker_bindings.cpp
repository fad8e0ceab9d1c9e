/*
 * Forwards three interruption reasons to the shared refusal texts, in the same reason-to-string
 * shape that the other bindings hand to bindings::blocking.
 */
#include "bindings/tracker_bindings.h"

#include "refusal_texts/texts_trackers.h"

namespace calvorine_lib::tracker_bindings {

std::string call_interrupted(std::string_view why) { return commands::texts::call_interrupted(why); }
std::string frameworks_interrupted(std::string_view why) { return commands::texts::reading_frameworks_interrupted(why); }
std::string creating_interrupted(std::string_view why) { return commands::texts::creating_task_interrupted(why); }

}  // namespace calvorine_lib::tracker_bindings
