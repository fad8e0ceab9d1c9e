#include "session/start_worktrees.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "commands/branch.h"
#include "commands/branches.h"
#include "commands/projects.h"
#include "git/names.h"
#include "git/worktree.h"
#include "lib/jobs.h"
#include "process/start_trace.h"
#include "runner/steps.h"
#include "store/projects.h"
#include "store/registry.h"

namespace calvorine_lib::session_commands {

namespace git = calvorine_machine::git;
namespace steps = calvorine_machine::circuit::steps;
using calvorine_core::domain::Task;

void cut_worktrees_ahead(App& app, calvorine_lib::commands::AppState& state, const std::string& project_id,
                         const Task& task) {
  if (steps::has_any_worktree(task.id)) return;
  auto project = calvorine_lib::commands::get_project(state, project_id);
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
    auto base = state.with_registry([&](store::Registry& reg) {
      return store::registry::get_repo_base_branch(reg.connection(), project_id, repo);
    });
    if (!base) return;
    configured.push_back(std::move(*base));
  }
  // Dropped unrun (the pool shutting down), the promise still ends the wait: a broken promise is
  // a ready one.
  auto claimed = steps::claim_cut_ahead(task.id);
  if (!claimed) return;
  auto cut = [project = std::move(*project), task, configured = std::move(configured),
              workspace = std::move(*workspace), done = claimed->done, made = claimed->made] {
    const auto branch = calvorine_lib::commands::task_branch_name(project, task);
    for (std::size_t i = 0; i < project.repo_paths.size(); ++i) {
      const auto& repo = project.repo_paths[i];
      // The base as the workspace step picks it, from the same facts.
      const auto base = calvorine_lib::commands::pick_base_branch(task.id, task.base_branch, configured[i], repo);
      auto cut = git::add_worktree(repo, workspace, branch, base);
      if (!cut) break;
      made->push_back(std::move(cut->path));
    }
    calvorine_machine::process::trace_start(task.id, "worktrees cut ahead");
    done->set_value();
  };
  if (!app.jobs().submit(std::move(cut))) (void)await_worktrees_ahead(task.id);
}

}  // namespace calvorine_lib::session_commands
