// The scheduler's loop on a clock of the test's: when it runs its passes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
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
  std::string thread_name;
  {
    Scheduler s(
        [&](std::int64_t now) {
          char name[16] = {};
          ::pthread_getname_np(::pthread_self(), name, sizeof name);
          std::lock_guard lock(mu);
          passes.push_back(now);
          thread_name = name;
        },
        clock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu);
        if (passes.size() >= 3) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }  // stopping wakes the last wait and joins
  EXPECT_EQ(passes, (std::vector<std::int64_t>{6000, 26000, 46000}));
  // Linux keeps a thread's name to 15 characters.
  EXPECT_EQ(thread_name, "trigger-schedul");
  EXPECT_EQ(clock.waits, (std::vector<std::int64_t>{5000, 20000, 20000, 20000}));
}

}  // namespace
}  // namespace calvorine_machine::trigger::scheduler
