// The asynchronous runtime of commands: a pool of worker threads that grows while every worker
// is busy, so calls that wait (git, network, a child program) never queue behind one another.
// submit() from any thread; shutdown() once, from the thread that ends the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace calvorine_lib {

class JobPool {
 public:
  // At most `max_threads` workers; idle ones end after `idle` without work.
  explicit JobPool(std::size_t max_threads = 1024, std::chrono::milliseconds idle = std::chrono::seconds(30));
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Runs `job` on a worker; false when the pool has shut down (the job is dropped unrun).
  bool submit(std::function<void()> job);
  // Refuses further jobs, drops the queued ones, and waits up to `grace` for running jobs; a job
  // still running after that is left to end with the process.
  void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Jobs queued or running.
  std::size_t in_flight() const;
  std::size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace calvorine_lib
