/*
 * Reads the system clock in milliseconds, unless one atomic value shared by the process overrides
 * it for now_ms.
 */
#include "util/clock.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace calvorine_core::util {

namespace {
// Marks the clock as not pinned, so this one value cannot itself be pinned.
constexpr std::int64_t kUnpinned = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> pinned{kUnpinned};
}  // namespace

std::int64_t wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t now_ms() {
  // Loaded once, so the value tested is the value returned.
  const std::int64_t p = pinned.load(std::memory_order_relaxed);
  if (p != kUnpinned) return p;
  return wall_ms();
}

void pin_clock(std::optional<std::int64_t> ms) { pinned.store(ms ? *ms : kUnpinned, std::memory_order_relaxed); }

}  // namespace calvorine_core::util
