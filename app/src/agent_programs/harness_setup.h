// The set-up screen's rows of the agent programs: installed where, which version, signed in or not,
// how to install or sign in. Built fresh per call on the calling job worker, one thread per program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "harness/harness_id.h"
#include "harness/records.h"
#include "json/codec.h"

namespace calvorine_lib::commands {

// JSON keys in order: id, name, cli, installed, path, version, installHint, installMethods,
// loginCommand, credentials, setupNotes, isDefault, selected, capabilities; all always written.
struct HarnessSetup {
  std::string id;
  std::string name;
  std::string cli;
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::string install_hint;
  std::vector<calvorine_machine::harness::InstallMethod> install_methods;
  std::optional<std::string> login_command;
  calvorine_machine::harness::Credentials credentials;
  std::vector<std::string> setup_notes;
  bool is_default = false;
  bool selected = false;
  calvorine_machine::harness::Capabilities capabilities;
  bool operator==(const HarnessSetup&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(HarnessSetup)

// The row of one program; runs "--version" and its sign-in status command when it is installed.
HarnessSetup setup_for(calvorine_machine::harness::HarnessId harness, bool selected);

// One row per program in the order claude, codex, pi, the project's program selected (an unreadable
// or unknown setting selects claude; no project selects none). `refresh` forgets the remembered
// program paths first. Never fails.
std::vector<HarnessSetup> harness_setup(AppState& state, const std::optional<std::string>& project_id, bool refresh);

}  // namespace calvorine_lib::commands
