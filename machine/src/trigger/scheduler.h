// The trigger scheduler: one pass (`tick`) answers "Run now" requests, publishes this machine's
// boards, then fires every switched-on schedule trigger that came due, re-arming each at its slot
// first; and the loop that runs a pass 5 s after start and 20 s after each pass ended, on one
// thread with an injectable clock. `tick` reads and re-arms the stored triggers through the
// registry it is given, one call at a time; any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/error.h"
#include "trigger/schedule.h"
#include "trigger/trigger.h"

namespace calvorine_machine::trigger::scheduler {

// A stored trigger as a pass reads it.
struct TickEntry {
  Trigger trigger{};
  // When its schedule starts counting; none: since it was last saved.
  std::optional<std::int64_t> armed_at;
  // Set for a switched-on schedule trigger whose rule reads; the others never come due.
  std::optional<schedule::Schedule> schedule;
  // Its first slot after it was armed: before that moment it cannot be due. None when no slot follows.
  std::optional<std::int64_t> first_slot;
};
using TickEntries = std::vector<TickEntry>;

// Where the stored triggers live; the application implements it over its registry. Each call is
// one short read or write of its own.
class TickRegistry {
 public:
  virtual ~TickRegistry() = default;
  // The switch that pauses every trigger of this machine.
  virtual calvorine_core::store::Result<bool> paused() = 0;
  // Every stored trigger, oldest first, with the schedules parsed.
  virtual calvorine_core::store::Result<std::shared_ptr<const TickEntries>> entries() = 0;
  virtual calvorine_core::store::Result<void> set_armed_at(const std::string& trigger_id, std::int64_t at) = 0;
};

// What a pass hands on to the trigger service; each reports its own failures.
struct TickHooks {
  // Answers the "Run now" requests waiting for this machine.
  std::function<void(std::int64_t now)> honour_requests;
  // Publishes this machine's trigger boards.
  std::function<calvorine_core::store::Result<void>(std::int64_t now)> publish_boards;
  // Fires one due trigger with the cause "schedule".
  std::function<calvorine_core::store::Result<void>(const TickEntry&, const schedule::Due&)> fire;
};

// One pass at `now`. Fails only when the pause switch or the trigger list cannot be read, or a
// re-arm fails (the remaining due triggers are found again by the next pass).
calvorine_core::store::Result<void> tick(TickRegistry& registry, const TickHooks& hooks, std::int64_t now);

// Where the loop takes the time and waits; tests give one of their own.
class SchedulerClock {
 public:
  virtual ~SchedulerClock() = default;
  virtual std::int64_t now_ms() = 0;
  // Waits `ms` or until `stop` is set; true when stopped.
  virtual bool wait(std::int64_t ms, std::mutex& mu, std::condition_variable& cv, const bool& stop) = 0;
};
SchedulerClock& wall_clock();

// The loop's thread; stopping (and destruction) ends the wait at once and joins.
class Scheduler {
 public:
  Scheduler(std::function<void(std::int64_t now)> pass, SchedulerClock& clock);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  void stop();

  static constexpr std::string_view kThreadName = "trigger-scheduler";
  static constexpr std::int64_t kFirstDelayMs = 5'000;
  static constexpr std::int64_t kPeriodMs = 20'000;

 private:
  std::mutex mu_;  // guards stop_
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace calvorine_machine::trigger::scheduler
