// The run-event handler: an exit request shuts the application's work down in order (or is held),
// and the final exit saves the window layout once more. Main loop only.
#pragma once

#include "lib/app.h"
#include "shell/shell.h"

namespace calvorine_lib {

void handle_run_event(App& app, shell::RunEvent& event);

}  // namespace calvorine_lib
