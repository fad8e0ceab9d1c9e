// The project's statistics as the interface asks for them, folded from its ledger under the
// ledger's lock. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/common.h"
#include "store/stats.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

// As of now; with `since`, only what happened at or after it counts.
CmdResult<calvorine_core::store::stats::ProjectStats> project_stats(AppState& state, std::string_view project_id,
                                                                    std::optional<std::int64_t> since);
// The command table's binding of it.
CmdResult<calvorine_core::store::stats::ProjectStats> project_stats_command(App& app, std::string project_id,
                                                                            std::optional<std::int64_t> since);

}  // namespace calvorine_lib::commands
