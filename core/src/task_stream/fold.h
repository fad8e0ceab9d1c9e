// Folding a task's whole event stream into its current `Task`, its circuit runs settled by the run
// folds beside the task fold. Pure functions over borrowed events; any thread.
#pragma once

#include <optional>
#include <span>

#include "domain/event.h"
#include "domain/task.h"

namespace calvorine_core::task_stream {

// The task at the end of `events`, taken in the order given (the callers read streams in clock
// order). None when the list is empty or its first event is not a task_created; nothing else is
// refused. `run` and `reviewRun` come from the run folds alone.
std::optional<domain::Task> fold_task(std::span<const domain::Event> events);

}  // namespace calvorine_core::task_stream
