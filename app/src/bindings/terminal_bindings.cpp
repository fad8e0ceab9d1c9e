/*
 * Opens, steers and pops out the in-app terminals. An opening command first works out a folder
 * from the project, task or initiative and then starts a shell there, so a folder that cannot be
 * found ends the call before any terminal exists. The steering commands go straight to the
 * terminals by shell id and do not use the app. Popping out goes the other way, from a running
 * shell to its current folder and on to an external program.
 */
#include "bindings/terminal_bindings.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "initiative_commands/branch_commands.h"
#include "launch/open_commands.h"
#include "lib/app.h"
#include "lib/blocking.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::terminal_bindings {

namespace {

using calvorine_core::store::StoreError;

// Builds the error text for an initiative terminal whose preparation was cut short; passed by
// address to bindings::blocking.
std::string initiative_interrupted(std::string_view why) {
  return "the initiative branch operation was interrupted: " + std::string(why);
}

}  // namespace

CmdResult<std::vector<ShellHandle>> list_shells(App&) { return terminals::list(); }

// Nothing from the close is passed on: the answer is success once it returns, and the same holds
// for a resize. Only input hands back a result of its own.
CmdResult<void> close_shell(App&, std::string shell_id) {
  terminals::close(shell_id);
  return {};
}

CmdResult<std::string> shell_scrollback(App&, std::string shell_id) { return terminals::scrollback(shell_id); }

CmdResult<void> shell_resize(App&, std::string shell_id, std::uint16_t rows, std::uint16_t cols) {
  terminals::resize(shell_id, rows, cols);
  return {};
}

CmdResult<void> shell_input(App&, std::string shell_id, std::string data) {
  return terminals::send_input(shell_id, data);
}

CmdResult<ShellHandle> open_repo_shell(App& app, std::string project_id, std::optional<std::string> repo_path,
                                       std::string label, std::uint16_t rows, std::uint16_t cols) {
  const auto dir = CV_TRY(launch::repo_terminal_dir(app.state(), project_id, repo_path));
  return terminals::open(app, dir, label, rows, cols);
}

CmdResult<ShellHandle> open_task_shell(App& app, std::string project_id, std::string task_id, std::string label,
                                       std::uint16_t rows, std::uint16_t cols) {
  const auto dir = CV_TRY(launch::task_terminal_dir(app.state(), project_id, task_id));
  return terminals::open(app, dir, label, rows, cols);
}

CmdResult<ShellHandle> open_initiative_shell(App& app, std::string project_id, std::string initiative_id,
                                             std::string label, std::uint16_t rows, std::uint16_t cols) {
  // Making the worktrees runs git: a body that dies answers instead of leaving the page waiting.
  return bindings::blocking(&initiative_interrupted, [&]() -> CmdResult<ShellHandle> {
    // The lambda states its return type because it can leave in two ways, with the error of this
    // step or with the result of the open.
    const std::string dir = CV_TRY(initiative::initiative_terminal_dir(app.state(), project_id, initiative_id));
    return terminals::open(app, dir, label, rows, cols);
  });
}

// Refuses in two cases before anything is launched: the shell has no current folder to give, or
// that folder no longer exists. The in-app shell is not closed by this.
CmdResult<std::string> popout_shell(App& app, std::string project_id, std::string shell_id) {
  const auto dir = terminals::current_dir(shell_id);
  if (!dir) return std::unexpected(StoreError::other(std::string(terminals::kClosed)));
  std::error_code ec;
  // With the error code passed in, a check that fails yields false instead of throwing, so an
  // unreadable path gets the same refusal as a deleted one.
  if (!std::filesystem::is_directory(*dir, ec)) {
    return std::unexpected(StoreError::other(*dir + " is no longer on this machine"));
  }
  // The setting is read and copied out first, so the registry is no longer in use while the
  // program starts.
  auto chosen = CV_TRY(app.state().with_registry(
      [&](store::Registry& reg) { return store::registry::get_terminal_app(reg, project_id); }));
  // A stored name of nothing but spaces counts as no choice: "  " trims to empty and is reset, so
  // the launch receives an empty optional.
  if (chosen && calvorine_core::util::trim(*chosen).empty()) chosen.reset();
  CV_TRY_VOID(launch::open_terminal_at(*dir, chosen));
  // Reached only after the launch succeeded, so a returned folder means the program was started
  // there.
  return *dir;
}

}  // namespace calvorine_lib::terminal_bindings
