// The interface's lists of a project's recorded tours and probe checks, every subject's, folded from
// the project stream, and a person's sign-off on a task's changes. Any thread; the ledger work runs
// under the application state's lock.
#pragma once

#include <string>
#include <vector>

#include "commands/common.h"
#include "domain/handoff.h"
#include "domain/project_config.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

CmdResult<std::vector<calvorine_core::domain::Tour>> list_tours(App& app, std::string project_id);
CmdResult<std::vector<calvorine_core::domain::ProbeCheck>> list_probe_checks(App& app, std::string project_id);

// Records a sign-off with the tips as sent and the fingerprint trimmed (an empty one is refused); a
// slice's sign-off goes on the stream of the task the slice names. The task signed, as it is now.
CmdResult<Task> sign_off(App& app, std::string project_id, std::string task_id,
                         calvorine_core::domain::SignOffSubject subject, std::vector<calvorine_core::domain::CaseTip> tips,
                         std::string content_fingerprint);

}  // namespace calvorine_lib::commands
