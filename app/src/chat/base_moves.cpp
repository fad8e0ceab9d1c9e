/*
 * Moves existing task checkouts from the base branch they stand on to the one a change set gives
 * them, and can take those moves back. move_bases goes through the changes in order, resolves the
 * old and new base for each repository and records each successful move. If a later step refuses,
 * that record is replayed backwards by undo_base_moves; the caller uses the same record when its
 * own commit fails. Both directions go through one helper that turns the different ways a git move
 * can fail into one optional text.
 */
#include "chat/base_moves.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <variant>

#include "tasks/branches.h"
#include "git/names.h"
#include "git/rebase.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace calvorine_lib::chat {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
using calvorine_core::domain::Task;
using calvorine_core::store::StoreError;

namespace {

// The failure text of a move of one checkout; none when it moved or had nothing to move.
std::optional<std::string> reroot(const std::string& repo, const std::string& checkout, const std::string& from,
                                  const std::string& to) {
  // Git can fail here in three forms: the call itself gives an error, or it succeeds and reports a
  // failed or a refused move. Any other outcome counts as success.
  auto moved = git::reroot_branch(repo, checkout, from, to, {});
  if (!moved) return moved.error().display();
  if (const auto* failed = std::get_if<git::RerootFailed>(&*moved)) return failed->message;
  if (const auto* refused = std::get_if<git::RerootRefused>(&*moved)) return refused->message;
  return std::nullopt;
}

// Either sign is enough: a session live in this process, or one the task's record still marks as
// running.
bool session_running(commands::AppState& state, const Task& task) {
  return state.task_sessions().is_running(task.id) || (task.session && task.session->running);
}

}  // namespace

std::expected<std::vector<BaseMove>, StoreError> move_bases(commands::AppState& state, const std::string& project_id,
                                                            const std::vector<BaseChange>& changes) {
  std::vector<BaseMove> done;
  if (changes.empty()) return done;
  auto project = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_project(reg, project_id); });
  if (!project) return std::unexpected(std::move(project).error());
  // Holds `done` by reference, so it undoes whatever has been moved up to the moment it is called.
  // Once the loop below has begun, errors must leave through it, or checkouts stay on bases the
  // ledger does not know.
  auto refuse = [&](std::string text) -> std::expected<std::vector<BaseMove>, StoreError> {
    undo_base_moves(done);
    return std::unexpected(StoreError::other(std::move(text)));
  };
  // A task changed twice in one set moves on from where its first change left it.
  std::map<std::string, Task> latest;
  // For a task staged from main to dev and then from dev to release, the first pass moves main to
  // dev and keeps the changed copy in `latest`; the second starts from that copy and moves dev to
  // release.
  for (const BaseChange& change : changes) {
    Task before;
    if (auto it = latest.find(change.task_id); it != latest.end()) {
      before = it->second;
    } else if (change.task) {
      before = *change.task;
    } else {
      continue;  // created by the set: no checkout can exist yet
    }
    Task after = before;
    after.base_branch = change.base;
    if (commands::has_any_worktree(change.task_id)) {
      const std::string name = project->key + "-" + std::to_string(before.number);
      if (session_running(state, before)) {
        return refuse("These changes can't be applied yet: " + name +
                      "'s agent session is running, so its branch can't be moved onto a new base. Stop or pause it, "
                      "then approve them again.");
      }
      auto workspace = commands::workspace_dir(change.task_id);
      if (!workspace) return refuse(workspace.error().display());
      for (const std::string& repo : project->repo_paths) {
        const fs::path checkout = *workspace / git::worktree_name(repo);
        std::error_code ec;
        // In a linked worktree `.git` is a file and in a plain clone a directory; testing for
        // existence accepts both.
        if (!fs::exists(checkout / ".git", ec)) continue;
        auto from = commands::resolve_base_branch(before, repo, state, project_id);
        if (!from) return refuse(from.error().display());
        auto to = commands::resolve_base_branch(after, repo, state, project_id);
        if (!to) return refuse(to.error().display());
        // Two different settings can resolve to the same branch, for instance no base at all and
        // the default spelled out; then there is nothing to move or to undo.
        if (*from == *to) continue;
        if (auto failed = reroot(repo, checkout.string(), *from, *to)) {
          return refuse("These changes can't be applied: " + name +
                        "'s branch could not be moved onto its new base — " + *failed);
        }
        // Recorded only after the move succeeded, so the undo does not touch a checkout that was
        // still to come.
        done.push_back(BaseMove{change.task_id, repo, checkout.string(), *from, *to});
      }
    }
    latest.insert_or_assign(change.task_id, std::move(after));
  }
  return done;
}

// The order matters when one checkout moved twice: main to dev to release must go back release to
// dev first, then dev to main. A failure is reported and the remaining moves are still tried.
void undo_base_moves(const std::vector<BaseMove>& moves) {
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    if (auto failed = reroot(it->repo, it->checkout, it->to, it->from)) {
      std::cerr << "could not move task " << it->task_id << "'s branch back onto its old base: " << *failed << "\n";
    }
  }
}

}  // namespace calvorine_lib::chat
