// The model an agent rebase resumes a task's session on: the project's shared "rebase_model"
// setting, read and written, and the choice for one harness. Any thread, never with the
// application state's lock held (each call takes it itself).
#pragma once

#include <optional>
#include <string>

#include "state/common.h"
#include "harness/harness_id.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

using calvorine_machine::harness::HarnessId;

// The stored model unless it is a Claude alias handed to another harness; otherwise the harness's
// quick model ("sonnet" for Claude), none for a harness without one.
CmdResult<std::optional<std::string>> rebase_model(AppState& state, const std::string& project_id, HarnessId harness);
// The stored model, or the empty text when none is stored.
CmdResult<std::string> get_rebase_model(AppState& state, const std::string& project_id);
// Trimmed; a model that trims to nothing clears the setting.
CmdResult<void> set_rebase_model(AppState& state, const std::string& project_id, const std::string& model);

// The command table's forms: the same on the application handle's registered state.
CmdResult<std::string> get_rebase_model_command(App& app, std::string project_id);
CmdResult<void> set_rebase_model_command(App& app, std::string project_id, std::string model);

}  // namespace calvorine_lib::commands
