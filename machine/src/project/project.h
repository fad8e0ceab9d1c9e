// A project and its repositories' run settings as agent work sees them: the project record, a
// repository's environment variables, declared checks and worktree provisioning. Plain values; any thread.
//
// The room `machine/src/project` as a whole owns the project records (`Project`, repositories,
// provisioning), the registry reads of them that the session host and the tool server's records
// share (`ProjectReads`: a project's record, a task's base), a task's branch name and its pin, its
// workspace folder, and moving its worktrees onto a new base in every repository or none
// (`project/move_onto_base.h`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/codec.h"

namespace calvorine_machine::project {

// A project (JSON: id, name, key, repoPaths, archived, isCloud, branchTemplate).
struct Project {
  std::string id;
  std::string name;
  std::string key;
  std::vector<std::string> repo_paths;  // by ascending position
  bool archived = false;
  bool is_cloud = false;
  std::optional<std::string> branch_template;  // left out of the JSON when absent
  bool operator==(const Project&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Project)

// One environment variable of a repository: {"name":…,"value":…}, both required.
struct EnvVar {
  std::string name;
  std::string value;
  bool operator==(const EnvVar&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(EnvVar)

// The variables as (name, value) pairs, in their order, for a command's environment.
std::vector<std::pair<std::string, std::string>> repo_env_pairs(const std::vector<EnvVar>& env);

// One declared check of a repository.
struct RepoCheck {
  std::string name;
  std::string command;
  std::optional<std::uint64_t> timeout_secs;  // left out of the JSON when absent
  bool operator==(const RepoCheck&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoCheck)

// How worktrees of a repository are provisioned. Every field is optional when read.
struct RepoProvisioning {
  std::optional<std::string> setup_command;    // left out when absent
  std::optional<std::string> cleanup_command;  // left out when absent
  std::vector<std::string> link_paths;
  std::vector<std::string> copy_paths;
  std::vector<RepoCheck> checks;
  // No command with anything but white space, no paths and no checks.
  bool is_empty() const;
  bool operator==(const RepoProvisioning&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoProvisioning)

}  // namespace calvorine_machine::project
