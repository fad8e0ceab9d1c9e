// Linked into the app tests: after each test, waits for the step work it set going on the process's
// runner to end. That runner is never destroyed (as in the program), so a step still running when
// its test ended would run into the next test, or into the process's exit and its leak check.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "runner/process_runner.h"
#include "runner/runner.h"

namespace {

namespace runner = calvorine_machine::circuit::runner;

class StepWorkGuard : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    auto* pool = dynamic_cast<runner::PoolExecutor*>(&runner::process_runner().executor());
    if (pool == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool->busy() != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "%s.%s left step work running for over a minute after it ended\n",
                     info.test_suite_name(), info.name());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new StepWorkGuard);
  return true;
}();

}  // namespace
