// Worktree provisioning from what the registry stores for a repository: its provisioning and its
// environment, read under the application state's lock. Any thread that holds neither lock.
#pragma once

#include <string>

#include "checks/provision.h"

namespace calvorine_lib::commands {
class AppState;
}

namespace calvorine_lib::checks {

using calvorine_machine::checks::CommandOutcome;
using calvorine_machine::checks::EnvPairs;
using calvorine_machine::checks::kSetupDeadline;
using calvorine_machine::checks::provision_best_effort;
using calvorine_machine::checks::provision_worktree;
using calvorine_machine::checks::ProvisionReport;
using calvorine_machine::checks::run_shell_command_job;

// The repository's environment as (name, value) pairs in stored order; empty on any failure.
EnvPairs repo_env(commands::AppState& state, const std::string& project_id, const std::string& repo_path);

// Provisions the worktree from the repository's stored provisioning and environment; an
// unreadable registry provisions nothing and reports nothing.
void provision_best_effort(commands::AppState& state, const std::string& project_id, const std::string& repo_path,
                           const std::string& worktree_path);

}  // namespace calvorine_lib::checks
