// How a task's next agent session is set up: whether it forks from its parent's session, the
// agent program and model it runs with, and the initiative it belongs to. Any thread; each append
// goes through the common user-edit path.
#pragma once

#include <optional>
#include <string>

#include "project_commands/projects.h"
#include "domain/task.h"

namespace calvorine_lib::commands {

LinkResult<calvorine_core::domain::Task> set_task_fork_parent_session(AppState& state, const std::string& project_id,
                                                                      const std::string& task_id, bool fork);
// A real change of harness first clears the model choice and agent configuration it had.
LinkResult<calvorine_core::domain::Task> set_task_harness(AppState& state, const std::string& project_id,
                                                          const std::string& task_id,
                                                          const std::optional<std::string>& harness);
LinkResult<calvorine_core::domain::Task> set_task_model(AppState& state, const std::string& project_id,
                                                        const std::string& task_id,
                                                        const std::optional<std::string>& model,
                                                        const std::optional<std::string>& effort,
                                                        const std::optional<std::string>& reason);
// Puts the task into the initiative (by id, or by name for one known only by name), or out of any.
LinkResult<calvorine_core::domain::Task> set_initiative(AppState& state, const std::string& project_id,
                                                        const std::string& task_id,
                                                        const std::optional<std::string>& initiative);

}  // namespace calvorine_lib::commands
