// Whether the agent program a project works with is installed here: its names, where it was
// found, the version it reports and what it can do. Reads the registry (one short hold) and runs
// the program once with "--version" (bounded); never fails. Blocking; any worker thread.
#pragma once

#include <optional>
#include <string>

#include "commands/state.h"
#include "harness/records.h"
#include "json/codec.h"

namespace calvorine_lib::session_commands {

struct EnvStatus {
  std::string harness;
  std::string harness_name;
  std::string cli;
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::string install_hint;
  calvorine_machine::harness::Capabilities capabilities{};
};
CALVORINE_JSON_RECORD_CODEC(EnvStatus)

// The project's chosen program (unset or unknown: the default); the default without a project.
EnvStatus check_environment(calvorine_lib::commands::AppState& state, const std::optional<std::string>& project_id);

}  // namespace calvorine_lib::session_commands
