/*
 * Takes stock of task folders and branches, and adds missing worktrees to live workspaces. Both
 * inventories start from the same ledger read of tasks and subtasks and go to the disk and git
 * only after it has returned. Sizes are measured by a few threads draining one shared queue, while
 * the branch check gathers each repository's names once and matches the finished tasks against
 * them. The worktree pass lists its tasks itself and runs as a pool job, so a failed listing goes
 * to the log and not to the requester.
 */
#include "git_commands/workspaces.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "agent/disk_usage.h"
#include "tasks/branch.h"
#include "tasks/branches.h"
#include "project_commands/projects.h"
#include "git/freshness.h"
#include "json/record.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "lib/replica.h"
#include "runner/steps.h"
#include "util/log.h"
#include "store/events_tasks.h"

namespace calvorine_core::json {
using calvorine_lib::git_commands::UncleanedTask;
using calvorine_lib::git_commands::WorkspaceSize;
// The quoted keys are the JSON names, so renaming a member leaves the output alone, while editing
// a key changes it for whoever reads that JSON.
template <>
constexpr auto record<WorkspaceSize> = record_def(
    "WorkspaceSize", field("projectId", &WorkspaceSize::project_id), field("taskId", &WorkspaceSize::task_id),
    field("bytes", &WorkspaceSize::bytes), field("buildBytes", &WorkspaceSize::build_bytes));
template <>
constexpr auto record<UncleanedTask> =
    record_def("UncleanedTask", field("taskId", &UncleanedTask::task_id), field("worktree", &UncleanedTask::worktree),
               field("branches", &UncleanedTask::branches));
}  // namespace calvorine_core::json

