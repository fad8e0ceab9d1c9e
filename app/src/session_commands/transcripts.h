// Keeping agent transcripts: the switch, and deleting every stored archive once each project's
// usage figures are recorded. Blocking; any worker thread. Each registry or ledger access is its
// own short hold, released between projects.
#pragma once

#include <cstdint>

#include "commands/state.h"
#include "session_commands/run_driver.h"

namespace calvorine_lib::session_commands {

Result<void> set_store_transcripts(calvorine_lib::commands::AppState& state, bool enabled);
// The bytes freed.
Result<std::uint64_t> delete_stored_transcripts(calvorine_lib::commands::AppState& state);

}  // namespace calvorine_lib::session_commands
