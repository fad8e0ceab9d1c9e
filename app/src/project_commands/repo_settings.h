// The per-repository settings a person keeps on this machine (read-only, push guard, base branch,
// the read-only sandbox switch), this machine's replica standing, and a project's file listing.
// Any thread; registry and ledger work through the application state's one lock, git outside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "json/codec.h"
#include "project/project.h"

namespace calvorine_lib::commands {

// Answered for an unbound (project, path) pair as for a repository with nothing set.
CmdResult<bool> get_repo_read_only(AppState& state, const std::string& project_id, const std::string& repo_path);
// Stores the flag, brings an existing git backstop of the checkout in line with it at once, and
// answers the live sessions of the project that must restart before the change holds for them.
CmdResult<std::vector<std::string>> set_repo_read_only(AppState& state, const std::string& project_id,
                                                       const std::string& repo_path, bool on);
CmdResult<bool> get_repo_push_guard(AppState& state, const std::string& project_id, const std::string& repo_path);
// Only the flag: the next agent run's configuration writes the backstop.
CmdResult<void> set_repo_push_guard(AppState& state, const std::string& project_id, const std::string& repo_path,
                                    bool on);
CmdResult<std::optional<std::string>> get_repo_base_branch(AppState& state, const std::string& project_id,
                                                           const std::string& repo_path);
// Trimmed; a blank name clears it.
CmdResult<void> set_repo_base_branch(AppState& state, const std::string& project_id, const std::string& repo_path,
                                     const std::string& base_branch);
CmdResult<std::vector<calvorine_machine::project::EnvVar>> get_repo_env(AppState& state, const std::string& project_id,
                                                                       const std::string& repo_path);
// Tidied and checked first; a refusal stores nothing.
CmdResult<void> set_repo_env(AppState& state, const std::string& project_id, const std::string& repo_path,
                             std::vector<calvorine_machine::project::EnvVar> env);
CmdResult<calvorine_machine::project::RepoProvisioning> get_repo_provisioning(AppState& state,
                                                                             const std::string& project_id,
                                                                             const std::string& repo_path);
// Tidied and checked first; a refusal stores nothing. The command texts are the person's own, typed
// here, so each is allowed to run on this machine as it is stored.
CmdResult<void> set_repo_provisioning(AppState& state, const std::string& project_id, const std::string& repo_path,
                                      calvorine_machine::project::RepoProvisioning provisioning);
// `section` followed by the start prompt's list of the project's read-only repositories, each named
// by the task's worktree of it when that exists; either part alone when the other is absent. Never
// fails: a registry that cannot be read lists none.
std::optional<std::string> with_read_only_section(std::optional<std::string> section, AppState& state,
                                                  const std::string& project_id,
                                                  const calvorine_machine::project::Project& project,
                                                  const std::string& task_id);
CmdResult<bool> get_read_only_sandbox(AppState& state);
CmdResult<void> set_read_only_sandbox(AppState& state, bool enabled);
CmdResult<bool> get_primary_replica(AppState& state);
CmdResult<void> set_primary_replica(AppState& state, bool primary);
// This machine's replica id in the project, made on first use.
CmdResult<std::string> local_replica_id(AppState& state, const std::string& project_id);

// One tracked file or folder of a project's repositories, for the pickers.
struct RepoPath {
  std::string repo;  // the repository's folder name
  std::string path;  // relative to its top folder, "/"-separated
  bool is_dir = false;
  bool operator==(const RepoPath&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoPath)

// At most this many entries over all the project's repositories.
inline constexpr std::size_t kRepoPathCap = 20'000;
// Every repository in position order: each file git tracks, each folder above it listed once before it.
CmdResult<std::vector<RepoPath>> list_repo_paths(AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::commands
