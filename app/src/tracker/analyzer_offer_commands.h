// The analyzer-offer commands: the open offers of a project, turning one into a task, declining one.
// Repositories are read without the state's lock; each registry and ledger step takes it. Any thread.
#pragma once

#include <string>
#include <vector>

#include "state/common.h"
#include "tracker/analyzer_offer.h"

namespace calvorine_lib::commands {

CmdResult<std::vector<analyzer_offer::Offer>> list_analyzer_offers(AppState& state, std::string project_id);
// The key is taken before the task is made, so a retry or a second caller can never make it twice.
CmdResult<Task> offer_analyzer_task(AppState& state, std::string project_id, std::string key);
CmdResult<void> dismiss_analyzer_offer(AppState& state, std::string project_id, std::string key);

}  // namespace calvorine_lib::commands
