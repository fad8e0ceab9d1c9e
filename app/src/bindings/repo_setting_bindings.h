// The settings page's reads of one repository's settings (read-only for agents, push guard,
// environment, provisioning, base branch), by project id and repository path as the project stores
// it; a repository without a settings row reads as off, none or empty. Any thread; each read runs
// under the application state's lock.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "lib/app.h"
#include "project/project.h"
#include "store/error.h"

namespace calvorine_lib::repo_setting_bindings {

using calvorine_core::store::StoreError;

std::expected<bool, StoreError> get_repo_read_only(App& app, std::string project_id, std::string repo_path);
std::expected<bool, StoreError> get_repo_push_guard(App& app, std::string project_id, std::string repo_path);
std::expected<std::vector<calvorine_machine::project::EnvVar>, StoreError> get_repo_env(App& app, std::string project_id,
                                                                                       std::string repo_path);
std::expected<calvorine_machine::project::RepoProvisioning, StoreError> get_repo_provisioning(App& app,
                                                                                             std::string project_id,
                                                                                             std::string repo_path);
// Empty when none is set.
std::expected<std::string, StoreError> get_repo_base_branch(App& app, std::string project_id, std::string repo_path);

}  // namespace calvorine_lib::repo_setting_bindings
