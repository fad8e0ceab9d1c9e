// The dependency commands: a task waiting on another task of its project (added, removed, read
// with what waits on it and its ties to other projects), a task waiting on a task of an upstream
// project, and the reads the agent prompts use (dependencies, what a task unblocks, its parents).
// Any thread; each ledger or registry step is one hold of the application state's lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "project_commands/projects.h"
#include "cross_project/references.h"
#include "domain/task.h"
#include "json/codec.h"
#include "session/prompts.h"

namespace calvorine_lib::commands {

using calvorine_core::domain::Task;

// The task panel's dependency section.
struct TaskDependencies {
  std::vector<Task> depends_on;
  std::vector<Task> blocks;
  std::vector<upstream::UpstreamTaskView> upstream;
  std::optional<upstream::UpstreamTaskView> requested_by;
};
CALVORINE_JSON_RECORD_CODEC(TaskDependencies)

// A task the given one's completion unblocks, with what else it still waits on; the machine's
// session prompts write these (session/prompts.h).
using calvorine_machine::session::UnblockedTask;

LinkResult<Task> add_dependency(AppState& state, const std::string& project_id, const std::string& task_id,
                                const std::string& depends_on);
LinkResult<Task> remove_dependency(AppState& state, const std::string& project_id, const std::string& task_id,
                                   const std::string& depends_on);
LinkResult<TaskDependencies> task_dependencies(AppState& state, const std::string& project_id,
                                               const std::string& task_id);
// The tasks that could be read, in the order of the ids.
std::vector<Task> resolve_dependencies(AppState& state, const std::string& project_id,
                                       const std::vector<std::string>& ids);
LinkResult<std::vector<UnblockedTask>> resolve_unblocked(AppState& state, const std::string& project_id,
                                                         const Task& task);
// From start_id up the parent chain, nearest first, at most ten.
LinkResult<std::vector<Task>> resolve_ancestors(AppState& state, const std::string& project_id,
                                                const std::optional<std::string>& start_id);
// Makes the task wait on the task of a declared upstream project that the reference names.
LinkResult<Task> add_upstream_dependency(AppState& state, const std::string& project_id, const std::string& task_id,
                                         const std::string& upstream_task);
// Stops the task waiting on the upstream task (scope key, task id); a wait it did not have is no error.
LinkResult<Task> remove_upstream_dependency(AppState& state, const std::string& project_id, const std::string& task_id,
                                            const std::string& upstream_project, const std::string& upstream_task_id);

}  // namespace calvorine_lib::commands
