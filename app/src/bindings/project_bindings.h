// The project and repository commands as the command table binds them: each takes the
// application handle and the decoded arguments. Dispatching thread or a job worker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "project_commands/projects.h"
#include "project_commands/repo_settings.h"
#include "project_commands/repositories.h"
#include "git_commands/repo_sync.h"
#include "lib/app.h"

namespace calvorine_lib::project_bindings {

using commands::LinkResult;
using commands::Project;

LinkResult<Project> rename_project(App& app, std::string project_id, std::string name);
LinkResult<void> unarchive_project(App& app, std::string project_id);
LinkResult<void> archive_project(App& app, std::string project_id);
LinkResult<commands::InitReport> init_repo(App& app, std::string path);
LinkResult<std::vector<commands::RepoPathCheck>> check_repo_paths(App& app, std::vector<std::string> paths);
LinkResult<Project> remove_project_repo(App& app, std::string project_id, std::string repo_path);
LinkResult<Project> add_project_repos(App& app, std::string project_id, std::vector<std::string> repo_paths);
LinkResult<Project> get_project(App& app, std::string project_id);
LinkResult<Project> create_project(App& app, std::string name, std::string key, std::vector<std::string> repo_paths);
// The registry's projects as they are listed: by name ignoring case, archived ones included.
LinkResult<std::vector<Project>> list_projects(App& app);
// The sentence the start-up said when it made the registry anew over project ledgers; none else.
LinkResult<std::optional<std::string>> unlisted_ledgers(App& app);


// ---- per-repository settings, replica standing, file listing and status ----
LinkResult<bool> get_repo_read_only(App& app, std::string project_id, std::string repo_path);
LinkResult<std::vector<std::string>> set_repo_read_only(App& app, std::string project_id, std::string repo_path, bool on);
LinkResult<bool> get_repo_push_guard(App& app, std::string project_id, std::string repo_path);
LinkResult<void> set_repo_push_guard(App& app, std::string project_id, std::string repo_path, bool on);
LinkResult<std::optional<std::string>> get_repo_base_branch(App& app, std::string project_id, std::string repo_path);
LinkResult<void> set_repo_base_branch(App& app, std::string project_id, std::string repo_path, std::string base_branch);
LinkResult<std::vector<calvorine_machine::project::EnvVar>> get_repo_env(App& app, std::string project_id,
                                                                        std::string repo_path);
LinkResult<void> set_repo_env(App& app, std::string project_id, std::string repo_path,
                              std::vector<calvorine_machine::project::EnvVar> env);
LinkResult<calvorine_machine::project::RepoProvisioning> get_repo_provisioning(App& app, std::string project_id,
                                                                              std::string repo_path);
LinkResult<void> set_repo_provisioning(App& app, std::string project_id, std::string repo_path,
                                       calvorine_machine::project::RepoProvisioning provisioning);
LinkResult<bool> get_read_only_sandbox(App& app);
LinkResult<void> set_read_only_sandbox(App& app, bool enabled);
LinkResult<bool> get_primary_replica(App& app);
LinkResult<void> set_primary_replica(App& app, bool primary);
LinkResult<std::string> local_replica_id(App& app, std::string project_id);
// Both on the pool for blocking work: git may take a while, and a fetch reaches the network.
LinkResult<std::vector<commands::RepoPath>> list_repo_paths(App& app, std::string project_id);
LinkResult<std::vector<git_commands::RepoStatus>> project_repo_status(App& app, std::string project_id, bool fetch);

}  // namespace calvorine_lib::project_bindings
