/*
 * Provides a real and a manual clock behind one interface. SteadyClock hands its calls to the
 * standard library and really waits, while ManualClock keeps a time of its own that moves only
 * through advance. steady_clock returns the same shared real clock on each call.
 */
#include "tool_server/wait_clock.h"

#include <thread>

namespace calvorine_machine::mcp {

WaitClock::TimePoint SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

bool SteadyClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                             const std::function<bool()>& ready) {
  return cv.wait_until(lock, deadline, ready);
}

WaitClock::TimePoint ManualClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::sleep_for(Duration d) {
  advance(d);
  std::this_thread::yield();
}

bool ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                             const std::function<bool()>& ready) {
  // The condition is checked before the deadline, so one that already holds gives true even when
  // time has run out.
  while (!ready()) {
    if (now() >= deadline) return false;
    // advance does not notify `cv`, so short real waits are needed for a waiter to see the moved
    // time.
    cv.wait_for(lock, std::chrono::milliseconds(2));
  }
  return true;
}

void ManualClock::advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

std::shared_ptr<WaitClock> steady_clock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace calvorine_machine::mcp
