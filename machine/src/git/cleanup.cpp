/*
 * Removes or reports what a task left in its repositories. cleanup_workspace_reporting runs
 * cleanup_repo on each repository first and deletes the folder afterwards, unless a checkout still
 * in it is foreign; cleanup_workspace passes on only the warnings. repo_leftovers looks at the
 * same checkout and branch without removing them, and remove_scratch_worktree clears a single
 * checkout without asking foreign.
 */
#include "git/cleanup.h"

#include <optional>
#include <system_error>

#include "git/names.h"
#include "git/runner.h"
#include "git/status.h"
#include "git/worktree.h"
#include "json/record.h"

namespace calvorine_core::json {
using calvorine_machine::git::RepoCleanup;
using calvorine_machine::git::RepoLeftovers;
// The quoted names are the JSON's, in camelCase where the members use underscores; changing one
// changes the format, renaming a member does not.
template <>
constexpr auto record<RepoLeftovers> = record_def(
    "RepoLeftovers", field("repo", &RepoLeftovers::repo), field("worktree", &RepoLeftovers::worktree),
    field("dirtyFiles", &RepoLeftovers::dirty_files), field("branch", &RepoLeftovers::branch),
    field("base", &RepoLeftovers::base), field("unmergedCommits", &RepoLeftovers::unmerged_commits));
template <>
constexpr auto record<RepoCleanup> =
    record_def("RepoCleanup", field("repo", &RepoCleanup::repo), field("removedWorktree", &RepoCleanup::removed_worktree),
               field("deletedBranch", &RepoCleanup::deleted_branch), field("warnings", &RepoCleanup::warnings));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(RepoCleanup)
CALVORINE_JSON_RECORD_IMPL(RepoLeftovers)

namespace fs = std::filesystem;

std::optional<std::string> foreign(const std::string& repo, const fs::path& checkout) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts. The
  // parent is tested too, because a linked workspace would put the checkout somewhere else.
  const bool linked = fs::is_symlink(fs::symlink_status(checkout, ec)) ||
                      fs::is_symlink(fs::symlink_status(checkout.parent_path(), ec));
  const bool claims = fs::exists(fs::symlink_status(checkout / ".git", ec));
  if (!linked && !claims) return std::nullopt;
  // Reached by links and by folders with a ".git"; own_worktree's error becomes the refusal text.
  auto own = own_worktree(checkout, repo);
  if (own) return std::nullopt;
  return own.error().display();
}

RepoCleanup cleanup_repo(const std::string& repo, const fs::path& workspace, const std::string& branch,
                         bool delete_branch) {
  RepoCleanup out;
  out.repo = worktree_name(repo);
  // Absolute, so a relative workspace can never reach git looking like an option.
  const fs::path checkout = fs::absolute(workspace / out.repo);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(checkout, ec))) {
    if (auto refusal = foreign(repo, checkout)) {
      out.warnings.push_back(out.repo + ": " + *refusal);
      return out;
    }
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
  // Has to follow the worktree's removal, since git refuses to delete a branch that a worktree has
  // checked out. -D deletes it whether merged or not, so the caller's `delete_branch` is the only
  // say in the matter.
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
    // Copied before the move below empties `one`; each repository's entry keeps its own warnings
    // as well.
    out.warnings.insert(out.warnings.end(), one.warnings.begin(), one.warnings.end());
    out.repos.push_back(std::move(one));
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(workspace, ec))) return out;
  // A checkout that is not the task's own is left, with the folder around it.
  for (const auto& repo : repos) {
    const fs::path checkout = fs::absolute(workspace / worktree_name(repo));
    // Asked again because cleanup_repo leaves a foreign checkout in place and remove_all would
    // take it along. No warning is added here: cleanup_repo has already given one.
    if (fs::exists(fs::symlink_status(checkout, ec)) && foreign(repo, checkout)) return out;
  }
  // Also takes a checkout of the task's own that git failed to remove.
  fs::remove_all(workspace, ec);
  if (ec) out.warnings.push_back("workspace dir remove failed: " + ec.message());
  return out;
}

std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repos, const fs::path& workspace,
                                           const std::string& branch, bool delete_branch) {
  return cleanup_workspace_reporting(repos, workspace, branch, delete_branch).warnings;
}

RepoLeftovers repo_leftovers(const std::string& repo, const fs::path& workspace, const std::string& branch,
                             const std::string& base) {
  RepoLeftovers out;
  out.repo = worktree_name(repo);
  out.base = base;
  const fs::path checkout = workspace / out.repo;
  std::error_code ec;
  if (fs::exists(checkout, ec)) {
    out.worktree = true;
    out.dirty_files = uncommitted_files(lossy_utf8(checkout.string()));
  }
  if (!resolve_rev(repo, branch)) return out;
  out.branch = true;
  // Set before counting, so that each return below without a readable count reports 1 and not 0,
  // and the branch does not pass for merged.
  out.unmerged_commits = 1;
  // The range begins with the base, so a base that looks like an option would make the whole
  // argument one.
  if (option_like(base)) return out;
  // Counts the commits reachable from the branch but not from the base; a fully merged branch
  // gives 0.
  auto counted = git_indexed(repo, {"rev-list", "--count", base + ".." + branch});
  if (!counted) return out;
  std::string_view digits = *counted;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Nineteen digits at most fit 64 unsigned bits (9999999999999999999 is below
  // 18446744073709551615), so stoull cannot throw; twenty might not fit.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 19) return out;
  out.unmerged_commits = std::stoull(std::string(digits));
  return out;
}

calvorine_core::store::Result<void> remove_scratch_worktree(const std::string& repo, const fs::path& checkout) {
  std::error_code ec;
  if (fs::exists(checkout, ec)) {
    (void)git_indexed(repo, {"worktree", "remove", "--force", lossy_utf8(fs::absolute(checkout).string())});
    fs::remove_all(checkout, ec);
  }
  // Comes last because prune drops only records whose folder is gone.
  auto pruned = git_indexed(repo, {"worktree", "prune"});
  if (!pruned) return std::unexpected(pruned.error());
  return {};
}

}  // namespace calvorine_machine::git
