// The repositories' cleanup commands, run in a task's worktrees before its work goes to review,
// and the comment that reports them. Blocking, on the calling tool's thread; one repository after another.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "project_commands/registry_provision.h"
#include "store/error.h"
#include "registry/projects.h"

namespace calvorine_lib::checks {

// One repository's cleanup.
struct CleanupOutcome {
  std::string repo;     // the repository's display name
  std::string command;  // as run, trimmed
  CommandOutcome outcome;
};

using ProvisioningLookup = std::function<std::expected<store::registry::RepoProvisioning, calvorine_core::store::StoreError>(
    const std::string& repo_path)>;
using EnvLookup = std::function<EnvPairs(const std::string& repo_path)>;

// In repository order, for each repository whose provisioning reads, declares a cleanup command
// that is not blank and has a worktree in the task's workspace: the trimmed command through the
// shell in that worktree (the setup deadline, the repository's environment). Only a workspace that
// cannot be named fails the call.
std::expected<std::vector<CleanupOutcome>, calvorine_core::store::StoreError> run_cleanup(
    const store::registry::Project& project, const std::string& task_id, const ProvisioningLookup& provisioning,
    const EnvLookup& env);

// "Cleanup before review:", a line per outcome, then the output of each one that did not succeed.
std::string summarize_cleanup(const std::vector<CleanupOutcome>& outcomes);

}  // namespace calvorine_lib::checks
