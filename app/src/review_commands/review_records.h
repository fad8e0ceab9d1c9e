// The interface's lists of a project's recorded tours and probe checks, every subject's, folded from
// the project stream, and a person's sign-off on a task's or an initiative's changes. Any thread; the ledger work runs
// under the application state's lock.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/handoff.h"
#include "domain/initiative_fold.h"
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
// Records a person's sign-off on an initiative's changes on the project stream, the fingerprint
// trimmed (a blank one is refused); an initiative known only from its tasks is recorded first.
// The initiative signed, as it is now.
CmdResult<calvorine_core::domain::Initiative> sign_off_initiative(App& app, std::string project_id,
                                                                 std::string initiative_id,
                                                                 std::vector<calvorine_core::domain::CaseTip> tips,
                                                                 std::string content_fingerprint);
// The interface's binding of the above: the initiative has no JSON form yet, so it answers the
// initiative's sign-offs as they are now.
CmdResult<std::vector<calvorine_core::domain::SignOff>> sign_off_initiative_command(
    App& app, std::string project_id, std::string initiative_id, std::vector<calvorine_core::domain::CaseTip> tips,
    std::string content_fingerprint);

}  // namespace calvorine_lib::commands
