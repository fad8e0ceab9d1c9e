/*
 * Forwards to the shared texts and the command table: three functions turn a failure's reason into
 * a command's refusal sentence, and commands() hands out the table as a span.
 */
#include "lib/tracker_bindings.h"

#include "commands/texts_trackers.h"
#include "lib/commands_table.h"

namespace calvorine_lib::tracker_bindings {

std::string call_interrupted(std::string_view why) { return commands::texts::call_interrupted(why); }
std::string frameworks_interrupted(std::string_view why) { return commands::texts::reading_frameworks_interrupted(why); }
std::string creating_interrupted(std::string_view why) { return commands::texts::creating_task_interrupted(why); }

std::span<const dispatch::Command> commands() { return command_table(); }

}  // namespace calvorine_lib::tracker_bindings
