// The interface's lists of a project's recorded tours and probe checks, every subject's, folded from
// the project stream. Any thread; the ledger read runs under the application state's lock.
#pragma once

#include <string>
#include <vector>

#include "commands/common.h"
#include "domain/project_config.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

CmdResult<std::vector<calvorine_core::domain::Tour>> list_tours(App& app, std::string project_id);
CmdResult<std::vector<calvorine_core::domain::ProbeCheck>> list_probe_checks(App& app, std::string project_id);

}  // namespace calvorine_lib::commands
