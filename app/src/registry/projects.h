// The registry's projects and their repositories: keys, names, archiving, per-repository settings,
// the cloud link and the shared scope key that keys a project's shared rows. Free functions over the
// caller's registry connection; they hold no state, so any thread that owns the connection may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "project/project.h"
#include "registry/registry.h"

namespace calvorine_lib::store::registry {

// The project records agent work shares with the registry.
using calvorine_machine::project::EnvVar;
using calvorine_machine::project::Project;
using calvorine_machine::project::RepoCheck;
using calvorine_machine::project::RepoProvisioning;

// The environment of a whole project across its repositories.
struct ProjectEnv {
  std::vector<std::pair<std::string, std::string>> vars;  // each name once, in first-seen order
  std::vector<std::string> conflicts;                       // names declared with different values
  bool operator==(const ProjectEnv&) const = default;
};

Result<Project> get_project(sqlite::Connection& db, const std::string& project_id);
// Every project, archived ones included, by name ignoring ASCII case.
Result<std::vector<Project>> list_projects(sqlite::Connection& db);
Result<bool> project_exists(sqlite::Connection& db, const std::string& project_id);

// 2 to 10 ASCII letters after trimming, returned in upper case; else "invalid project key: {key as given}".
Result<std::string> normalize_key(const std::string& key);
Result<std::optional<std::string>> project_id_with_key(sqlite::Connection& db, const std::string& key);

// All or nothing: a failure part-way leaves no row behind.
Result<Project> create_project(sqlite::Connection& db, const std::string& name, const std::string& key,
                               const std::vector<std::string>& repo_paths, std::int64_t created_at);
// Takes back a creation whose later steps failed: the project's row and its repository rows.
Result<void> forget_new_project(sqlite::Connection& db, const std::string& project_id);
Result<Project> rename_project(sqlite::Connection& db, const std::string& project_id, const std::string& name);
Result<Project> set_project_key(sqlite::Connection& db, const std::string& project_id, const std::string& key);
Result<void> archive_project(sqlite::Connection& db, const std::string& project_id);
Result<void> unarchive_project(sqlite::Connection& db, const std::string& project_id);

Result<std::vector<std::string>> repo_paths_for(sqlite::Connection& db, const std::string& project_id);
Result<Project> add_project_repos(sqlite::Connection& db, const std::string& project_id,
                                  const std::vector<std::string>& paths);
Result<Project> remove_project_repo(sqlite::Connection& db, const std::string& project_id, const std::string& path);

// Unreadable or missing settings read as empty; nothing is reported.
Result<std::vector<EnvVar>> get_repo_env(sqlite::Connection& db, const std::string& project_id,
                                         const std::string& path);
Result<void> set_repo_env(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                          const std::vector<EnvVar>& env);
using calvorine_machine::project::repo_env_pairs;
Result<ProjectEnv> project_env(sqlite::Connection& db, const std::string& project_id);
Result<RepoProvisioning> get_repo_provisioning(sqlite::Connection& db, const std::string& project_id,
                                               const std::string& path);
Result<void> set_repo_provisioning(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                                   const RepoProvisioning& provisioning);

Result<std::vector<std::string>> read_only_repos(sqlite::Connection& db, const std::string& project_id);
Result<std::vector<std::string>> push_guarded_repos(sqlite::Connection& db, const std::string& project_id);
Result<bool> get_repo_read_only(sqlite::Connection& db, const std::string& project_id, const std::string& path);
Result<bool> get_repo_push_guard(sqlite::Connection& db, const std::string& project_id, const std::string& path);
Result<std::optional<std::string>> get_repo_base_branch(sqlite::Connection& db, const std::string& project_id,
                                                        const std::string& path);
// The setters change the row of exactly this (project, path) pair; an unbound pair changes nothing.
Result<void> set_repo_read_only(sqlite::Connection& db, const std::string& project_id, const std::string& path, bool on);
Result<void> set_repo_push_guard(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                                 bool on);
// None clears the configured base.
Result<void> set_repo_base_branch(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                                  const std::optional<std::string>& branch);

// (cloud project id, cloud server URL) while both are set and not empty.
Result<std::optional<std::pair<std::string, std::string>>> get_cloud_binding(sqlite::Connection& db,
                                                                             const std::string& project_id);
// The cloud project id while linked, else the id itself (also for an id no project has).
Result<std::string> shared_scope_key(sqlite::Connection& db, const std::string& project_id);
Result<std::optional<Project>> project_by_scope_key(sqlite::Connection& db, const std::string& scope_key);
// Moves every shared row from the old key to the new one; repeatable after a partial run.
Result<void> adopt_shared_scope(sqlite::Connection& db, const std::string& old_key, const std::string& new_key);

}  // namespace calvorine_lib::store::registry
