/*
 * Opens an initiative's workspace in a terminal, in three steps that each stop on error: read the
 * project's terminal choice, get the directory, launch.
 */
#include "bindings/initiative_branch_bindings.h"

#include "initiative_commands/branch_commands.h"
#include "launch/open_commands.h"
#include "lib/app.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::initiative_branch_bindings {

commands::CmdResult<void> open_initiative_in_terminal(App& app, std::string project_id, std::string initiative_id) {
  commands::AppState& state = app.state();
  auto chosen = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_terminal_app(reg, project_id); }));
  // A blank choice such as "  " counts as no choice, so launch receives an empty optional and not
  // an unusable name.
  if (chosen && calvorine_core::util::trim(*chosen).empty()) chosen.reset();
  // Comes after the registry read, so a failed read prepares no workspace.
  const std::string dir = CV_TRY(initiative::initiative_terminal_dir(state, project_id, initiative_id));
  return launch::open_terminal_at(dir, chosen);
}

}  // namespace calvorine_lib::initiative_branch_bindings
