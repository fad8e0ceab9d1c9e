// The local runner's commands as the interface calls them, the runner page's window and the
// window operations the runner uses. The window operations run on the main loop; the rest on a
// job worker (they block on files and programs).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "lib/app.h"
#include "local_runner/snapshot.h"
#include "self_hosted/tools.h"
#include "terminals/terminals.h"

namespace calvorine_lib::local_runner {

// Every fallible command of the local runner answers a sentence for the person.
using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;

inline constexpr std::string_view kDashboardLabel = "runner-dashboard";
inline constexpr std::size_t kLogLinesDefault = 200;
inline constexpr std::size_t kLogLinesMax = 2000;

Result<Snapshot> local_runner_snapshot(App& app);
// The last `lines` lines (200 when absent, at most 2000).
Result<std::string> local_runner_log(App& app, std::optional<std::uint64_t> lines);
Result<calvorine_machine::self_hosted::ContainerCheck> local_runner_check_container(App& app);
Result<void> local_runner_install_service(App& app);
Result<void> local_runner_control(App& app, std::string action);
Result<void> local_runner_set_mode(App& app, std::string mode);
// The token is passed on to the file and nowhere else: not logged, not echoed.
Result<void> local_runner_set_claude_token(App& app, std::string token);
// An in-app terminal in the home folder running `claude setup-token`, the agent program's own
// sign-in; the page shows it, and the person pastes the token it prints into the token field.
Result<calvorine_machine::terminals::ShellHandle> local_runner_open_claude_setup_token(App& app);
Result<void> local_runner_open_dashboard(App& app);
Result<void> local_runner_open_task(App& app, std::string project_id, std::string task_id);

// The "runner-dashboard" window, shown again when open.
Result<void> open_dashboard(App& app);
// The application window forward, then "local-runner://open-agents" or "local-runner://open-task".
void open_agents(App& app);
void open_task(App& app, const std::string& project_id, const std::string& task_id);

}  // namespace calvorine_lib::local_runner
