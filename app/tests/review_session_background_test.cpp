#include "review_session/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace rs = calvorine_lib::review_session;
using namespace std::chrono_literals;

// Ending a session must wait for its own threads and only its own.
TEST(ReviewSessionBackground, JoiningASessionWaitsForItsThreadsAndNoOthers) {
  std::atomic<bool> mine_done{false};
  std::atomic<bool> release_other{false};
  std::atomic<bool> other_done{false};
  ASSERT_TRUE(rs::run_for_session("a", [&] {
    std::this_thread::sleep_for(150ms);
    mine_done = true;
  }));
  ASSERT_TRUE(rs::run_for_session("b", [&] {
    while (!release_other) std::this_thread::sleep_for(5ms);
    other_done = true;
  }));
  rs::join_session("a");  // returns while "b" is still held
  EXPECT_TRUE(mine_done);
  EXPECT_FALSE(other_done);
  release_other = true;
  rs::join_all_sessions();
  EXPECT_TRUE(other_done);
}

// A thread that starts work for another session while it runs is not waited on by its own joiner
// holding the owner's lock (which would deadlock).
TEST(ReviewSessionBackground, AThreadMayStartAnotherWhileItsSessionIsJoined) {
  std::atomic<int> ran{0};
  ASSERT_TRUE(rs::run_for_session("outer", [&] {
    std::this_thread::sleep_for(50ms);
    (void)rs::run_for_session("inner", [&] { ++ran; });
    ++ran;
  }));
  rs::join_session("outer");
  rs::join_session("inner");
  EXPECT_EQ(ran.load(), 2);
}
