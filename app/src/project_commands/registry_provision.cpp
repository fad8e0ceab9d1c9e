/*
 * Bridges the registry and the machine layer's worktree provisioning. Each stored value is read in
 * its own locked step, and the setup commands run after both reads have let go of the lock.
 */
#include "project_commands/registry_provision.h"

#include "state/state.h"
#include "registry/projects.h"

namespace calvorine_lib::checks {

EnvPairs repo_env(commands::AppState& state, const std::string& project_id, const std::string& repo_path) {
  auto vars = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_repo_env(reg, project_id, repo_path); });
  // An unreadable environment counts as an empty one, so provisioning still goes ahead, only
  // without variables.
  if (!vars) return {};
  return store::registry::repo_env_pairs(*vars);
}

void provision_best_effort(commands::AppState& state, const std::string& project_id, const std::string& repo_path,
                           const std::string& worktree_path) {
  auto provisioning = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_repo_provisioning(reg, project_id, repo_path); });
  if (!provisioning) return;
  // Read before the command runs, under the lock again; the command itself runs without it.
  const EnvPairs env = repo_env(state, project_id, repo_path);
  // Picks the four-argument overload that the header brings in, not this function.
  provision_best_effort(repo_path, worktree_path, *provisioning, env);
}

}  // namespace calvorine_lib::checks
