// Removing a task's workspace: each repository's checkout through git (so the repository forgets
// it), git's worktree records pruned, the task branch deleted when asked, then the folder itself.
// Never refuses: every failed step is a warning and the remaining steps still run. Blocking; any
// thread, but calls for one workspace must not overlap.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "json/codec.h"

namespace calvorine_machine::agent::git {

// What cleaning one repository's checkout of a task did.
struct RepoCleanup {
  std::string repo;  // the checkout's folder name in the workspace
  bool removed_worktree = false;
  bool deleted_branch = false;
  std::vector<std::string> warnings;
  bool operator==(const RepoCleanup&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoCleanup)

struct WorkspaceCleanup {
  std::vector<RepoCleanup> repos;     // one per repository, in the order given
  std::vector<std::string> warnings;  // every repository's warnings, then the folder's
};

RepoCleanup cleanup_repo(const std::string& repo, const std::filesystem::path& workspace, const std::string& branch,
                         bool delete_branch);
WorkspaceCleanup cleanup_workspace_reporting(const std::vector<std::string>& repos,
                                             const std::filesystem::path& workspace, const std::string& branch,
                                             bool delete_branch);
// The reporting form's warnings alone.
std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repos,
                                           const std::filesystem::path& workspace, const std::string& branch,
                                           bool delete_branch);

}  // namespace calvorine_machine::agent::git
