// The database work of review sessions: the case tasks of a full review, the subject and its
// one-line description, and the project with its base branches; each one short run under the
// application state's lock. Any thread, never with that lock already held.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"
#include "domain/review.h"
#include "domain/task.h"
#include "registry/projects.h"

namespace calvorine_lib::review_session {

using commands::AppState;
using calvorine_core::domain::Task;
using store::registry::Project;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

// Repository path → its base branch, one entry per path of the project.
using BaseBranches = std::map<std::string, std::optional<std::string>>;

struct SubjectAndDescription {
  std::optional<Task> task;  // none for an initiative
  std::string description;
};

struct ReviewProjectContext {
  Project project;
  std::optional<std::string> agent_program;
  std::optional<std::string> agent_model;
  BaseBranches base_branches;
};

struct WorktreeContext {
  Project project;
  BaseBranches base_branches;
};

// The subject task first (when the subject is a task), then the slices' tasks, each id once.
std::vector<std::string> case_candidates(const std::optional<std::string>& subject_task_id,
                                         const std::vector<std::string>& slice_tasks);
// "{label} (task_id `{id}`)" for each candidate whose task has a case; unreadable tasks are left
// out, and a ledger that cannot be opened gives an empty list. `label` runs under the lock.
std::vector<std::string> case_tasks(AppState& state, const std::string& project_id,
                                    const std::vector<std::string>& candidates,
                                    const std::function<std::string(const std::string&)>& label);
// "the Initiative \"{name}\"", or "{key}-{number} \"{title}\"" with the task.
OpResult<SubjectAndDescription> subject(AppState& state, const std::string& project_id,
                                        const calvorine_core::domain::ChangesSubject& subject,
                                        const std::string& project_key);
OpResult<ReviewProjectContext> review_project(AppState& state, const std::string& project_id);
OpResult<WorktreeContext> worktree_project(AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::review_session
