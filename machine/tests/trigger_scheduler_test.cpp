// The scheduler's loop on a clock of the test's: when it runs its passes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "trigger/scheduler.h"

namespace calvorine_machine::trigger::scheduler {
namespace {

// The loop waits 5 s, then 20 s after each pass, on the clock it is given.
class StepClock : public SchedulerClock {
 public:
  std::int64_t now_ms() override { return now; }
  bool wait(std::int64_t ms, std::mutex& mu, std::condition_variable& cv, const bool& stop) override {
    std::unique_lock lock(mu);
    waits.push_back(ms);
    now += ms;
    if (waits.size() >= 4) {
      cv.wait(lock, [&] { return stop; });
      return true;
    }
    return stop;
  }
  std::int64_t now = 1000;
  std::vector<std::int64_t> waits;
};

TEST(TriggerSchedulerLoop, WaitsFiveSecondsThenTwentyAfterEachPass) {
  StepClock clock;
  std::mutex mu;
  std::vector<std::int64_t> passes;
  {
    Scheduler s(
        [&](std::int64_t now) {
          std::lock_guard lock(mu);
          passes.push_back(now);
        },
        clock);
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (passes.size() >= 3) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }  // stopping wakes the last wait and joins
  EXPECT_EQ(passes, (std::vector<std::int64_t>{6000, 26000, 46000}));
  EXPECT_EQ(clock.waits, (std::vector<std::int64_t>{5000, 20000, 20000, 20000}));
}

}  // namespace
}  // namespace calvorine_machine::trigger::scheduler
