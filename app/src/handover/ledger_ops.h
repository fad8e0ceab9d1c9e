// The ledger reads of a hand-over into a new agent session: the earlier events of a task, each
// read one short run under the application state's lock. Any thread, never with that lock held.
#pragma once

#include <string>
#include <vector>

#include "state/state.h"
#include "domain/event.h"
#include "domain/task.h"

namespace calvorine_lib::handover {

using commands::AppState;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

OpResult<std::vector<calvorine_core::domain::Event>> task_events(AppState& state, const std::string& project_id,
                                                                const std::string& task_id);
// The closing words' read: a failure is one warning line and no earlier events.
std::vector<calvorine_core::domain::Event> closing_words_events(AppState& state, const std::string& project_id,
                                                                const std::string& task_id);
// The prompt section's read: a failure is one warning line and no earlier events.
std::vector<calvorine_core::domain::Event> prompt_section_events(AppState& state, const std::string& project_id,
                                                                 const calvorine_core::domain::Task& task);

}  // namespace calvorine_lib::handover
