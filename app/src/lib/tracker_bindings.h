// The bindings of the tracker, GitHub, Linear and analyzer-offer commands, as entries for the
// dispatcher's table. Synchronous bindings run on the dispatching thread, asynchronous ones on a
// job worker; the table itself is fixed and read from any thread.
#pragma once

#include <span>

#include "lib/dispatch.h"

namespace calvorine_lib::tracker_bindings {

// One entry per command, to be joined into the dispatcher's table.
std::span<const dispatch::Command> commands();

}  // namespace calvorine_lib::tracker_bindings
