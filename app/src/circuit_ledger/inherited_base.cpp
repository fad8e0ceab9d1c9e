/*
 * Works out where a task's branch starts and brings that start into being in git before anything
 * is cut from it. derived_base picks the source and materialize_inherited_base_in acts on it,
 * climbing to the topmost parent first so that branches are made from the top of the chain down.
 * An initiative's branch that is not yet known stops the walk with an error and its id in
 * `unmade`. The outer function then leaves the ledger callback, runs the installed maker, keeps
 * the branch in `made` and walks the chain from the start again.
 */
#include "circuit_ledger/inherited_base.h"

#include <filesystem>
#include <iostream>
#include <mutex>

#include "circuit_ledger/initiative_ledger.h"
#include "tasks/branch.h"
#include "tasks/branches.h"
#include "project_commands/projects.h"
#include "refusal_texts/texts_links.h"
#include "refusal_texts/texts_steps.h"
#include "domain/payloads/task_fields.h"
#include "domain/project_config.h"
#include "git/names.h"
#include "git/runner.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "registry/registry.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace {

namespace fs = std::filesystem;
namespace events = calvorine_core::store::events;
namespace git = calvorine_machine::git;
namespace domain = calvorine_core::domain;
using store::registry::Project;

// Depth 0 is the task itself, so depths 0 to 9 are looked at and a call at depth 10 answers none.
// The bound also ends the climb when parent ids form a loop.
constexpr int kDeepestParent = 9;

bool ended(const Task& task) {
  return task.state == domain::TaskState::Done || task.state == domain::TaskState::Canceled;
}

// In a linked worktree `.git` is a file and in a plain clone a directory; exists accepts both.
// With the error code a failed look reads as no checkout instead of throwing.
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
  std::string id;
  std::string initiative;
};
// At most one of the two is set; with both empty the task inherits nothing.
struct DerivedBase {
  std::optional<FromParent> parent;
  std::optional<FromInitiative> initiative;
};

// The parent's branch is tried first and the initiative's is the fallback. An ended parent, or one
// whose subtask_base is not ParentBranch, passes nothing on, and the task then uses its
// initiative's branch if that is usable.
CmdResult<DerivedBase> derived_base(sqlite::Connection& ledger, const Project& project, const Task& task) {
  std::optional<domain::Initiative> initiative;
  if (task.initiative && !calvorine_core::util::trim(*task.initiative).empty()) {
    auto found = CV_TRY(circuit::initiatives::get_initiative(ledger, *task.initiative));
    // An initiative that has ended or lands as it goes gives no branch. It is then treated as
    // absent, which also lets a parent from another initiative decide.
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
    const auto key = [](const std::optional<std::string>& name) {
      return name ? domain::initiative_key(*name) : std::string();
    };
    const bool same_initiative = !key(task.initiative).empty() && key(task.initiative) == key(parent->initiative);
    // With a usable initiative "Alpha" on the task, a parent in "Alpha" decides, while a parent in
    // "Beta" or in none is passed over and the task starts from Alpha's branch.
    const bool parent_decides = !initiative || same_initiative;
    if (parent_decides && !ended(*parent) && parent->subtask_base == domain::SubtaskBase::ParentBranch) {
      // The name is taken before the parent is moved into the result, since it is read from the
      // parent.
      std::string branch = task_branch_name(project, *parent);
      out.parent = FromParent{std::move(*parent), std::move(branch)};
      return out;
    }
  }
  if (initiative) out.initiative = FromInitiative{initiative->id, initiative->name};
  return out;
}


CmdResult<void> append_system(sqlite::Connection& ledger, const std::string& task_id,
                              const domain::EventPayload& payload) {
  CV_TRY(events::append_event(ledger, task_id, domain::Actor::system(), payload, now_millis()));
  return {};
}

std::mutex maker_mutex;
// Hands out a reference to the shared slot, so the lock has to cover the use of it and not just
// this call.
InitiativeBranchMaker& maker_slot() {
  static InitiativeBranchMaker installed;  // guarded by maker_mutex
  return installed;
}

// Two members started at once would add the same workspace's worktrees side by side.
std::mutex making_mutex;

}  // namespace

// Installing an empty function removes the maker.
InitiativeBranchMaker set_initiative_branch_maker(InitiativeBranchMaker maker) {
  std::lock_guard lock(maker_mutex);
  InitiativeBranchMaker old = std::move(maker_slot());
  maker_slot() = std::move(maker);
  return old;
}

