/*
 * Walks the repositories in order and reroots a branch where the base before and the base after
 * differ. Each finished move is kept with both bases, and that list serves as the undo log: the
 * first failure ends the walk, and the log is replayed with the bases swapped. Trouble met while
 * undoing is added to the first failure's text, so the caller gets one error.
 */
#include "project/move_onto_base.h"

#include <system_error>
#include <variant>

#include "git/names.h"
#include "git/rebase.h"
#include "git/worktree.h"

namespace calvorine_machine::project {

namespace fs = std::filesystem;
using calvorine_core::store::Result;
using calvorine_core::store::StoreError;

namespace {

bool has_checkout(const fs::path& dir) {
  // Does not follow links, and takes a `.git` file as well as a folder, since git gives a linked
  // worktree a file.
  std::error_code ec;
  (void)fs::symlink_status(dir / ".git", ec);
  return !ec;
}

struct Moved {
  std::string repo;
  fs::path worktree;
  std::string from;
  std::string to;
};

// Nothing when the move went through or there was nothing to move; else why not.
std::optional<std::string> refusal(const Result<git::RerootOutcome>& outcome) {
  if (!outcome) return outcome.error().display();
  if (const auto* f = std::get_if<git::RerootFailed>(&*outcome)) return f->message;
  if (const auto* r = std::get_if<git::RerootRefused>(&*outcome)) return r->message;
  return std::nullopt;
}

}  // namespace

Result<void> move_worktrees_onto_base(const std::vector<std::string>& repos, const fs::path& workspace,
                                      const std::optional<std::string>& new_own_base, const RepoBase& before,
                                      const RepoBase& after) {
  std::vector<Moved> moved;
  std::optional<std::string> failure;
  for (const auto& repo : repos) {
    const std::string name = git::worktree_name(repo);
    const fs::path wt = workspace / name;
    if (!has_checkout(wt)) continue;
    // Comes before both base lookups, so they run after the attempt; its result is dropped, so a
    // failure here does not end the walk.
    if (new_own_base) (void)git::ensure_base_ref(repo, *new_own_base);
    auto old_base = before(repo);
    if (!old_base) {
      failure = old_base.error().display();
      break;
    }
    auto new_base = after(repo);
    if (!new_base) {
      failure = new_base.error().display();
      break;
    }
    if (*old_base == *new_base) continue;
    auto outcome = git::reroot_branch(repo, wt.string(), *old_base, *new_base, {});
    if (!outcome) {
      failure = outcome.error().display();
      break;
    }
    if (std::holds_alternative<git::Moved>(*outcome)) {
      // Only real moves are logged; equal bases and Unchanged must stay out, or the undo would
      // reroot a branch this call never moved.
      moved.push_back({repo, wt, *old_base, *new_base});
      continue;
    }
    if (std::holds_alternative<git::Unchanged>(*outcome)) continue;
    // The dereference needs `refusal` to have words for every alternative other than Moved and
    // Unchanged; a new one needs a case there.
    failure = name + ": " + *refusal(outcome);
    break;
  }
  if (!failure) return {};
  std::string text = *failure;
  // If A went from main to dev and B then failed, A is rerooted from dev to main. One failed undo
  // does not stop the others.
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    const auto back = git::reroot_branch(it->repo, it->worktree.string(), it->to, it->from, {});
    if (auto why = refusal(back)) {
      text += "; and " + it->worktree.string() + " was left on " + it->to + " rather than " + it->from + ": " + *why;
    }
  }
  return std::unexpected(StoreError::other(std::move(text)));
}

}  // namespace calvorine_machine::project
