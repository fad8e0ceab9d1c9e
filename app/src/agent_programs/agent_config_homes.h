// Telling program discovery where the named Claude configurations keep their homes, so their
// transcripts are found. Any thread; takes the registry lock for the listing only.
#pragma once

#include "state/state.h"

namespace calvorine_lib::commands {

// Never fails: an unreadable registry is one stderr line and leaves the known homes as they were.
void refresh_agent_config_homes(AppState& state);

}  // namespace calvorine_lib::commands
