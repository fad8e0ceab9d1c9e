// Assembling the run configuration of one agent start: the agent configuration it runs under, the
// project's repository variables, the push guard's git settings and the sandbox's deny-write paths.
// Caller's thread (usually a command's blocking work); takes the registry lock per read, never while writing guards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/common.h"
#include "harness/harness.h"
#include "harness/run_config.h"
#include "registry/agent_configs.h"

namespace calvorine_lib::commands {

using calvorine_machine::harness::EnvPairs;
using calvorine_machine::harness::Harness;
using calvorine_machine::harness::RunConfig;

// The whole configuration of a run of `harness` in the project. `task` is the task the run works on
// (none for chat turns, free agents and the like); `config_name` a configuration the caller names
// (blank counts as none). Fails on registry errors and on a named configuration this machine lacks
// for the harness; a name that only the task or project chose and that no longer exists means none.
CmdResult<RunConfig> run_config_choosing(AppState& state, const std::string& project_id, const Harness& harness,
                                         const Task* task, const std::optional<std::string>& config_name);

// What the agent configuration alone gives a run: its name, home (for a program that takes one) and variables
// with blank names dropped; everything empty without a configuration.
RunConfig as_run_config(const Harness& harness, const std::optional<store::agent_configs::AgentConfig>& config);

// The git settings that make git in the agent's session obey the backstop of each push-guarded and
// read-only repository, numbered from `git_count` on. Writes the backstop files; never fails.
EnvPairs push_guard_env(AppState& state, const std::string& project_id, std::uint64_t git_count);

// The GIT_CONFIG_COUNT the run's environment already carries: the last value of the project's and
// then the configuration's variables that reads as an unsigned number ("+2", " 3 "); 0 with none.
std::uint64_t existing_git_config_count(const EnvPairs& project_env, const EnvPairs& config_env);

}  // namespace calvorine_lib::commands
