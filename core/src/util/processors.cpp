/*
 * Counts the processors in the scheduler's affinity mask, falling back to the hardware count.
 */
#include "util/processors.h"

#include <sched.h>

#include <thread>

namespace calvorine_core::util {

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown.
  return n == 0 ? 1 : n;
}

}  // namespace calvorine_core::util
