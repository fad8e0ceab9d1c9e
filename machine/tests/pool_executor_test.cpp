#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "runner/runner.h"

namespace {

using calvorine_machine::circuit::runner::PoolExecutor;

bool becomes(PoolExecutor& pool, std::size_t busy) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.busy() != busy) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A job that waits does not hold up the next one, busy counts both while they run, and the pool's
// end waits for a job still running.
TEST(PoolExecutor, JobsRunSideBySideAndTheEndWaitsForThem) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> second_ran;
  std::atomic<bool> first_finished = false;
  std::thread late;
  {
    PoolExecutor pool;
    EXPECT_EQ(pool.busy(), 0U);
    ASSERT_TRUE(pool.post([released, &first_finished] {
      released.wait();
      first_finished = true;
    }));
    ASSERT_TRUE(pool.post([&second_ran] { second_ran.set_value(); }));
    ASSERT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(becomes(pool, 1));
    late = std::thread([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
  }
  late.join();
  EXPECT_TRUE(first_finished);
}

}  // namespace
