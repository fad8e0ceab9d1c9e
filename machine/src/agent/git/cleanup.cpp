/*
 * Removes each repo's worktree under a workspace, its branch if asked, and then the workspace
 * folder. Failures are collected as warnings and the work goes on, so one failing repo does not
 * hold up the others. The order matters: git refuses to delete a branch that a worktree has
 * checked out, so the worktree is removed and stale records pruned first.
 */
#include "agent/git/cleanup.h"

#include <system_error>

#include "agent/git/names.h"
#include "agent/git/runner.h"
#include "json/record.h"

namespace calvorine_core::json {
using calvorine_machine::agent::git::RepoCleanup;
template <>
constexpr auto record<RepoCleanup> =
    record_def("RepoCleanup", field("repo", &RepoCleanup::repo), field("removedWorktree", &RepoCleanup::removed_worktree),
               field("deletedBranch", &RepoCleanup::deleted_branch), field("warnings", &RepoCleanup::warnings));
}  // namespace calvorine_core::json

namespace calvorine_machine::agent::git {

CALVORINE_JSON_RECORD_IMPL(RepoCleanup)

namespace fs = std::filesystem;

RepoCleanup cleanup_repo(const std::string& repo, const fs::path& workspace, const std::string& branch,
                         bool delete_branch) {
  RepoCleanup out;
  out.repo = worktree_name(repo);
  // Absolute, so a relative workspace can never reach git looking like an option.
  const fs::path checkout = fs::absolute(workspace / out.repo);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present. A checkout
  // already gone is no failure: the prune below clears git's record of it.
  if (fs::exists(fs::symlink_status(checkout, ec))) {
    auto removed = git_indexed(repo, {"worktree", "remove", "--force", checkout.string()});
    if (removed) {
      out.removed_worktree = true;
    } else {
      out.warnings.push_back(out.repo + ": worktree remove failed: " + removed.error().display());
    }
  }
  (void)git_indexed(repo, {"worktree", "prune"});
  if (!delete_branch) return out;
  // A branch that resolves to nothing (or only looks like an option) is neither deleted nor reported.
  if (!resolve_rev(repo, branch)) return out;
  // -D deletes the branch even when it is not merged, so commits held only by it lose their name.
  auto deleted = git_indexed(repo, {"branch", "-D", branch});
  if (deleted) {
    out.deleted_branch = true;
  } else {
    out.warnings.push_back(out.repo + ": branch delete failed: " + deleted.error().display());
  }
  return out;
}

WorkspaceCleanup cleanup_workspace_reporting(const std::vector<std::string>& repos, const fs::path& workspace,
                                             const std::string& branch, bool delete_branch) {
  WorkspaceCleanup out;
  for (const auto& repo : repos) {
    RepoCleanup one = cleanup_repo(repo, workspace, branch, delete_branch);
    out.warnings.insert(out.warnings.end(), one.warnings.begin(), one.warnings.end());
    out.repos.push_back(std::move(one));
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(workspace, ec))) return out;
  // Runs even when a worktree removal failed, and clears what git left behind. If the workspace is
  // itself a symbolic link, the link goes and its target stays.
  fs::remove_all(workspace, ec);
  if (ec) out.warnings.push_back("workspace dir remove failed: " + ec.message());
  return out;
}

std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repos, const fs::path& workspace,
                                           const std::string& branch, bool delete_branch) {
  return cleanup_workspace_reporting(repos, workspace, branch, delete_branch).warnings;
}

}  // namespace calvorine_machine::agent::git
