// The shell's main loop: a queue of tasks run one at a time on the thread that calls run().
// post() and quit() from any thread; run() on the main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace calvorine_lib::shell {

class MainLoop {
 public:
  using Task = std::move_only_function<void()>;
  void post(Task task);
  // Runs posted tasks until quit() was called and the tasks posted before it have run.
  void run();
  void quit();
  // Runs the tasks queued now, on the calling thread; for tests that drive the loop by hand.
  std::size_t run_pending();
  bool on_loop_thread() const { return running_.load() && std::this_thread::get_id() == thread_; }

 private:
  // Bumps the futex word; wakes the loop only when it sleeps on it.
  void signal();

  std::mutex mu_;
  std::vector<Task> tasks_;  // guarded by mu_
  bool quit_ = false;                         // guarded by mu_
  std::atomic<std::uint32_t> posted_{0};      // the futex word: changes with every post and quit
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> running_{false};
  std::thread::id thread_{};
};

}  // namespace calvorine_lib::shell
