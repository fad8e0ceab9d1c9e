// A task's workspace: one worktree per repository of the project on the task's branch.
#include <algorithm>
#include <iostream>
#include <set>

#include "domain/payloads/task_fields.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "json/codec.h"
#include "process_groups/start_trace.h"
#include "project/task_branch.h"
#include "runner/steps.h"
#include "runner/cuts_ahead.h"
#include "data_dir/data_paths.h"

namespace calvorine_machine::circuit::steps {

namespace git = calvorine_machine::git;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::json::Object;

namespace {

// Looks for any entry named .git, since a linked worktree keeps a plain file there while a full
// clone has a folder. The error-code overload turns a path that cannot be examined into false
// instead of an exception.
bool holds_git(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / ".git", ec);
}

// The order of the tests matters: a timeout is reported as such even if an exit code is also
// present, and only an outcome with neither counts as never started. An exit code of 2 gives
// "failed (exit 2)".
std::string setup_status(const calvorine_machine::checks::CommandOutcome& o) {
  if (o.timed_out) return "timed out";
  if (o.exit_code) return "failed (exit " + std::to_string(*o.exit_code) + ")";
  return "could not be started";
}

// Pins the branch the worktrees were cut on when the task had none pinned; true when it appended.
Result<bool> pin_branch(Connection& c, const std::string& task_id, const std::string& branch, std::int64_t at) {
  // Read through the connection that also appends, so the test for a pinned branch and the append
  // go through the same store handle.
  auto task = calvorine_core::store::events::get_task(c, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // A branch already pinned stays as it is. A repeated preparation therefore appends no second
  // event, and the false tells the caller that nothing was written.
  if (task->branch) return false;
  CV_TRY_VOID(append(c, task_id, payload::BranchChanged{branch}, at));
  return true;
}

}  // namespace

std::filesystem::path workspace_path(const std::filesystem::path& data_dir, const std::string& task_id) {
  return calvorine_machine::store::paths::workspace_dir(data_dir, task_id);
}

// Fails only when the data directory cannot be determined. Success says nothing about the folder
// existing on disk; prepare_workspace creates it.
Result<std::filesystem::path> workspace_of(const std::string& task_id) {
  auto root = calvorine_machine::store::paths::data_dir();
  if (!root) return std::unexpected(std::move(root).error());
  return workspace_path(*root, task_id);
}

// Gives one folder name per repository, at the same index as its path; callers index both lists
// together. Names depend on the order of the list: three repositories all named "app" become
// "app", "app-2" and "app-3". Reordering the project's repositories would therefore make existing
// folders match other repositories.
std::vector<std::string> worktree_folders(const std::vector<std::string>& repo_paths) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const auto& repo : repo_paths) {
    const auto name = git::worktree_name(repo);
    std::string folder = name;
    // Suffixed names are held in `taken` too, so a later repository really named "app-2" cannot
    // collide with a generated one: it becomes "app-2-2".
    for (int n = 2; taken.contains(folder); ++n) folder = name + "-" + std::to_string(n);
    taken.insert(folder);
    out.push_back(std::move(folder));
  }
  return out;
}

// The whole list is needed, because a folder's suffix depends on the repositories before it. If a
// path is listed twice, the first entry's folder is returned.
std::string worktree_folder_of(const std::vector<std::string>& repo_paths, const std::string& repo_path) {
  const auto folders = worktree_folders(repo_paths);
  for (std::size_t i = 0; i < repo_paths.size(); ++i) {
    if (repo_paths[i] == repo_path) return folders[i];
  }
  // A repository outside the list has no assigned folder, so its plain name is used, without a
  // check against the names already taken.
  return git::worktree_name(repo_path);
}

std::string repo_name_of(const std::string& repo_path) { return git::worktree_name(repo_path); }

// The empty text for "done" means there is nothing left to show. Phases without a sentence of
// their own, such as the "worktree" phase sent before a checkout is added, fall through to
// "Working on …".
std::string git_progress_message(std::string_view phase, const std::string& repo) {
  if (phase == "done") return "";
  if (phase == "setup") return "Setting up " + repo + "\u2026";
  if (phase == "merging") return "Merging " + repo + "\u2026";
  if (phase == "fetching") return "Fetching latest changes for " + repo + "\u2026";
  if (phase == "rebasing") return "Rebasing " + repo + " onto the base branch\u2026";
  return "Working on " + repo + "\u2026";
}

// Sends one event holding both the raw phase and the finished sentence. Code that ends a run of
// these events sends "done" with an empty repository name, as prepare_workspace and
// fill_missing_worktrees do.
void emit_git_progress(Replica& replica, const std::string& task_id, const std::string& repo, std::string_view phase) {
  Object o;
  o.emplace_back("task", Value(task_id));
  o.emplace_back("phase", Value(phase));
  o.emplace_back("repo", Value(repo));
  o.emplace_back("message", Value(git_progress_message(phase, repo)));
  replica.host()->emit("git://progress", Value::object(std::move(o)));
}

