// The shell's main loop: a queue of tasks run one at a time on the thread that calls run().
// post() and quit() from any thread; run() on the main thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace calvorine_lib::shell {

class MainLoop {
 public:
  void post(std::function<void()> task);
  // Runs posted tasks until quit() was called and the tasks posted before it have run.
  void run();
  void quit();
  // Runs the tasks queued now, on the calling thread; for tests that drive the loop by hand.
  std::size_t run_pending();
  bool on_loop_thread() const { return running_.load() && std::this_thread::get_id() == thread_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> running_{false};
  std::thread::id thread_{};
};

}  // namespace calvorine_lib::shell
