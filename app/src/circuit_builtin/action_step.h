// A person's answer to a circuit's action step that waits for consent: approving runs its actions,
// declining ends the step on "rejected". Blocking; any worker thread. The set of step runs already
// approved in this process is guarded by its own mutex (in the .cpp).
#pragma once

#include <string>

#include "state/common.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::circuit_builtin {

using commands::AppState;
using commands::CmdResult;

inline constexpr std::string_view kStepNotWaiting =
    "that step isn't waiting for a decision \u2014 it may have already been answered";
inline constexpr std::string_view kStepNotGated = "that action step isn't gated, so it is already running";
inline constexpr std::string_view kStepAlreadyApproved =
    "that action step is already running \u2014 it was approved a moment ago";

// The task as read after the answer.
CmdResult<commands::Task> resolve_action_step(AppState& state, const std::string& project_id,
                                              const std::string& task_id, const std::string& step_run_id,
                                              bool approved);

namespace cmd {
CmdResult<commands::Task> resolve_action_step(App& app, std::string project_id, std::string task_id,
                                              std::string step_run_id, bool approved);
}  // namespace cmd

}  // namespace calvorine_lib::circuit_builtin
