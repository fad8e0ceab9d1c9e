#include "trigger/scheduler.h"

#include <pthread.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "util/log.h"

namespace calvorine_machine::trigger::scheduler {

using calvorine_core::store::Result;

Result<void> tick(TickRegistry& registry, const TickHooks& hooks, std::int64_t now) {
  if (hooks.honour_requests) hooks.honour_requests(now);
  if (hooks.publish_boards) {
    if (auto published = hooks.publish_boards(now); !published) {
      calvorine_core::util::log_area("trigger scheduler",
                                     "could not publish this machine's triggers: " + published.error().display());
    }
  }
  if (CV_TRY(registry.paused())) return {};
  const auto entries = CV_TRY(registry.entries());
  // Collected first, fired after, in the order the triggers were made; `entries` keeps them alive.
  std::vector<std::pair<const TickEntry*, schedule::Due>> due;
  for (const auto& e : *entries) {
    // Most passes fall before a trigger's next slot: no calendar work is needed to know it is not due.
    if (!e.schedule || !e.first_slot || now < *e.first_slot) continue;
    if (auto d = e.schedule->due(e.armed_at.value_or(e.trigger.updated_at), now)) due.emplace_back(&e, *d);
  }
  for (const auto& [e, d] : due) {
    // Armed at the slot before the fire: a fire that fails or is refused never comes due again for it.
    CV_TRY_VOID(registry.set_armed_at(e->trigger.id, d.slot));
    if (!hooks.fire) continue;
    if (auto fired = hooks.fire(*e, d); !fired) {
      calvorine_core::util::log_line("trigger \"" + e->trigger.name + "\": " + fired.error().display());
    }
  }
  return {};
}

namespace {

class WallClock : public SchedulerClock {
 public:
  std::int64_t now_ms() override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
  }
  bool wait(std::int64_t ms, std::mutex& mu, std::condition_variable& cv, const bool& stop) override {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop; });
  }
};

}  // namespace

SchedulerClock& wall_clock() {
  static WallClock clock;
  return clock;
}

Scheduler::Scheduler(std::function<void(std::int64_t now)> pass, SchedulerClock& clock) {
  thread_ = std::thread([this, pass = std::move(pass), &clock] {
    // Named as the process's threads are listed; Linux keeps 15 characters of "trigger-scheduler".
    ::pthread_setname_np(::pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
    // The wait runs from the end of a pass, so passes never overlap.
    if (clock.wait(kFirstDelayMs, mu_, cv_, stop_)) return;
    for (;;) {
      pass(clock.now_ms());
      if (clock.wait(kPeriodMs, mu_, cv_, stop_)) return;
    }
  });
}

Scheduler::~Scheduler() { stop(); }

void Scheduler::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace calvorine_machine::trigger::scheduler
