/*
 * Connects the project and repository commands to the command layer, mostly by passing the
 * application state and the arguments on. Changing a project's repositories also triggers
 * follow-up work, which runs after the change has succeeded. Two reads that may take long, the
 * file listing and the repository status, are run through the blocking helper. Listing projects
 * and the notice about unlisted ledgers go to the registry code directly.
 */
#include "bindings/project_bindings.h"

#include "actions/project_actions.h"
#include "git_commands/workspaces.h"
#include "state/state.h"
#include "refusal_texts/texts_links.h"
#include "lib/blocking.h"
#include "registry/unlisted_ledgers.h"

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
// The application handle is left unnamed because the path is all this needs. It stays in the
// signature so that the function has the same shape as the other bindings.
LinkResult<commands::InitReport> init_repo(App&, std::string path) { return commands::init_repo(path); }
LinkResult<std::vector<commands::RepoPathCheck>> check_repo_paths(App&, std::vector<std::string> paths) {
  return commands::check_repo_paths(paths);
}
// The answer is the project as the removal returned it, before the actions are healed.
LinkResult<Project> remove_project_repo(App& app, std::string project_id, std::string repo_path) {
  auto project = commands::remove_project_repo(app.state(), project_id, repo_path);
  // Runs after a successful removal only, since a refused one leaves no changed repository list
  // for the actions to follow.
  if (project) commands::heal_action_repos(app, project_id);
  return project;
}
LinkResult<Project> add_project_repos(App& app, std::string project_id, std::vector<std::string> repo_paths) {
  auto project = commands::add_project_repos(app.state(), project_id, repo_paths);
  // A refusal leaves here, so neither follow-up below runs for repositories that were not added.
  if (!project) return project;
  // Both follow-ups get only the project id, not the new paths, so they must come after the
  // addition has been stored. Their outcome does not alter the answer, which is the project from
  // the addition.
  commands::heal_action_repos(app, project_id);
  git_commands::add_new_repos_to_live_workspaces(app, project_id);
  return project;
}
LinkResult<Project> get_project(App& app, std::string project_id) {
  return commands::get_project(app.state(), project_id);
}
LinkResult<Project> create_project(App& app, std::string name, std::string key, std::vector<std::string> repo_paths) {
  return commands::create_project(app.state(), name, key, repo_paths);
}
// Goes straight to the registry, and its error is converted to the LinkResult error on return.
LinkResult<std::vector<Project>> list_projects(App& app) {
  return app.state().with_registry([](store::Registry& reg) { return store::registry::list_projects(reg); });
}
LinkResult<std::optional<std::string>> unlisted_ledgers(App&) { return store::registry::unlisted_ledgers_notice(); }


LinkResult<bool> get_repo_read_only(App& app, std::string project_id, std::string repo_path) {
  return commands::get_repo_read_only(app.state(), project_id, repo_path);
}
// Unlike the other setters here, this one answers a list of strings, which the caller should not
// drop as if it were void.
LinkResult<std::vector<std::string>> set_repo_read_only(App& app, std::string project_id, std::string repo_path,
                                                        bool on) {
  return commands::set_repo_read_only(app.state(), project_id, repo_path, on);
}
LinkResult<bool> get_repo_push_guard(App& app, std::string project_id, std::string repo_path) {
  return commands::get_repo_push_guard(app.state(), project_id, repo_path);
}
LinkResult<void> set_repo_push_guard(App& app, std::string project_id, std::string repo_path, bool on) {
  return commands::set_repo_push_guard(app.state(), project_id, repo_path, on);
}
// An empty optional means no base branch is set and is kept apart from an error, which travels in
// the result itself.
LinkResult<std::optional<std::string>> get_repo_base_branch(App& app, std::string project_id, std::string repo_path) {
  return commands::get_repo_base_branch(app.state(), project_id, repo_path);
}
LinkResult<void> set_repo_base_branch(App& app, std::string project_id, std::string repo_path,
                                      std::string base_branch) {
  return commands::set_repo_base_branch(app.state(), project_id, repo_path, base_branch);
}
LinkResult<std::vector<calvorine_machine::project::EnvVar>> get_repo_env(App& app, std::string project_id,
                                                                        std::string repo_path) {
  return commands::get_repo_env(app.state(), project_id, repo_path);
}
// Takes the complete list of variables, not a single change. The list is moved on because this is
// its last use.
LinkResult<void> set_repo_env(App& app, std::string project_id, std::string repo_path,
                              std::vector<calvorine_machine::project::EnvVar> env) {
  return commands::set_repo_env(app.state(), project_id, repo_path, std::move(env));
}
LinkResult<calvorine_machine::project::RepoProvisioning> get_repo_provisioning(App& app, std::string project_id,
                                                                              std::string repo_path) {
  return commands::get_repo_provisioning(app.state(), project_id, repo_path);
}
LinkResult<void> set_repo_provisioning(App& app, std::string project_id, std::string repo_path,
                                       calvorine_machine::project::RepoProvisioning provisioning) {
  return commands::set_repo_provisioning(app.state(), project_id, repo_path, std::move(provisioning));
}
LinkResult<bool> get_read_only_sandbox(App& app) { return commands::get_read_only_sandbox(app.state()); }
LinkResult<void> set_read_only_sandbox(App& app, bool enabled) {
  return commands::set_read_only_sandbox(app.state(), enabled);
}
// This setting and the sandbox setting above take no project id, so they hold for the application
// as a whole. The replica id below is asked for per project.
LinkResult<bool> get_primary_replica(App& app) { return commands::get_primary_replica(app.state()); }
LinkResult<void> set_primary_replica(App& app, bool primary) {
  return commands::set_primary_replica(app.state(), primary);
}
LinkResult<std::string> local_replica_id(App& app, std::string project_id) {
  return commands::local_replica_id(app.state(), project_id);
}
LinkResult<std::vector<commands::RepoPath>> list_repo_paths(App& app, std::string project_id) {
  // The work captures the parameters by reference, so it has to finish before this function
  // returns and must not be queued to run later. The text passed first is for a read that gets
  // interrupted.
  return bindings::blocking(&commands::texts::read_interrupted,
                            [&] { return commands::list_repo_paths(app.state(), project_id); });
}
LinkResult<std::vector<git_commands::RepoStatus>> project_repo_status(App& app, std::string project_id, bool fetch) {
  // The return type of the lambda is written out because it returns both an unexpected error and a
  // plain vector, from which no single type could be deduced.
  return bindings::blocking(&commands::texts::read_interrupted,
                            [&]() -> LinkResult<std::vector<git_commands::RepoStatus>> {
                              // The project is read inside the blocking work, so the repository
                              // paths are those stored when the work runs.
                              auto project = get_project(app, project_id);
                              // An unknown or unreadable project answers its error before any
                              // repository is touched.
                              if (!project) return std::unexpected(std::move(project).error());
                              std::vector<git_commands::RepoStatus> out;
                              // Repositories are asked one after another, so the time adds up,
                              // above all with fetch on. The answer keeps the project's order with
                              // one entry per path: two paths give two calls and two entries, and
                              // no paths give an empty list and not an error.
                              for (const auto& path : project->repo_paths) {
                                out.push_back(git_commands::repo_status_of(path, fetch));
                              }
                              return out;
                            });
}

}  // namespace calvorine_lib::project_bindings
