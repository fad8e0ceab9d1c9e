// The project commands: reading, creating, renaming and archiving projects, adding and removing
// their repositories, and declaring the projects a project relies on. Any thread; every registry
// and ledger step goes through the application state's single lock.
//
// The room `app/src/project_commands` as a whole owns the project and repository commands:
// projects, repository folders and their settings, git backstop and provisioning, a cloud
// project's expected repositories, shared settings, statistics, the initiative suggestions and the
// demo board (namespace `commands`).
#pragma once

#include <string>
#include <vector>

#include "state/state.h"
#include "registry/projects.h"
#include "registry/registry_upstream.h"

namespace calvorine_lib::commands {

using store::registry::Project;
using store::registry::UpstreamProject;
template <class T>
using LinkResult = std::expected<T, StoreError>;

// Every path must be an existing folder holding ".git"; the first that is not is the refusal.
LinkResult<void> validate_repo_paths(const std::vector<std::string>& paths);

LinkResult<Project> get_project(AppState& state, const std::string& project_id);
// Every project, archived ones included, by name ignoring ASCII case.
LinkResult<std::vector<Project>> list_projects(AppState& state);
// Checks the paths, normalises the key, creates the project and opens its ledger.
LinkResult<Project> create_project(AppState& state, const std::string& name, const std::string& key,
                                   const std::vector<std::string>& repo_paths);
LinkResult<Project> rename_project(AppState& state, const std::string& project_id, const std::string& name);
LinkResult<void> archive_project(AppState& state, const std::string& project_id);
LinkResult<void> unarchive_project(AppState& state, const std::string& project_id);
// Appends the paths the project lacks after its repositories. The bindings re-point the project's
// actions afterwards (heal_action_repos), where the windows can be told.
LinkResult<Project> add_project_repos(AppState& state, const std::string& project_id,
                                      const std::vector<std::string>& repo_paths);
LinkResult<Project> remove_project_repo(AppState& state, const std::string& project_id, const std::string& repo_path);

// Declares `upstream_project_id` as relied on; the whole list after the change.
LinkResult<std::vector<UpstreamProject>> add_upstream_project(AppState& state, const std::string& project_id,
                                                              const std::string& upstream_project_id);
LinkResult<std::vector<UpstreamProject>> list_upstream_projects(AppState& state, const std::string& project_id);

// Reaching a project's ledger through the state; an id that is not a project id in its UUID form
// never reaches a file path and answers "project not found: {id}".
template <class F>
auto with_project_ledger(AppState& state, const std::string& project_id, F&& f)
    -> std::invoke_result_t<F, sqlite::Connection&>;

}  // namespace calvorine_lib::commands

#include "store/paths.h"

namespace calvorine_lib::commands {
template <class F>
auto with_project_ledger(AppState& state, const std::string& project_id, F&& f)
    -> std::invoke_result_t<F, sqlite::Connection&> {
  using R = std::invoke_result_t<F, sqlite::Connection&>;
  if (!calvorine_core::store::paths::is_uuid_text(project_id)) {
    return R(std::unexpect, StoreError::project_not_found(project_id));
  }
  return state.with_ledger(project_id, std::forward<F>(f));
}
}  // namespace calvorine_lib::commands
