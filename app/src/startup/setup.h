// The setup step: run once on the main loop when it is ready; reopens the windows, starts the
// background services and tidies what a previous run left. Every step is best-effort.
#pragma once

#include <cstdint>

#include "lib/app.h"
#include "store/error.h"
#include "registry/registry.h"

namespace calvorine_lib {

void setup(App& app);

// The set-up's first step, which starts nothing: every hook and service that the servers, threads
// and resumed agents started after it may call (the Steward's, the runner's, the tool server's,
// the task sessions' ends).
void install_hooks(App& app);

// Closes the action runs a previous run left open: stopped, finished at `now`, with the note
// appended to their output.
calvorine_core::store::Result<void> close_interrupted_action_runs(store::Registry& registry, std::int64_t now);

// Removes the data directory's "sandbox" folder with everything in it; every failure is ignored.
void clear_sandbox(const App& app);

}  // namespace calvorine_lib
