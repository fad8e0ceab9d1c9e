// Task checkouts: a worktree per repository inside a task's workspace on the task branch (cut from
// the base, reused, repaired or moved into place), free agents' branch checkouts, detached
// checkouts for reviews and actions, and which checkout has which branch. Blocking; any thread;
// calls for one workspace must not overlap (git's lock files guard the repository's records).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/runner.h"

namespace calvorine_machine::git {

// One checkout prepared for a task.
struct Worktree {
  std::filesystem::path path;
  std::string branch;  // as asked for
  std::filesystem::path repo;
};

// How `add_worktree` takes a checkout already at its place: git is asked whether it still knows it
// (and repairs its records when not), unless this process made it with `add_worktree` moments ago.
enum class PlacedCheckout { ask_git, just_made };

// The task's checkout of `repo` at `workspace`/`worktree_name(repo)` on `branch`, new from `base` or reused.
Result<Worktree> add_worktree(const std::string& repo, const std::filesystem::path& workspace, const std::string& branch,
                              const std::string& base, PlacedCheckout placed_checkout = PlacedCheckout::ask_git);
// A checkout at `checkout` of `start` (a local branch, fetched or tracked from origin when missing),
// on a new branch `new_branch` when given.
Result<void> add_branch_worktree(const std::string& repo, const std::filesystem::path& checkout, const std::string& start,
                                 const std::optional<std::string>& new_branch);
Result<void> add_detached_worktree(const std::string& repo, const std::filesystem::path& checkout,
                                   const std::string& revision);
// Makes `base` a local branch when only origin has it. Never fails; answers whether `base` names a
// commit afterwards, so the caller need not ask git again.
bool ensure_base_ref(const std::string& repo, const std::string& base);
// The folder of the checkout that has `branch` (with or without "refs/heads/") checked out.
std::optional<std::string> worktree_for_branch(const std::string& repo, const std::string& branch);
std::optional<std::string> branch_checkout(const std::string& repo, const std::string& branch);
// Every checkout's folder and its branch (none when detached); empty when git fails.
std::map<std::string, std::optional<std::string>> worktree_branches(const std::string& repo);
// The folders git writes outside a linked worktree when a commit is made in it: the worktree's own
// records under the repository's git folder, and the shared objects, refs and logs. Hooks and the
// repository's configuration are not among them. Empty for a main checkout or an unreadable one.
// Reads files only; runs no git.
std::vector<std::filesystem::path> commit_dirs(const std::filesystem::path& worktree);

// Nothing when `checkout` is the linked worktree git's records make it: a folder, not a link (nor
// in one), whose ".git" file names a records folder (of `repo`'s git folder, when given) that
// names it back. Otherwise the sentence that refuses to change or remove anything there: a
// checkout swapped for a link or a folder of another's would have that work discarded.
Result<void> own_worktree(const std::filesystem::path& checkout, const std::optional<std::string>& repo = std::nullopt);

}  // namespace calvorine_machine::git
