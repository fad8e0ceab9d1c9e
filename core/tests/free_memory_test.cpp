// Giving freed memory back from many threads at once: the trims take turns, so the allocator is
// never read before it is set up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/free_memory.h"

namespace calvorine_core::util {
namespace {

// Each child starts as this process did, with the allocator's first trim still to come (nothing in
// this test's parent trims), and lets eight threads ask at the same moment. Glibc marks its
// allocator set up before it is, so two first trims at once crashed about one child in three.
TEST(FreeMemory, ManyThreadsAtOnceGiveBackWithoutCrashing) {
  for (int child = 0; child < 20; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&go] {
          while (!go.load()) std::this_thread::yield();
          give_back_freed_memory();
        });
      }
      go = true;
      for (auto& t : threads) t.join();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child << " status " << status;
  }
}

}  // namespace
}  // namespace calvorine_core::util