namespace {

using WorktreeAdded = std::pair<std::string, std::optional<calvorine_machine::checks::ProvisionReport>>;

// `cut_ahead` gathers the checkouts the start's cut made, for the calls after the one that waited.
Result<WorktreeAdded> add_repo_worktree_after(Replica& replica, const std::string& project_id, const Project& project,
                                              const Task& task, const std::filesystem::path& workspace,
                                              const std::string& branch, const std::string& repo_path,
                                              std::vector<std::filesystem::path>& cut_ahead) {
  // Resolved before the first progress event, so a repository without a usable base fails without
  // having announced any work.
  auto base = replica.resolve_base_branch(task, project_id, repo_path);
  if (!base) return std::unexpected(std::move(base).error());
  // Taken from the project's full list, so the folder here is the one task_worktrees and
  // workspace_roots later look for.
  const auto folder_name = worktree_folder_of(project.repo_paths, repo_path);
  emit_git_progress(replica, task.id, folder_name, "worktree");
  std::filesystem::path path = workspace / folder_name;
  // A start may be cutting the worktrees already; git never runs on one checkout twice at once.
  for (auto& made : await_worktrees_ahead(task.id)) cut_ahead.push_back(std::move(made));
  // A plain name goes through add_worktree, which receives the workspace folder and reports the
  // path it used. A suffixed name such as "app-2" must be passed as a full path, because the
  // repository's own name would lead to the first repository's folder.
  if (folder_name == git::worktree_name(repo_path)) {
    // What that cut made git has just recorded; it is not asked again.
    const bool just_made = std::find(cut_ahead.begin(), cut_ahead.end(), path) != cut_ahead.end();
    // The hint is `just_made` only if this exact path is in the list of checkouts cut ahead; for
    // every other path git is asked about the state of the checkout.
    auto made = git::add_worktree(repo_path, workspace, branch, *base,
                                  just_made ? git::PlacedCheckout::just_made : git::PlacedCheckout::ask_git);
    if (!made) return std::unexpected(std::move(made).error());
    // From here on the path git reported is used, both for provisioning and in the result.
    path = made->path;
  } else if (!holds_git(path)) {
    // A second repository whose folder shares its last component: a checkout of its own.
    const bool exists = git::local_branch(repo_path, branch).has_value();
    // If the branch already exists locally, it is checked out as it is and keeps its commits.
    // Otherwise the base is the starting point and `branch` is passed as the name to create. A
    // suffixed folder that already holds .git skips this whole branch and is reused.
    auto made = exists ? git::add_branch_worktree(repo_path, path, branch, std::nullopt)
                       : git::add_branch_worktree(repo_path, path, *base, branch);
    if (!made) return std::unexpected(std::move(made).error());
  }
  auto provisioning = replica.repo_provisioning(project_id, repo_path);
  if (!provisioning) return std::unexpected(std::move(provisioning).error());
  // The "setup" message appears only if there is something to provision, but provision_worktree is
  // called in both cases and decides what its report holds.
  if (!provisioning->is_empty()) emit_git_progress(replica, task.id, folder_name, "setup");
  const auto env = replica.repo_env(project_id, repo_path);
  auto report = replica.provision_worktree(project_id, repo_path, path.string(), *provisioning, env);
  // Only a setup command that ran without succeeding turns into an error; a missing report or one
  // without a setup command passes. The checkout stays on disk after this failure, which
  // fill_missing_worktrees relies on when it looks for .git again.
  if (report && report->setup && !report->setup->succeeded()) {
    return std::unexpected(refusal(runner::texts::fill(
        "the setup command for {} {}:\n{}", {report->repo, setup_status(*report->setup), report->setup->output_tail})));
  }
  return std::make_pair(git::lossy_utf8(path.string()), std::move(report));
}

}  // namespace

// Adds a single repository. The list of checkouts cut ahead lives for this call only, whereas
// prepare_workspace shares one list across all its repositories.
Result<std::pair<std::string, std::optional<calvorine_machine::checks::ProvisionReport>>> add_repo_worktree(
    Replica& replica, const std::string& project_id, const Project& project, const Task& task,
    const std::filesystem::path& workspace, const std::string& branch, const std::string& repo_path) {
  std::vector<std::filesystem::path> cut_ahead;
  return add_repo_worktree_after(replica, project_id, project, task, workspace, branch, repo_path, cut_ahead);
}

