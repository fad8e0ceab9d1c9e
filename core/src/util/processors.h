// How many processors this program may run on, for sizing pools of worker threads.
// Any thread.
#pragma once

#include <cstddef>

namespace calvorine_core::util {

// The processors of this process's CPU set (narrowed by a container or taskset), else those the
// machine has; at least 1. A pool larger than that only makes its threads take turns.
std::size_t usable_processors();

}  // namespace calvorine_core::util
