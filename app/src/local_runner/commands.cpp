/*
 * Carries out the runner page's commands by passing them to the self-hosted runner's functions,
 * mostly with the default config path, and turns typed errors into plain sentences. It keeps no
 * state of its own: settings are in the runner's files and windows belong to the shell. Commands
 * that lead into the application first bring its window forward, then send that window an event.
 */
#include "local_runner/commands.h"

#include <algorithm>

#include "json/value.h"
#include "self_hosted/files.h"
#include "self_hosted/service.h"
#include "terminal_feed/shells.h"
#include "windows/windows.h"

namespace calvorine_lib::local_runner {

namespace sh = calvorine_machine::self_hosted;
namespace json = calvorine_core::json;

Result<Snapshot> local_runner_snapshot(App& app) {
  commands::AppState* state = app.try_state();
  // With no application state to draw on, the snapshot is read from the config path and the
  // current time alone.
  if (state == nullptr) return read(sh::default_config_path(), sh::now_ms());
  return snapshot(*state);
}

namespace {

// The runner's sentence as the command's answer.
Result<void> runner_answer(sh::Result<void> r) {
  // The runner has its own error type, while the page's commands answer with a string, so the
  // error is reduced to its display text here.
  if (!r) return std::unexpected(r.error().display());
  return {};
}

}  // namespace

Result<std::string> local_runner_log(App&, std::optional<std::uint64_t> lines) {
  // Absent gives 200, 50 stays 50 and 5000 becomes 2000. The limit is applied in 64 bits before
  // the cast below, so a huge request can't wrap to a small one where size_t is narrower.
  const std::uint64_t n = lines ? std::min<std::uint64_t>(*lines, kLogLinesMax) : kLogLinesDefault;
  return sh::log_tail(static_cast<std::size_t>(n));
}

Result<sh::ContainerCheck> local_runner_check_container(App&) {
  return sh::check_container(sh::default_config_path());
}

Result<void> local_runner_install_service(App&) { return runner_answer(sh::install_service(sh::default_config_path())); }

Result<void> local_runner_control(App&, std::string action) { return runner_answer(sh::control(action)); }

Result<void> local_runner_set_mode(App&, std::string mode) {
  return runner_answer(sh::set_mode(sh::default_config_path(), mode));
}

Result<void> local_runner_set_claude_token(App&, std::string token) {
  return runner_answer(sh::set_claude_token(sh::default_config_path(), token));
}

Result<calvorine_machine::terminals::ShellHandle> local_runner_open_claude_setup_token(App& app) {
  // Checked first, so that a missing program gives a clear sentence instead of a terminal with a
  // shell error in it.
  if (!sh::find_tool("claude")) {
    return std::unexpected(std::string("could not open a terminal: claude isn't on this computer."));
  }
  auto opened = terminals::open(app, sh::home_folder(), "claude setup-token", 24, 100);
  if (!opened) return std::unexpected("could not open a terminal: " + opened.error().display());
  // Typed into the login shell as the person would, so the shell's own PATH finds the program.
  if (auto typed = terminals::send_input(opened->id, "claude setup-token\n"); !typed) {
    return std::unexpected("could not open a terminal: " + typed.error().display());
  }
  // Success means the command line was typed into the terminal, not that the sign-in has finished.
  return std::move(opened).value();
}

Result<void> local_runner_open_dashboard(App& app) { return open_dashboard(app); }

Result<void> local_runner_open_task(App& app, std::string project_id, std::string task_id) {
  // Returns nothing, so this command answers success even when there is no application window to
  // show the task.
  open_task(app, project_id, task_id);
  return {};
}

Result<void> open_dashboard(App& app) {
  shell::Shell& s = app.shell();
  // The label identifies the window, so a second call focuses the open one instead of building
  // another. Here a failed focus is an error, since focusing is all there is to do; after a fresh
  // build it is ignored.
  if (s.has_window(kDashboardLabel)) {
    if (auto f = s.focus(kDashboardLabel); !f) return std::unexpected(f.error().display());
    return {};
  }
  shell::WindowSpec spec;
  spec.label = std::string(kDashboardLabel);
  spec.page = "index.html?view=runner-dashboard";
  spec.title = "Local Runner";
  spec.width = 780;
  spec.height = 700;
  if (auto built = s.build_window(spec); !built) return std::unexpected(built.error().display());
  (void)s.focus(kDashboardLabel);
  return {};
}

namespace {

// Empty when there is no application window. A failed focus is ignored and the label still
// returned, so the caller's event is sent even if the window stays behind others.
std::optional<std::string> bring_app_forward(App& app) {
  auto label = windows::app_window(app);
  if (label) (void)app.shell().focus(*label);
  return label;
}

}  // namespace

void open_agents(App& app) {
  const auto label = bring_app_forward(app);
  if (!label) return;
  (void)app.shell().emit_to(*label, "local-runner://open-agents", json::Value::object({}));
}

void open_task(App& app, const std::string& project_id, const std::string& task_id) {
  const auto label = bring_app_forward(app);
  if (!label) return;
  (void)app.shell().emit_to(*label, "local-runner://open-task",
                            json::Value::object({{"projectId", json::Value(project_id)}, {"taskId", json::Value(task_id)}}));
}

}  // namespace calvorine_lib::local_runner
