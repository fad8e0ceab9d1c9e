// How one start of an agent program runs on this machine (the run configuration), the configuration
// home an agent configuration gives a program, and which named configuration a run uses. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "harness/harness_id.h"

namespace calvorine_machine::harness {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Built by the application for each start; the default names nothing, lists nothing and has both switches off.
struct RunConfig {
  // The chosen agent configuration's name, as stored.
  std::optional<std::string> config_name;
  // The home the program must use, already expanded; none means the program's own default.
  std::optional<std::filesystem::path> home;
  // The agent configuration's variables.
  EnvPairs env;
  // The variables the project's repositories declare.
  EnvPairs project_env;
  // The push guard's git settings for the guarded repositories; applied last, so they win.
  EnvPairs guard_env;
  // Repositories the agent must not write to, fenced by deny-writes hooks; empty for a program
  // with its own sandbox.
  std::vector<std::string> read_only_repos;
  // The project's repositories, with `read_only_repos`: a fenced run may not change their git
  // configuration, info or hooks, which the program's own git reads after it.
  std::vector<std::string> repositories;
  // The agent runs without asking a person for permission.
  bool skip_approvals = false;
  // The program must not take agent settings from the project it works in.
  bool ignore_project_settings = false;
  bool operator==(const RunConfig&) const = default;
};

// The home an agent configuration's setting gives the driver: trimmed, "~" expanded, "." parts
// dropped; none when the setting is blank or names the driver's own default home.
std::optional<std::filesystem::path> config_home(const Harness& harness, const std::string& home);

// The configuration a run of `run` uses: the task's choice while the task runs on this harness
// (its own harness, else the project's, else Claude), else the project's choice while the project's
// harness setting ("pi", "codex", anything else Claude) is this one; none otherwise. Names come trimmed.
std::optional<std::string> resolve_config_name(HarnessId run, const std::optional<std::string>& task_config,
                                               const std::optional<std::string>& task_harness,
                                               const std::optional<std::string>& project_config,
                                               const std::optional<std::string>& project_harness);

}  // namespace calvorine_machine::harness
