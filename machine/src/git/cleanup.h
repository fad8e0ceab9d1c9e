// Removing a task's workspace: each repository's checkout through git (so the repository forgets
// it), git's worktree records pruned, the task branch deleted when asked, then the folder itself.
// Never refuses: every failed step is a warning and the remaining steps still run, but a checkout
// that is a link, or whose ".git" names another checkout's records, is a warning and left, with its
// branch and the folder around it. Blocking; any thread, but calls for one workspace must not
// overlap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"

#include "json/codec.h"

namespace calvorine_machine::git {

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

// Why the checkout in a task's place is not to be removed: a link (or in one), or a checkout whose
// ".git" names some other worktree's records; none for the task's own, or for a plain folder git
// never made (the program's own leftover, which goes).
std::optional<std::string> foreign(const std::string& repo, const std::filesystem::path& checkout);

RepoCleanup cleanup_repo(const std::string& repo, const std::filesystem::path& workspace, const std::string& branch,
                         bool delete_branch);
WorkspaceCleanup cleanup_workspace_reporting(const std::vector<std::string>& repos,
                                             const std::filesystem::path& workspace, const std::string& branch,
                                             bool delete_branch);
// What a task left in one repository.
struct RepoLeftovers {
  std::string repo;  // the checkout's folder name
  bool worktree = false;
  std::vector<std::string> dirty_files;
  bool branch = false;
  std::string base;
  std::uint64_t unmerged_commits = 0;  // 1 when the branch resolves but the count cannot be read
  bool operator==(const RepoLeftovers&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoLeftovers)

RepoLeftovers repo_leftovers(const std::string& repo, const std::filesystem::path& workspace, const std::string& branch,
                             const std::string& base);
// Forced removal and the folder (outcomes ignored), then a prune, whose failure alone is answered.
calvorine_core::store::Result<void> remove_scratch_worktree(const std::string& repo, const std::filesystem::path& checkout);

// The reporting form's warnings alone.
std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repos,
                                           const std::filesystem::path& workspace, const std::string& branch,
                                           bool delete_branch);

}  // namespace calvorine_machine::git
