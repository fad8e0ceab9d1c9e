#include "util/free_memory.h"

#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace calvorine_core::util {

namespace {
// Held while one trim runs. Two trims at once were not safe where glibc's allocator had not yet
// been set up (under the sanitizers, which bring an allocator of their own): the first call marks
// it set up before it is, and a second one read its empty lists and crashed.
std::mutex trim_mutex;
}  // namespace

void give_back_freed_memory() {
#ifdef __GLIBC__
  std::unique_lock lock(trim_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  ::malloc_trim(0);
#endif
}

}  // namespace calvorine_core::util
