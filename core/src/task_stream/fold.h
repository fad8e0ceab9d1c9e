// Folding a task's whole event stream into its current `Task`, its circuit runs settled by the run
// folds beside the task fold. Pure functions over borrowed events; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "domain/event.h"
#include "domain/task.h"

namespace calvorine_core::task_stream {

// The task at the end of `events`, taken in the order given (the callers read streams in clock
// order). None when the list is empty or its first event is not a task_created; nothing else is
// refused. `run` and `reviewRun` come from the run folds alone.
std::optional<domain::Task> fold_task(std::span<const domain::Event> events);

// Moves a stream's first task_created to its front, the other events keeping their order, and
// answers how many events it moved past. An event can sort before its task's creation in clock
// order (another machine's clock behind, then pulled here); folded after the creation it is kept,
// where `fold_task` would lose the whole task. A stream with no task_created is left as it is.
std::size_t put_creation_first(std::vector<domain::Event>& events);

}  // namespace calvorine_core::task_stream
