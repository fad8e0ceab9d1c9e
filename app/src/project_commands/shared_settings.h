// Writing a project's shared settings: each one recorded on the project stream of its ledger (so it
// reaches the project's other machines), then the folded stream copied into the registry. Any
// thread, never with the application state's lock held; the lock is taken for each step.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/common.h"

namespace calvorine_lib::commands {

// A setting's key and its value; no value clears the setting.
using SharedSetting = std::pair<std::string, std::optional<std::string>>;

// Appends one project_setting_changed per setting, in order, stopping at the first failure (the
// ones appended before it stay and the registry is left as it was); once all are appended the
// stream is folded again and applied to the registry. The ledger and the registry are each held
// under their own pass of the lock, so another command may run in between.
CmdResult<void> write_shared_settings(AppState& state, const std::string& project_id,
                                      const std::vector<SharedSetting>& settings);

}  // namespace calvorine_lib::commands
