// The board's search over one project's tasks: the registry read of the project's key, then the
// ranked search in its ledger with the loaded embedding model, if any. Any thread; two lock passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "store/search.h"
#include "task_values/workflow.h"

namespace calvorine_lib::commands {

using calvorine_core::store::search::SearchHit;

// No states: every state. No limit, or 0: 30 hits.
CmdResult<std::vector<SearchHit>> search_tasks(AppState& state, std::string project_id, std::string query,
                                               std::optional<std::vector<calvorine_core::domain::TaskState>> states,
                                               std::optional<std::uint32_t> limit);

}  // namespace calvorine_lib::commands
