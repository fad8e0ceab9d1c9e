/*
 * Runs submitted jobs on detached threads that share one locked State. submit() queues a job and
 * adds a thread when the idle ones cannot cover the queue; a thread leaves after an idle spell or
 * once the pool is shut.
 */
#include "lib/jobs.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "util/log.h"

namespace calvorine_lib {

// Held by shared pointer by the pool and each worker, so a worker that outlives the pool still has
// its mutex and counters. `mu` guards all of it.
struct JobPool::State {
  std::mutex mu;
  std::condition_variable work;
  std::condition_variable drained;
  std::deque<std::function<void()>> queue;
  std::size_t max_threads = 0;
  std::chrono::milliseconds idle{};
  std::size_t threads = 0;
  std::size_t idle_threads = 0;
  std::size_t running = 0;
  bool shut = false;
};

namespace {

// A job that throws ends itself, never its worker or the program.
void run_job(std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    calvorine_core::util::warn(std::string("a background job failed: ") + e.what());
  } catch (...) {
    calvorine_core::util::warn("a background job failed");
  }
  // Destroys what the job captured while the lock is free and before the job stops counting as
  // running.
  job = nullptr;
}

void worker(std::shared_ptr<JobPool::State> s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    ++s->idle_threads;
    const bool got = s->work.wait_for(lock, s->idle, [&] { return !s->queue.empty() || s->shut; });
    --s->idle_threads;
    if (s->shut || !got) break;
    auto job = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lock.unlock();
    run_job(job);
    lock.lock();
    --s->running;
    if (s->running == 0 && s->queue.empty()) s->drained.notify_all();
  }
  --s->threads;
  s->drained.notify_all();
}

}  // namespace

JobPool::JobPool(std::size_t max_threads, std::chrono::milliseconds idle) : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle = idle;
}

JobPool::~JobPool() { shutdown(); }

// A woken worker counts as idle until it has the lock again, so idle threads are compared with the
// queue's length: one idle and two queued starts another thread.
bool JobPool::submit(std::function<void()> job) {
  std::unique_lock lock(state_->mu);
  if (state_->shut) return false;
  state_->queue.push_back(std::move(job));
  // A new worker unless an idle one is free to take this job.
  if (state_->idle_threads < state_->queue.size() && state_->threads < state_->max_threads) {
    ++state_->threads;
    std::thread(worker, state_).detach();
  }
  lock.unlock();
  state_->work.notify_one();
  return true;
}

// Called from inside a job it would wait out the whole grace, because that job itself is still
// running.
void JobPool::shutdown(std::chrono::milliseconds grace) {
  std::unique_lock lock(state_->mu);
  if (!state_->shut) {
    state_->shut = true;
    state_->queue.clear();
  }
  state_->work.notify_all();
  state_->drained.wait_for(lock, grace, [&] { return state_->running == 0 && state_->threads == 0; });
}

std::size_t JobPool::in_flight() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size() + state_->running;
}

std::size_t JobPool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace calvorine_lib