// Take C under B under A, with no bases set and no worktrees. Depth 0 finds B, depth 1 finds A,
// and depth 2 finds nothing and answers none. Depth 1 then makes A's worktrees and answers A's
// branch; depth 0 records that as B's base, makes B's worktrees and answers B's branch, from which
// C can be cut.
CmdResult<std::optional<std::string>> materialize_inherited_base_in(
    sqlite::Connection& ledger, sqlite::Connection& registry, const Project& project, const std::string& project_id,
    const Task& task, const GitProgress& progress, const std::map<std::string, std::string>& made,
    std::optional<std::string>& unmade, int depth) {
  using Out = std::optional<std::string>;
  if (depth > kDeepestParent || task.base_branch) return Out{};
  DerivedBase derived = CV_TRY(derived_base(ledger, project, task));
  if (derived.initiative) {
    if (auto it = made.find(derived.initiative->id); it != made.end()) return Out{it->second};
    // Cutting the task from the repository's base instead would put its work on the wrong branch.
    unmade = derived.initiative->id;
    return std::unexpected(StoreError::other(texts::initiative_branch_unavailable(derived.initiative->initiative)));
  }
  if (!derived.parent) return Out{};
  Task parent = std::move(derived.parent->parent);
  const std::string branch = std::move(derived.parent->branch);
  // Checked before the climb, so a refused name leaves no folder, event or worktree behind from
  // this level or those above it.
  CV_TRY_VOID(check_branch_name(branch));

  // Once the parent has a worktree its branch already starts somewhere, so its base is no longer
  // changed.
  if (!parent.base_branch && !has_any_worktree(parent.id)) {
    const Out grand = CV_TRY(materialize_inherited_base_in(ledger, registry, project, project_id, parent, progress,
                                                           made, unmade, depth + 1));
    if (grand) {
      domain::payload::BaseBranchChanged change;
      change.base_branch = *grand;
      CV_TRY_VOID(append_system(ledger, parent.id, domain::EventPayload(std::move(change))));
      // The parent is read again because resolve_base_branch_in below is given this copy, which
      // would otherwise still lack the base just recorded.
      parent = CV_TRY(events::get_task(ledger, parent.id));
    }
  }

  const fs::path workspace = CV_TRY(workspace_dir(parent.id));
  CV_TRY_VOID(calvorine_core::store::paths::ensure_dir(workspace));
  bool created = false;
  for (const auto& repo : project.repo_paths) {
    const std::string name = git::worktree_name(repo);
    const fs::path worktree = workspace / name;
    // Lets a later call finish a partly made set: existing checkouts stay and just the missing
    // repositories are added.
    if (has_checkout(worktree)) continue;
    const std::string base = CV_TRY(resolve_base_branch_in(registry, parent, repo, project_id));
    if (progress) progress(name, "worktree");
    CV_TRY_VOID(add_task_worktree(repo, worktree, branch, base));
    created = true;
  }
  if (created) CV_TRY_VOID(pin_if_unchanged(ledger, parent.id, parent.title, branch, now_millis()));
  return Out{branch};
}

CmdResult<std::optional<std::string>> materialize_inherited_base(AppState& state, const Project& project,
                                                                 const std::string& project_id, const Task& task,
                                                                 const GitProgress& progress) {
  std::map<std::string, std::string> made;
  for (;;) {
    // Fresh for each walk, so an id left by the last one cannot be taken for a new request.
    std::optional<std::string> unmade;
    auto result = with_project_ledger(
        state, project_id, [&](sqlite::Connection& ledger) -> CmdResult<std::optional<std::string>> {
          // The state's registry connection sits behind the lock held now; this call has its own.
          store::Registry registry = CV_TRY(store::registry::open());
          return materialize_inherited_base_in(ledger, registry, project, project_id, task, progress, made, unmade, 0);
        });
    // The maker is copied out so that it runs without maker_mutex, and set_initiative_branch_maker
    // need not wait for git work. An error with no `unmade` id is a plain failure and is returned
    // as it is.
    InitiativeBranchMaker maker;
    {
      std::lock_guard lock(maker_mutex);
      maker = maker_slot();
    }
    // Each initiative's branch is made once, with no lock of the state held, and the chain walked again.
    if (result || !unmade || !maker || made.contains(*unmade)) {
      if (result && *result) notify_local_change(project_id);
      return result;
    }
    // Held until the end of this pass and released before the next walk. `made` belongs to this
    // call alone, so another caller waiting here still asks the maker for itself.
    std::lock_guard making(making_mutex);
    made[*unmade] = CV_TRY(maker(state, project_id, *unmade));
  }
}

}  // namespace calvorine_lib::commands
