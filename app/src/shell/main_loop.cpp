#include "shell/main_loop.h"

#include <utility>

namespace calvorine_lib::shell {

void MainLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    ++queued_;
  }
  cv_.notify_one();
}

void MainLoop::quit() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_one();
}

void MainLoop::run() {
  thread_ = std::this_thread::get_id();
  running_ = true;
  for (;;) {
    std::function<void()> task;
    // A call in flight is usually followed at once by the next; spin briefly before sleeping.
    for (int i = 0; i < 2000 && queued_.load(std::memory_order_acquire) == 0; ++i) std::this_thread::yield();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !tasks_.empty() || quit_; });
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      --queued_;
    }
    task();
  }
  running_ = false;
}

std::size_t MainLoop::run_pending() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(mu_);
    now.swap(tasks_);
    queued_ = 0;
  }
  for (auto& t : now) t();
  return now.size();
}

}  // namespace calvorine_lib::shell
