/*
 * Prepares the branch a task inherits from its parent, so the task can be cut from it before the
 * parent itself has been started. The entry point opens the project's ledger and its own registry
 * connection, then works up the chain of parents: it decides whether the parent's branch applies,
 * settles the parent's own base first, and adds the parent's missing checkouts. Each checkout
 * starts from the base resolved for that repository. The result is the parent's branch name, or
 * none when the task has a base of its own or no parent branch applies.
 */
#include "commands/inherited_base.h"

#include <filesystem>
#include <iostream>

#include "agent/git/names.h"
#include "agent/git/runner.h"
#include "circuit/initiative_ledger.h"
#include "commands/branch.h"
#include "commands/branches.h"
#include "commands/projects.h"
#include "commands/texts_links.h"
#include "commands/texts_steps.h"
#include "domain/payloads/task_fields.h"
#include "domain/project_config.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "store/registry.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace {

namespace fs = std::filesystem;
namespace events = calvorine_core::store::events;
namespace git = calvorine_machine::agent::git;
namespace domain = calvorine_core::domain;
using store::registry::Project;

// Depth starts at 0 for the task itself, so calls at depths 0 to 9 do work and one at depth 10
// returns none. This also ends the recursion if the parent links form a loop.
constexpr int kDeepestParent = 9;

// A name git would read as an option never reaches it.
bool plain(const std::string& name) { return !name.empty() && name.front() != '-'; }

// True for whatever git can resolve, not just branches; callers that need a branch pass the full
// "refs/heads/" form.
bool exists_in(const std::string& repo, const std::string& name) {
  return plain(name) && git::rev_parse(repo, name).has_value();
}

