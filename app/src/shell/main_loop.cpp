#include "shell/main_loop.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "shell/futex.h"
#include "util/log.h"

namespace calvorine_lib::shell {

namespace {

// A task that throws is logged and dropped; the loop and the tasks behind it go on.
void run_task(MainLoop::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    calvorine_core::util::warn(std::string("a main-loop task failed: ") + e.what());
  } catch (...) {
    calvorine_core::util::warn("a main-loop task failed");
  }
  task = nullptr;
}

}  // namespace

void MainLoop::signal() {
  // Pairs with the loop's store of `sleeping_` before its last look at the word: either the loop
  // sees the new count, or this sees it asleep and wakes it.
  posted_.fetch_add(1, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst)) futex_wake_all(posted_);
}

void MainLoop::post(Task task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  signal();
}

void MainLoop::quit() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  signal();
}

void MainLoop::run() {
  thread_ = std::this_thread::get_id();
  running_ = true;
  std::vector<Task> batch;
  // Calls often come in bursts; a short spin after the last task catches the next one without a
  // sleep and a wake-up. Spinning never yields the CPU and never polls a timer.
  constexpr std::chrono::microseconds kSpin{200};
  for (;;) {
    const std::uint32_t seen = posted_.load(std::memory_order_acquire);
    bool stop = false;
    {
      std::lock_guard lock(mu_);
      batch.swap(tasks_);
      stop = batch.empty() && quit_;
    }
    if (stop) break;
    if (!batch.empty()) {
      // One at a time, in the order posted; a task may post more, which join the next batch.
      for (auto& task : batch) run_task(task);
      batch.clear();
      continue;
    }
    if (spin_until([&] { return posted_.load(std::memory_order_acquire) != seen; }, kSpin)) continue;
    sleeping_.store(true, std::memory_order_seq_cst);
    if (posted_.load(std::memory_order_seq_cst) == seen) futex_wait(posted_, seen);
    sleeping_.store(false, std::memory_order_relaxed);
  }
  running_ = false;
}

std::size_t MainLoop::run_pending() {
  std::vector<Task> now;
  {
    std::lock_guard lock(mu_);
    now.swap(tasks_);
  }
  for (auto& t : now) run_task(t);
  return now.size();
}

}  // namespace calvorine_lib::shell
