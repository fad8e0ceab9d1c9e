/*
 * Keeps one start time per task under a lock, which a report resets and a due reminder restarts.
 */
#include "mcp/progress_pulse.h"

namespace calvorine_machine::mcp::hooks {

bool ProgressPulse::due(std::string_view task_id, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = last_.find(std::string(task_id));
  if (it == last_.end()) {
    last_.emplace(std::string(task_id), now);
    return false;
  }
  // A clock that went back counts as no time passed.
  const auto elapsed = now > it->second ? now - it->second : Clock::duration::zero();
  if (elapsed < kInterval) return false;
  // Left unchanged on a false answer, so frequent asking cannot postpone a reminder: asks at 0,
  // 299 and 300 seconds give false, false, true.
  it->second = now;
  return true;
}

void ProgressPulse::note(std::string_view task_id, Clock::time_point now) {
  std::lock_guard lock(mu_);
  last_.insert_or_assign(std::string(task_id), now);
}

void ProgressPulse::forget(std::string_view task_id) {
  std::lock_guard lock(mu_);
  last_.erase(std::string(task_id));
}

}  // namespace calvorine_machine::mcp::hooks