// Prefers the branch the remote calls its default, then the one checked out here, then "main". The
// remote's short name carries the remote in front: "origin/develop" loses its first 7 characters
// and becomes "develop". A detached HEAD has no symbolic name, so it falls through to "main",
// which is not checked for existence here.
std::string default_branch(const std::string& repo) {
  if (auto head = git::git_indexed(repo, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"});
      head && !head->empty()) {
    return head->starts_with("origin/") ? head->substr(7) : *head;
  }
  if (auto head = git::git_indexed(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"}); head && !head->empty()) {
    return *head;
  }
  return "main";
}

bool ended(const Task& task) {
  return task.state == domain::TaskState::Done || task.state == domain::TaskState::Canceled;
}

// Looks for the .git entry rather than the folder, so an empty or leftover folder does not count
// as a checkout. In a linked worktree .git is a file, which exists() accepts as well; a failed
// lookup counts as no checkout.
bool has_checkout(const fs::path& worktree) {
  std::error_code ec;
  return fs::exists(worktree / ".git", ec);
}

// Where a task's branch is cut from: its parent's branch, an initiative's branch, or neither.
struct FromParent {
  Task parent;
  std::string branch;
};
struct FromInitiative {
  std::string initiative;
};
// At most one of the two is set; both empty means the task takes the repository's base.
struct DerivedBase {
  std::optional<FromParent> parent;
  std::optional<FromInitiative> initiative;
};

// Chooses between the parent's branch and the initiative's. An initiative that is reached,
// abandoned or landing as it goes is dropped first and then no longer competes with the parent.
// With a usable initiative, the parent wins only if it belongs to the same one: a task in "Auth"
// under an open parent also in "Auth" takes the parent's branch if the parent hands its branch on,
// while under a parent with no initiative it takes the initiative's.
CmdResult<DerivedBase> derived_base(sqlite::Connection& ledger, const Project& project, const Task& task) {
  std::optional<domain::Initiative> initiative;
  if (task.initiative && !calvorine_core::util::trim(*task.initiative).empty()) {
    auto found = CV_TRY(circuit::initiatives::get_initiative(ledger, *task.initiative));
    const bool usable = found && found->state != domain::InitiativeState::Reached &&
                        found->state != domain::InitiativeState::Abandoned && !found->land_as_it_goes;
    if (usable) initiative = std::move(found);
  }
  std::optional<Task> parent;
  if (task.parent_id) {
    // An unreadable parent counts as none.
    if (auto read = events::get_task(ledger, *task.parent_id)) parent = std::move(*read);
  }
  DerivedBase out;
  if (parent) {
    // A missing name gives an empty key, and the test below refuses empty keys, so two tasks
    // without an initiative do not count as sharing one.
    const auto key = [](const std::optional<std::string>& name) {
      return name ? domain::initiative_key(*name) : std::string();
    };
    const bool same_initiative = !key(task.initiative).empty() && key(task.initiative) == key(parent->initiative);
    const bool parent_decides = !initiative || same_initiative;
    // A parent that is done or canceled no longer passes its branch on, and neither does one whose
    // setting is not ParentBranch; the initiative, if usable, is then next in line.
    if (parent_decides && !ended(*parent) && parent->subtask_base == domain::SubtaskBase::ParentBranch) {
      // The name must be computed before the parent is moved into the result on the next line.
      std::string branch = task_branch_name(project, *parent);
      out.parent = FromParent{std::move(*parent), std::move(branch)};
      return out;
    }
  }
  if (initiative) out.initiative = FromInitiative{initiative->name};
  return out;
}

// The id becomes a folder name, so one that is not a single path segment is refused before it is
// joined; otherwise it could point outside the workspaces folder.
CmdResult<fs::path> workspace_of(const std::string& task_id) {
  if (!is_path_segment(task_id)) return std::unexpected(StoreError::task_not_found(task_id));
  const std::string dir = CV_TRY(core_data_dir());
  return fs::path(dir) / "workspaces" / task_id;
}

// The task's checkout of `repo` on `branch`: the branch itself when it exists already, else a new
// branch from `base`; then its submodules.
CmdResult<void> add_worktree(const std::string& repo, const fs::path& worktree, const std::string& branch,
                             const std::string& base) {
  // A repository without commits has nothing to cut a branch from, so it gets a message of its own
  // instead of git's error.
  if (!git::rev_parse(repo, "HEAD")) return std::unexpected(StoreError::other(texts::repo_without_commits(repo)));
  if (!plain(base)) return std::unexpected(StoreError::other(texts::not_a_branch_name(base)));
  if (exists_in(repo, "refs/heads/" + branch)) {
    // The "--" ends git's options, so the path after it is read as a path. The base plays no part
    // here, since an existing branch keeps its own commits.
    CV_TRY(git::git_indexed(repo, {"worktree", "add", "--quiet", "--", worktree.string(), branch}));
  } else {
    CV_TRY(git::git_indexed(repo, {"worktree", "add", "--quiet", "-b", branch, "--", worktree.string(), base}));
  }
  std::error_code ec;
  // Git does not fill submodules when it adds a worktree, so they are fetched here, nested ones
  // included.
  if (fs::exists(worktree / ".gitmodules", ec)) {
    CV_TRY(git::git_indexed(worktree.string(), {"submodule", "update", "--init", "--recursive", "--quiet"}));
  }
  return {};
}

CmdResult<void> append_system(sqlite::Connection& ledger, const std::string& task_id,
                              const domain::EventPayload& payload) {
  CV_TRY(events::append_event(ledger, task_id, domain::Actor::system(), payload, now_millis()));
  return {};
}

}  // namespace

// Tries the task's own base, then the project's setting for this repository, then the default
// branch. A name that does not resolve in this repository is reported on stderr and passed over,
// because one task spans several repositories and its base may exist in only some of them.
CmdResult<std::string> resolve_base_branch_in(sqlite::Connection& registry, const Task& task,
                                              const std::string& repo_path, const std::string& project_id) {
  if (task.base_branch) {
    if (exists_in(repo_path, *task.base_branch)) return *task.base_branch;
    std::cerr << "base branch: task " << task.id << " names `" << *task.base_branch << "`, which does not exist in "
              << repo_path << " \u2014 falling back\n";
  }
  const auto configured = CV_TRY(store::registry::get_repo_base_branch(registry, project_id, repo_path));
  if (configured) {
    if (exists_in(repo_path, *configured)) return *configured;
    std::cerr << "base branch: project setting names `" << *configured << "`, which does not exist in " << repo_path
              << " \u2014 falling back\n";
  }
  return default_branch(repo_path);
}

CmdResult<std::optional<std::string>> materialize_inherited_base_in(sqlite::Connection& ledger,
                                                                    sqlite::Connection& registry,
                                                                    const Project& project,
                                                                    const std::string& project_id, const Task& task,
                                                                    const GitProgress& progress, int depth) {
  using Out = std::optional<std::string>;
  // A task that names its base inherits nothing, so no parent is read for it.
  if (depth > kDeepestParent || task.base_branch) return Out{};
  DerivedBase derived = CV_TRY(derived_base(ledger, project, task));
  if (derived.initiative) {
    // Making an initiative's branch also moves its members onto it, which this machine cannot do yet;
    // cutting the task from the repository's base instead would put its work on the wrong branch.
    return std::unexpected(StoreError::other(texts::initiative_branch_unavailable(derived.initiative->initiative)));
  }
  if (!derived.parent) return Out{};
  Task parent = std::move(derived.parent->parent);
  const std::string branch = std::move(derived.parent->branch);
  CV_TRY_VOID(check_branch_name(branch));

  // A parent with neither a base nor a checkout has not been cut yet, so its own inheritance is
  // settled first. For a chain A, B, C asked about C, this makes A's branch, records it as B's
  // base, and then makes B's branch from it. Once the parent has a checkout its starting point is
  // fixed and this step is skipped.
  if (!parent.base_branch && !has_any_worktree(parent.id)) {
    const Out grand = CV_TRY(materialize_inherited_base_in(ledger, registry, project, project_id, parent, progress,
                                                           depth + 1));
    if (grand) {
      domain::payload::BaseBranchChanged change;
      change.base_branch = *grand;
      CV_TRY_VOID(append_system(ledger, parent.id, domain::EventPayload(std::move(change))));
      // The local copy predates the event; without this fresh read, the base lookup in the loop
      // below would miss the branch just recorded.
      parent = CV_TRY(events::get_task(ledger, parent.id));
    }
  }

  const fs::path workspace = CV_TRY(workspace_of(parent.id));
  CV_TRY_VOID(calvorine_core::store::paths::ensure_dir(workspace));
  bool created = false;
  for (const auto& repo : project.repo_paths) {
    const std::string name = git::worktree_name(repo);
    const fs::path worktree = workspace / name;
    // Existing checkouts are left as they are, so a run after a partial failure adds just the
    // missing ones.
    if (has_checkout(worktree)) continue;
    const std::string base = CV_TRY(resolve_base_branch_in(registry, parent, repo, project_id));
    if (progress) progress(name, "worktree");
    CV_TRY_VOID(add_worktree(repo, worktree, branch, base));
    created = true;
  }
  // Passes the title as read along with the branch name the checkouts were made on; if no checkout
  // was added, nothing is pinned.
  if (created) CV_TRY_VOID(pin_if_unchanged(ledger, parent.id, parent.title, branch, now_millis()));
  return Out{branch};
}

CmdResult<std::optional<std::string>> materialize_inherited_base(AppState& state, const Project& project,
                                                                 const std::string& project_id, const Task& task,
                                                                 const GitProgress& progress) {
  auto result = with_project_ledger(
      state, project_id, [&](sqlite::Connection& ledger) -> CmdResult<std::optional<std::string>> {
        // The state's registry connection sits behind the lock held now; this call has its own.
        store::Registry registry = CV_TRY(store::registry::open());
        return materialize_inherited_base_in(ledger, registry, project, project_id, task, progress, 0);
      });
  // Sent after the ledger work has returned, and only when a parent branch came out of it.
  if (result && *result) notify_local_change(project_id);
  return result;
}

}  // namespace calvorine_lib::commands
