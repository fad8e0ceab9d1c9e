#include "bindings/project_bindings.h"

#include "commands/state.h"

namespace calvorine_lib::project_bindings {

LinkResult<Project> rename_project(App& app, std::string project_id, std::string name) {
  return commands::rename_project(app.state(), project_id, name);
}
LinkResult<void> unarchive_project(App& app, std::string project_id) {
  return commands::unarchive_project(app.state(), project_id);
}
LinkResult<void> archive_project(App& app, std::string project_id) {
  return commands::archive_project(app.state(), project_id);
}
LinkResult<commands::InitReport> init_repo(App&, std::string path) { return commands::init_repo(path); }
LinkResult<std::vector<commands::RepoPathCheck>> check_repo_paths(App&, std::vector<std::string> paths) {
  return commands::check_repo_paths(paths);
}
LinkResult<Project> remove_project_repo(App& app, std::string project_id, std::string repo_path) {
  return commands::remove_project_repo(app.state(), project_id, repo_path);
}
LinkResult<Project> add_project_repos(App& app, std::string project_id, std::vector<std::string> repo_paths) {
  return commands::add_project_repos(app.state(), project_id, repo_paths);
}
LinkResult<Project> get_project(App& app, std::string project_id) {
  return commands::get_project(app.state(), project_id);
}
LinkResult<Project> create_project(App& app, std::string name, std::string key, std::vector<std::string> repo_paths) {
  return commands::create_project(app.state(), name, key, repo_paths);
}
LinkResult<std::vector<Project>> list_projects(App& app) {
  return app.state().with_registry([](store::Registry& reg) { return store::registry::list_projects(reg); });
}

}  // namespace calvorine_lib::project_bindings
