// What a reference text names, as the tool host answers it: a task of this project, or one of a
// declared upstream project. A plain value; any thread.
#pragma once

#include "domain/task.h"
#include "domain/task_refs.h"

namespace calvorine_machine::mcp {

struct NamedTask {
  bool local = false;
  calvorine_core::domain::Task task;            // the task as read from its ledger
  calvorine_core::domain::ProjectTaskRef ref;   // for an upstream task
};

}  // namespace calvorine_machine::mcp
