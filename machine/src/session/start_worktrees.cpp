#include "session/start_worktrees.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "git/names.h"
#include "git/worktree.h"
#include "process_groups/start_trace.h"
#include "project/task_branch.h"
#include "runner/steps.h"

namespace calvorine_machine::session {

namespace git = calvorine_machine::git;
namespace steps = calvorine_machine::circuit::steps;
using calvorine_core::domain::Task;

void cut_worktrees_ahead(SessionHost& state, const std::string& project_id,
                         const Task& task) {
  if (steps::has_any_worktree(task.id)) return;
  auto project = state.project(project_id);
  if (!project || project->repo_paths.empty()) return;
  auto workspace = steps::workspace_of(task.id);
  if (!workspace) return;
  // Only where each repository's folder is named after it: the step cuts the others another way.
  const auto folders = steps::worktree_folders(project->repo_paths);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i] != git::worktree_name(project->repo_paths[i])) return;
  }
  // The bases the project sets are read here; the job holds only values, so nothing it uses can
  // go before it ends.
  std::vector<std::optional<std::string>> configured;
  for (const auto& repo : project->repo_paths) {
    auto base = state.repo_base_branch(project_id, repo);
    if (!base) return;
    configured.push_back(std::move(*base));
  }
  const SessionHost::BasePicker pick_base = state.base_picker();
  // Dropped unrun (the pool shutting down), the promise still ends the wait: a broken promise is
  // a ready one.
  auto claimed = steps::claim_cut_ahead(task.id);
  if (!claimed) return;
  auto cut = [project = std::move(*project), task, configured = std::move(configured),
              workspace = std::move(*workspace), done = claimed->done, made = claimed->made, pick_base] {
    const auto branch = calvorine_machine::project::task_branch_name(project, task);
    for (std::size_t i = 0; i < project.repo_paths.size(); ++i) {
      const auto& repo = project.repo_paths[i];
      // The base as the workspace step picks it, from the same facts.
      const auto base = pick_base(task.id, task.base_branch, configured[i], repo);
      auto cut = git::add_worktree(repo, workspace, branch, base);
      if (!cut) break;
      made->push_back(std::move(cut->path));
    }
    calvorine_machine::process::trace_start(task.id, "worktrees cut ahead");
    done->set_value();
  };
  if (!state.submit_job(std::move(cut))) (void)await_worktrees_ahead(task.id);
}

}  // namespace calvorine_machine::session