namespace calvorine_lib::git_commands {

CALVORINE_JSON_RECORD_IMPL(WorkspaceSize)
CALVORINE_JSON_RECORD_IMPL(UncleanedTask)

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::TaskState;

namespace {

// Subtasks come from a second query and follow the top-level tasks. If either query fails the
// whole read fails, so a partial list is never taken for a complete one.
CmdResult<std::vector<Task>> all_tasks(AppState& state, const std::string& project_id) {
  return commands::with_project_ledger(state, project_id, [](sqlite::Connection& c) -> CmdResult<std::vector<Task>> {
    auto tasks = CV_TRY(events::list_tasks(c));
    auto subs = CV_TRY(events::list_all_subtasks(c));
    tasks.insert(tasks.end(), std::make_move_iterator(subs.begin()), std::make_move_iterator(subs.end()));
    return tasks;
  });
}

}  // namespace

CmdResult<std::vector<WorkspaceSize>> measure_workspaces(AppState& state, const std::string& project_id,
                                                         const SizeSink& told) {
  const auto tasks = CV_TRY(all_tasks(state, project_id));
  std::vector<std::pair<std::string, fs::path>> queue;
  for (const auto& t : tasks) {
    auto dir = workspace_of(t.id);
    std::error_code ec;
    // The error_code overload answers false instead of throwing, so a folder that is missing or
    // cannot be examined is left out without failing the measurement.
    if (dir && fs::is_directory(*dir, ec)) queue.emplace_back(t.id, *dir);
  }
  std::vector<WorkspaceSize> results;
  if (queue.empty()) return results;
  std::mutex queue_mu;    // guards `queue`
  std::mutex results_mu;  // guards `results`
  auto work = [&] {
    for (;;) {
      std::pair<std::string, fs::path> next;
      {
        // Held only while taking one entry; keeping it during the walk would make the workers
        // measure one after another.
        std::lock_guard lock(queue_mu);
        if (queue.empty()) return;
        next = std::move(queue.back());
        queue.pop_back();
      }
      const auto used = calvorine_machine::agent::disk_usage::disk_usage(next.second);
      WorkspaceSize size{project_id, next.first, used.total, used.reclaimable};
      // Called outside both locks and possibly by several workers at once, so the sink must do its
      // own locking. It has to come before the push, which moves `size` away.
      if (told) told(size);
      std::lock_guard lock(results_mu);
      results.push_back(std::move(size));
    }
  };
  const std::size_t workers = std::min(kMeasuringWorkers, queue.size());
  try {
    // Destroying a jthread joins it, so the vector's scope ends before `results` is returned. If
    // starting a later thread throws, those already running are joined before the handler runs.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  } catch (const std::exception& e) {
    return std::unexpected(StoreError::other(std::string("measuring workspaces failed: ") + e.what()));
  }
  return results;
}

std::vector<std::string> task_branches_left(const std::string& branch, const std::optional<std::string>& leave_out,
                                            const std::vector<std::set<std::string>>& sets) {
  std::set<std::string> out;
  const std::string generation = branch + "-v";
  for (const auto& set : sets) {
    for (const auto& name : set) {
      // For branch "cv-12", both "cv-12" and "cv-12-v3" match; "cv-12-v" has no digit, "cv-12-v3b"
      // has a letter after one, and "cv-120" lacks the "-v".
      const bool own = name == branch ||
                       (name.size() > generation.size() && name.starts_with(generation) &&
                        name.find_first_not_of("0123456789", generation.size()) == std::string::npos);
      if (own && (!leave_out || name != *leave_out)) out.insert(name);
    }
  }
  return {out.begin(), out.end()};
}

namespace {

void fill_live_workspaces(App& app, const std::string& project_id) {
  auto tasks = commands::with_project_ledger(app.state(), project_id, [](sqlite::Connection& c) {
    return events::list_tasks(c);
  });
  if (!tasks) {
    calvorine_core::util::log_line("add_project_repos: could not list the tasks of " + project_id + ": " +
                                   tasks.error().display());
    return;
  }
  auto rep = replica::of(app);
  for (const auto& t : *tasks) {
    if (t.state == TaskState::Done || t.state == TaskState::Canceled) continue;
    const auto added = calvorine_machine::circuit::steps::fill_missing_worktrees(*rep, project_id, t.id);
    if (!added.empty()) rep->task_updated(project_id, t.id);
  }
}

}  // namespace

void add_new_repos_to_live_workspaces(App& app, const std::string& project_id) {
  // A job of the pool, which grows while every worker is busy, so the pass has a thread to itself
  // and the program's end waits for it rather than pulling the application from under it. A pool
  // already shut down means the program is ending: the next start of each agent fills its workspace.
  app.jobs().submit([&app, project_id] { fill_live_workspaces(app, project_id); });
}

CmdResult<std::vector<UncleanedTask>> list_uncleaned_tasks(AppState& state, const std::string& project_id) {
  const Project project = CV_TRY(read_project(state, project_id));
  const auto tasks = CV_TRY(all_tasks(state, project_id));
  std::vector<Task> finished;
  for (const auto& t : tasks) {
    // A finished task whose session is still live counts as in use and is not reported.
    if ((t.state == TaskState::Done || t.state == TaskState::Canceled) && !session_live(t.id)) finished.push_back(t);
  }
  std::vector<UncleanedTask> out;
  if (finished.empty()) return out;
  std::vector<std::set<std::string>> sets;
  for (const auto& repo : project.repo_paths) {
    auto names = git::local_branches(repo);
    // The branch checked out in the repository itself is removed first, so a task branch that is
    // current there is not listed as left behind.
    if (auto current = git::current_branch(repo)) names.erase(*current);
    sets.push_back(std::move(names));
  }
  for (const auto& t : finished) {
    // A base branch can itself fit the task's naming pattern; passing it as the name to leave out
    // keeps it from being reported as the task's own.
    auto left = task_branches_left(commands::task_branch_name(project, t), t.base_branch, sets);
    const bool worktree = commands::has_any_worktree(t.id);
    if (worktree || !left.empty()) out.push_back({t.id, worktree, std::move(left)});
  }
  return out;
}

}  // namespace calvorine_lib::git_commands
