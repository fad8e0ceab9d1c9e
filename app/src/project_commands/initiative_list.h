// The project's initiatives as the task-metadata suggestions offer them. Any thread; one hold of
// the application state's lock for the read.
#pragma once

#include <string>
#include <vector>

#include "project_commands/projects.h"
#include "domain/initiative_fold.h"
#include "store/initiatives.h"

namespace calvorine_lib::commands {

// The initiatives folded from the project stream, with the names tasks carry without a definition.
using calvorine_core::store::initiatives::list_initiatives;
LinkResult<std::vector<calvorine_core::domain::Initiative>> project_initiatives(AppState& state,
                                                                               const std::string& project_id);

}  // namespace calvorine_lib::commands
