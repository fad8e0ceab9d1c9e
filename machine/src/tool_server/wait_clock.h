// The clock the tool server's waits and timers read: the approval waits (590 s), the session-id
// watcher (500 ms steps for an hour), the park and run-ending delays. Tests swap in a manual clock
// so nothing waits for real. Any thread; the manual clock guards its time with its own mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace calvorine_machine::mcp {

class WaitClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(Duration d) = 0;
  // Waits on `cv` (with `lock` held) until `ready` holds or the deadline passes; whether it held.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                          const std::function<bool()>& ready) = 0;
};

// The real steady clock.
class SteadyClock final : public WaitClock {
 public:
  TimePoint now() override;
  void sleep_for(Duration d) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                  const std::function<bool()>& ready) override;
};

// Time moves only when told: `advance` moves it for every waiter, `sleep_for` moves it by the
// sleep (so a polling loop runs through its hour at once). Waiters re-check every few real
// milliseconds.
class ManualClock final : public WaitClock {
 public:
  TimePoint now() override;
  void sleep_for(Duration d) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                  const std::function<bool()>& ready) override;
  void advance(Duration d);

 private:
  std::mutex mu_;  // guards now_
  TimePoint now_{};
};

std::shared_ptr<WaitClock> steady_clock();

}  // namespace calvorine_machine::mcp