// Settles the base branch, creates the folder, then adds the repositories in project order and
// stops at the first failure. Worktrees added before a failure are left in place. The result
// carries the paths, the branch and the provisioning reports, plus a callback that pins the
// branch.
Result<Finish> prepare_workspace(Replica& replica, const std::string& project_id, const std::string& task_id) {
  calvorine_machine::process::trace_start(task_id, "workspace preparing");
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // Has to be decided before the first worktree is made, because follows_parent_rule turns false
  // as soon as one exists.
  if (follows_parent_rule(*task)) {
    auto inherited = replica.materialize_inherited_base(
        *project, project_id, *task,
        [&](const std::string& repo, const std::string& phase) { emit_git_progress(replica, task_id, repo, phase); });
    if (!inherited) return std::unexpected(std::move(inherited).error());
    // The outer result tells whether the call worked, the inner optional whether a base was
    // inherited. With none, the task is left unchanged and no event is appended.
    if (*inherited) {
      auto changed = ledger<void>(replica, project_id, [&](Connection& c) {
        return append(c, task_id, payload::BaseBranchChanged{**inherited}, now_millis(replica));
      });
      if (!changed) return std::unexpected(std::move(changed).error());
      // The copy in memory predates the event just appended. Without reading the task again, the
      // branch name and each repository's base would be worked out from the old state.
      task = read_task(replica, project_id, task_id);
      if (!task) return std::unexpected(std::move(task).error());
      replica.local_change(project_id);
    }
  }
  auto workspace = workspace_of(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  std::error_code ec;
  // An existing folder is no error here, so preparation can run again over a workspace that is
  // already partly filled.
  std::filesystem::create_directories(*workspace, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  const auto branch = task_branch(*project, *task);
  calvorine_core::json::Array worktrees;
  calvorine_core::json::Array provisioning;
  // Declared outside the loop because waiting for the start's cut may hand over the checkouts of
  // several repositories at once. Later iterations find theirs in this list.
  std::vector<std::filesystem::path> cut_ahead;
  for (const auto& repo : project->repo_paths) {
    auto added = add_repo_worktree_after(replica, project_id, *project, *task, *workspace, branch, repo, cut_ahead);
    if (!added) {
      // Sent on the failing path too, otherwise the last progress message would remain on show
      // after the step has ended.
      emit_git_progress(replica, task_id, "", "done");
      return std::unexpected(std::move(added).error());
    }
    calvorine_machine::process::trace_start(task_id, "worktree added");
    worktrees.emplace_back(added->first);
    if (added->second) provisioning.push_back(calvorine_machine::checks::to_value(*added->second));
  }
  emit_git_progress(replica, task_id, "", "done");
  // Noted now, because `worktrees` is moved into the result below and could not be tested reliably
  // afterwards.
  const bool any_worktree = !worktrees.empty();
  Object o;
  o.emplace_back("workspace", Value(git::lossy_utf8(workspace->string())));
  o.emplace_back("branch", Value(branch));
  o.emplace_back("worktrees", Value(std::move(worktrees)));
  o.emplace_back("provisioning", Value(std::move(provisioning)));
  Finish done{"ok", Value::object(std::move(o))};
  // The branch the worktrees were cut on is pinned in the step's finishing commit.
  if (any_worktree) {
    Replica* r = &replica;
    // Runs after this function has returned, so the task id and branch are copied into the
    // callback. The replica is held by pointer only and must outlive the returned Finish.
    done.with_finish = [r, task_id, branch](Connection& c) { return pin_branch(c, task_id, branch, now_millis(*r)); };
  }
  return done;
}

// Lists the folders that exist, in project order, as text. It tests for the folder itself and not
// for .git, unlike has_any_worktree. An unknown data directory gives an empty list.
std::vector<std::string> task_worktrees(const Project& project, const std::string& task_id) {
  auto workspace = workspace_of(task_id);
  if (!workspace) return {};
  std::vector<std::string> out;
  for (const auto& folder : worktree_folders(project.repo_paths)) {
    std::error_code ec;
    if (std::filesystem::exists(*workspace / folder, ec)) out.push_back(git::lossy_utf8((*workspace / folder).string()));
  }
  return out;
}

// Adds checkouts for repositories that have none yet, but only in a workspace that already has at
// least one; a first preparation is left to prepare_workspace. Failures are logged per repository
// and do not stop the rest. Returns the paths that were added.
std::vector<std::string> fill_missing_worktrees(Replica& replica, const std::string& project_id,
                                                const std::string& task_id) {
  if (!has_any_worktree(task_id)) return {};
  auto project = replica.project(project_id);
  auto workspace = workspace_of(task_id);
  if (!project || !workspace) return {};
  const auto folders = worktree_folders(project->repo_paths);
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // Indices are kept instead of names, since the loop below needs the repository path as well as
    // the folder at that position.
    if (!holds_git(*workspace / folders[i])) missing.push_back(i);
  }
  if (missing.empty()) return {};
  auto task = read_task(replica, project_id, task_id);
  if (!task) return {};
  std::optional<std::string> branch;
  for (const auto& existing : task_worktrees(*project, task_id)) {
    // The branch checked out in the existing worktrees takes precedence over the computed name, so
    // new checkouts join the branch the task is really on. The first worktree that reports a
    // branch decides.
    if ((branch = git::current_branch(existing))) break;
  }
  if (!branch) branch = task_branch(*project, *task);
  std::vector<std::string> added;
  for (const auto i : missing) {
    const auto& repo = project->repo_paths[i];
    auto made = add_repo_worktree(replica, project_id, *project, *task, *workspace, *branch, repo);
    if (made) {
      added.push_back(made->first);
      continue;
    }
    std::cerr << "workspace: could not add " << repo << " to the Workspace of " << task_id << ": "
              << made.error().display() << "\n";
    // A setup command can fail after the checkout was made. Such a worktree exists and is reported
    // as added, despite the error logged above.
    if (holds_git(*workspace / folders[i])) added.push_back(git::lossy_utf8((*workspace / folders[i]).string()));
  }
  emit_git_progress(replica, task_id, "", "done");
  return added;
}

// Splits `paths` into writable ones first and read-only ones second, keeping their order within
// each half. The comparison is on exact text, so callers should pass paths in the form
// task_worktrees returns; any path that matches no read-only folder lands in the first half.
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> split_read_only(
    Replica& replica, const std::string& project_id, const std::string& task_id,
    const std::vector<std::string>& paths) {
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  std::set<std::string> read_only;
  if (auto workspace = workspace_of(task_id)) {
    const auto folders = worktree_folders(project->repo_paths);
    for (const auto& ro : replica.read_only_repos(project_id)) {
      for (std::size_t i = 0; i < project->repo_paths.size(); ++i) {
        // Goes by index because the read-only list names source repositories, while `paths` holds
        // their folders in the workspace, which may carry a suffix.
        if (project->repo_paths[i] == ro) read_only.insert(git::lossy_utf8((*workspace / folders[i]).string()));
      }
    }
  }
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& p : paths) (read_only.contains(p) ? out.second : out.first).push_back(p);
  return out;
}

