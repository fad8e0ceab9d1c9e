// Preparing a freshly cut worktree from its repository's provisioning (paths linked or copied from
// the primary checkout, then the user's setup command). Blocking, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "checks/shell.h"
#include "project/project.h"

namespace calvorine_machine::checks {

// How long a setup command may run before it is killed.
inline constexpr std::chrono::seconds kSetupDeadline{1800};

// What provisioning did in one repository's worktree.
struct ProvisionReport {
  std::string repo;                  // the repository's display name
  std::vector<std::string> linked;   // configured link paths, as written
  std::vector<std::string> copied;   // configured copy paths, as written
  std::vector<std::string> skipped;  // one note per path not materialised, in processing order
  std::optional<CommandOutcome> setup;  // none when no setup command ran
  bool operator==(const ProvisionReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProvisionReport)

// Links, then copies, the configured paths from `repo_path` into `worktree_path`, then runs the
// trimmed setup command through the shell runner in the worktree with `env` added. Never fails: every
// problem is a skipped note or shows in the setup outcome. Paths must stay inside both checkouts.
ProvisionReport provision_worktree(const std::string& repo_path, const std::string& worktree_path,
                                   const project::RepoProvisioning& provisioning, const EnvPairs& env);

// Nothing for an empty provisioning; otherwise provision_worktree, with only a line on standard
// error when the setup command did not succeed.
void provision_best_effort(const std::string& repo_path, const std::string& worktree_path,
                           const project::RepoProvisioning& provisioning, const EnvPairs& env);

}  // namespace calvorine_machine::checks
