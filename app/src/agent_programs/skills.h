// The skills a task agent of the project would see: its program's skill roots in the project's
// repositories and in the home of the project's agent configuration. Job workers (folders are read).
#pragma once

#include <string>
#include <vector>

#include "state/common.h"
#include "harness/skills.h"

namespace calvorine_lib::commands {

// Each name once, sorted by name; registry errors (an unknown project among them) fail.
CmdResult<std::vector<calvorine_machine::harness::Skill>> list_skills(AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::commands
