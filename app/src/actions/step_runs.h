// A circuit's action step running its actions for a task, one after another on the step's thread,
// stopping at the first failure, into the step's outcome and counts. Blocking; any thread, never
// with the application state's lock held.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "actions/registry_ops.h"
#include "json/value.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::actions {

struct StepOutcome {
  std::string outcome;                // "passed" or "failed"
  calvorine_core::json::Value result;  // {failed, passed, ran, skipped, summary}
};

// Every parameter takes its default and no branch is asked for; a refused run ends the step with
// its refusal, the runs made before it staying recorded.
OpResult<StepOutcome> run_actions_for_step(App& app, AppState& state, const std::string& project_id,
                                           const std::optional<std::string>& task_id,
                                           const std::vector<std::string>& names);

}  // namespace calvorine_lib::actions