// Answers from the disk alone and ignores the project's list, so a checkout of a repository since
// removed from the project still counts. A workspace folder that does not exist yet makes the
// iterator report an error, which reads as no worktree.
bool has_any_worktree(const std::string& task_id) {
  auto workspace = workspace_of(task_id);
  if (!workspace) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(*workspace, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    if (holds_git(entry.path())) return true;
  }
  return false;
}

// A base set on the task itself rules this out, and so does any existing checkout, which was
// already cut from some base.
bool follows_parent_rule(const Task& task) { return !task.base_branch && !has_any_worktree(task.id); }

// Picks one main root and returns the remaining worktrees beside it. The first writable worktree
// in project order becomes the main root.
Result<std::pair<std::string, std::vector<std::string>>> workspace_roots(Replica& replica, const std::string& project_id,
                                                                         const std::string& task_id) {
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto workspace = workspace_of(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  auto worktrees = task_worktrees(*project, task_id);
  // With no worktrees, the workspace folder itself serves as the root and the second list is
  // empty.
  if (worktrees.empty()) return std::make_pair(git::lossy_utf8(workspace->string()), std::vector<std::string>{});
  const auto read_only_repos = replica.read_only_repos(project_id);
  const auto folders = worktree_folders(project->repo_paths);
  std::set<std::string> read_only;
  for (std::size_t i = 0; i < project->repo_paths.size(); ++i) {
    for (const auto& ro : read_only_repos) {
      if (ro == project->repo_paths[i]) read_only.insert(git::lossy_utf8((*workspace / folders[i]).string()));
    }
  }
  for (std::size_t i = 0; i < worktrees.size(); ++i) {
    if (read_only.contains(worktrees[i])) continue;
    // Brings element i to the front and shifts those before it back by one, keeping their order:
    // with A and B read-only and C writable, i is 2 and A, B, C becomes C, A, B. If all are
    // read-only, the loop never gets here and the original first stays the root.
    std::rotate(worktrees.begin(), worktrees.begin() + static_cast<std::ptrdiff_t>(i),
                worktrees.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    break;
  }
  // Copied out before the erase, which would otherwise overwrite the element.
  auto first = worktrees.front();
  worktrees.erase(worktrees.begin());
  return std::make_pair(std::move(first), std::move(worktrees));
}

std::string task_branch(const Project& project, const Task& task) {
  return calvorine_machine::project::task_branch_name(project, task);
}

}  // namespace calvorine_machine::circuit::steps
