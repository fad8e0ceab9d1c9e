// The project and repository commands as the command table binds them: each takes the
// application handle and the decoded arguments. Dispatching thread or a job worker.
#pragma once

#include <string>
#include <vector>

#include "commands/projects.h"
#include "commands/repositories.h"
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

}  // namespace calvorine_lib::project_bindings
