// The hand-offs between server threads and the main loop: tasks from many threads run one at a
// time on the loop thread in each poster's order, a sleeping loop or waiter is always woken, and
// a call keeps exactly one answer when several threads race to give it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "shell/invocation.h"
#include "shell/main_loop.h"

namespace calvorine_lib::shell {
namespace {

using namespace std::chrono_literals;

TEST(ShellHandoff, TasksFromManyThreadsRunOneAtATimeOnTheLoopInPostingOrder) {
  MainLoop loop;
  std::thread::id loop_thread;
  std::thread runner([&] {
    loop_thread = std::this_thread::get_id();
    loop.run();
  });
  constexpr int kPosters = 8;
  constexpr int kEach = 2000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> off_loop{false};
  std::vector<std::vector<int>> seen(kPosters);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        loop.post([&, p, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          if (!loop.on_loop_thread()) off_loop = true;
          seen[p].push_back(i);
          inside.fetch_sub(1);
        });
        // Now and then let the loop run dry, so that it sleeps and must be woken.
        if (i % 500 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  }
  for (auto& t : posters) t.join();
  loop.quit();
  runner.join();
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(off_loop);
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kEach)) << p;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[p][i], i) << p;
  }
}

// Posts after pauses shorter and longer than any spin; a lost wake-up would leave a task unrun.
TEST(ShellHandoff, ASleepingLoopIsWokenByEveryPost) {
  MainLoop loop;
  std::thread runner([&] { loop.run(); });
  for (auto pause : {0us, 50us, 150us, 400us, 3000us, 20000us}) {
    for (int round = 0; round < 5; ++round) {
      std::this_thread::sleep_for(pause);
      std::promise<void> ran;
      auto done = ran.get_future();
      loop.post([&] { ran.set_value(); });
      ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "pause " << pause.count() << "us";
    }
  }
  loop.quit();
  runner.join();
}

TEST(ShellHandoff, AWaiterGetsALateAnswerAndOnlyOneOfRacingAnswers) {
  for (auto delay : {0us, 30us, 500us, 10000us}) {
    auto slot = std::make_shared<AnswerSlot>();
    std::atomic<int> stored{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 4; ++i) {
      racers.emplace_back([&, i] {
        std::this_thread::sleep_for(delay);
        if (slot->deliver(Answer{true, std::to_string(i)})) ++stored;
      });
    }
    auto out = slot->wait();
    for (auto& t : racers) t.join();
    EXPECT_EQ(stored.load(), 1) << delay.count();
    ASSERT_TRUE(out.answer.has_value());
    EXPECT_TRUE(out.handled);
    EXPECT_TRUE(out.answer->json == "0" || out.answer->json == "1" || out.answer->json == "2" || out.answer->json == "3");
  }
  // Released unanswered from another thread after the dispatcher reported: the waiter is woken
  // with no answer.
  auto slot = std::make_shared<AnswerSlot>();
  slot->dispatched(true);
  std::thread late([&] {
    std::this_thread::sleep_for(5ms);
    slot->released();
  });
  auto none = slot->wait();
  late.join();
  EXPECT_FALSE(none.answer.has_value());
  EXPECT_TRUE(none.handled);
  EXPECT_FALSE(slot->deliver(Answer{true, "1"}));
}

}  // namespace
}  // namespace calvorine_lib::shell
