/*
 * Reads a repository's settings by running one registry query inside the application state's
 * registry callback. Errors come back as StoreError, unlike the project bindings of the same
 * names, which answer a LinkResult. The base branch is the one value reshaped on its way out; the
 * others are returned as the query gives them.
 */
#include "bindings/repo_setting_bindings.h"

#include "commands/state.h"
#include "store/projects.h"
#include "store/registry.h"

namespace calvorine_lib::repo_setting_bindings {

namespace registry = store::registry;

// Capturing by reference is fine for this callback because with_registry's result is returned
// directly, and the parameters outlive that call.
std::expected<bool, StoreError> get_repo_read_only(App& app, std::string project_id, std::string repo_path) {
  return app.state().with_registry(
      [&](store::Registry& reg) { return registry::get_repo_read_only(reg.connection(), project_id, repo_path); });
}

std::expected<bool, StoreError> get_repo_push_guard(App& app, std::string project_id, std::string repo_path) {
  return app.state().with_registry(
      [&](store::Registry& reg) { return registry::get_repo_push_guard(reg.connection(), project_id, repo_path); });
}

std::expected<std::vector<calvorine_machine::project::EnvVar>, StoreError> get_repo_env(App& app, std::string project_id,
                                                                                       std::string repo_path) {
  return app.state().with_registry(
      [&](store::Registry& reg) { return registry::get_repo_env(reg.connection(), project_id, repo_path); });
}

std::expected<calvorine_machine::project::RepoProvisioning, StoreError> get_repo_provisioning(App& app,
                                                                                             std::string project_id,
                                                                                             std::string repo_path) {
  return app.state().with_registry(
      [&](store::Registry& reg) { return registry::get_repo_provisioning(reg.connection(), project_id, repo_path); });
}

// Flattens an optional into a string, so callers can't tell an unset branch from a stored empty
// one.
std::expected<std::string, StoreError> get_repo_base_branch(App& app, std::string project_id, std::string repo_path) {
  return app.state().with_registry([&](store::Registry& reg) -> std::expected<std::string, StoreError> {
    auto branch = registry::get_repo_base_branch(reg.connection(), project_id, repo_path);
    // Checked before the optional is opened, so a failed read stays an error and is not shown as
    // an unset branch.
    if (!branch) return std::unexpected(std::move(branch).error());
    // With no branch set this gives "", and with "main" stored it gives "main".
    return branch->value_or("");
  });
}

}  // namespace calvorine_lib::repo_setting_bindings
