// Which of a project's actions a circuit's action step runs, and whether a person must consent
// before they run: an action marked `confirm` waits for a person, one marked `interactive` is
// never run by a step at all. Any thread, never with the application state's lock held.
#pragma once

#include <string>
#include <vector>

#include "actions/registry_ops.h"

namespace calvorine_lib::actions {

// The actions a step runs and the names of the interactive ones it leaves out.
struct UnattendedSelection {
  std::vector<Action> runnable;
  std::vector<std::string> skipped;
};

// No names: every declared action. Otherwise the declared actions whose name matches one of the
// names (ASCII case ignored), in declaration order, each once; a name that matches none refuses
// the whole selection, naming every declared action.
OpResult<std::vector<Action>> selected_actions(AppState& state, const std::string& project_id,
                                               const std::vector<std::string>& names);
// `strict` when the step named its actions: naming an interactive one is then refused; otherwise
// interactive actions are left out and listed as skipped.
OpResult<UnattendedSelection> unattended_selection(std::vector<Action> selected, bool strict);
// True when at least one action the step would run has `confirm` set; a skipped interactive
// action never makes the step wait. Refusals of the selection are returned.
OpResult<bool> step_needs_consent(AppState& state, const std::string& project_id,
                                  const std::vector<std::string>& names);

}  // namespace calvorine_lib::actions
