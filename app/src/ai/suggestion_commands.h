// The task-suggestion command and the judgement service's key commands. The suggestion waits on
// the service and runs on the job pool; the key commands are quick. No lock is held while the service answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai/suggestions.h"
#include "state/common.h"
#include "state/state.h"

namespace calvorine_lib::ai::suggestion_commands {

using commands::AppState;
using commands::CmdResult;

// Without the setting "suggestion_min_text_len" (or with one that is no number).
inline constexpr std::size_t kDefaultMinTextLen = 12;

CmdResult<revadore::TaskSuggestions> suggest_task_meta(AppState& state, const std::optional<std::string>& project_id,
                                                      const std::string& title, const std::string& description,
                                                      const std::vector<revadore::Candidate>& labels,
                                                      const std::vector<revadore::Candidate>& initiatives,
                                                      const std::optional<std::string>& current_initiative,
                                                      const std::optional<std::string>& current_priority);

CmdResult<bool> has_revadore_api_key(AppState& state);
CmdResult<std::string> get_revadore_api_key(AppState& state);
// Trimmed; an empty key is kept as an empty key.
CmdResult<void> set_revadore_api_key(AppState& state, const std::string& api_key);

}  // namespace calvorine_lib::ai::suggestion_commands
