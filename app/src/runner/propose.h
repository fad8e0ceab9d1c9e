// Finding a task a circuit step names, and the start_task step: starting another task of the
// project on its circuit from a running run. Background step threads; no lane lock is held here.
#pragma once

#include <optional>
#include <string>

#include "domain/task.h"
#include "runner/common.h"
#include "runner/steps.h"

namespace calvorine_machine::circuit::propose {

// A task by its id, else by the number after the reference's last "-" (VOQ-42, 42 and +42 all
// find task 42; the key is not compared). None when neither finds one.
Result<std::optional<calvorine_core::domain::Task>> find(Connection& c, const std::string& reference);

// Starts the task `target` names on `circuit` (none or blank: the task's own choice, then the
// project's default) under the target's start lock; "started" with {taskId, task, circuit}.
Result<steps::Finish> start(const ReplicaHandle& replica, const std::string& project_id,
                            const std::string& running_task_id, const std::string& target,
                            const std::optional<std::string>& circuit);

}  // namespace calvorine_machine::circuit::propose
