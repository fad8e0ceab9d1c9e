// Hands the task commands what they ask of live agent work (the live session, stand-by, the AI
// rebase mark, the session's agent program, stopping work in flight) from the application's task
// session manager and tool server. Called once at start-up, from the thread that sets up.
#pragma once

#include "lib/app.h"

namespace calvorine_lib::session_commands {

// Fills the session members of the commands' services; the other members stay as they were.
void install_session_services(App& app);

}  // namespace calvorine_lib::session_commands
