// The interface's commands that launch project action runs, show what a launch would do, drive an
// interactive run's terminal, stop runs and answer agents' asks. Bindings' threads (the launching
// ones on the command pool, since they wait for the run to start), never with the state's lock held.
//
// The room `app/src/actions` as a whole owns action runs: consent, the registry operations, the
// table of running runs and their sweep, and agents' asks to run an action (`requests.h`); one run
// from start to end with its ground lock and the one shell runner (`runs.h`), a circuit step's
// runs (`step_runs.h`), the launch views (`launch_views.h`), interactive runs' terminals
// (`run_terminals.h`) and the commands that launch, drive and stop runs (`commands.h`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/common.h"
#include "json/codec.h"
#include "json/value.h"
#include "registry/actions.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::actions::cmd {

using commands::CmdResult;
using store::actions::ActionRun;

// The run as recorded at its start; it goes on on a thread of its own.
CmdResult<ActionRun> run_project_action(App& app, std::string project_id, std::string action_id,
                                        std::optional<calvorine_core::json::StringMap> params,
                                        std::optional<std::string> branch);
CmdResult<ActionRun> run_task_action(App& app, std::string project_id, std::string task_id, std::string action_id,
                                     std::optional<calvorine_core::json::StringMap> params);
CmdResult<calvorine_core::json::Value> action_launch_info(App& app, std::string project_id, std::string action_id);
CmdResult<calvorine_core::json::Value> task_action_launch_info(App& app, std::string task_id, std::string action_id);
CmdResult<std::string> action_run_scrollback(App& app, std::string run_id);
CmdResult<void> send_action_run_input(App& app, std::string run_id, std::string data);
CmdResult<void> resize_action_run(App& app, std::string run_id, std::uint16_t rows, std::uint16_t cols);
// Whether a running run had that id.
CmdResult<bool> stop_action_run(App& app, std::string run_id);
// The started run when approved, null when denied.
CmdResult<std::optional<ActionRun>> resolve_action_request(App& app, std::string request_id, bool approved);
// The project's pending asks, oldest first.
CmdResult<calvorine_core::json::Value> pending_action_requests(App& app, std::string project_id);

}  // namespace calvorine_lib::actions::cmd
