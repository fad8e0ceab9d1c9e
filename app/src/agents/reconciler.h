// The reconciler thread, "agents-reconcile": every 2 s it matches the fleet to the agent processes
// that run, so an agent's end is stamped without a page looking. `spawn_reconciler` and
// `stop_reconciler` are start-up's and the exit's (main thread); a pass runs on the thread alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "agents/agents.h"

namespace calvorine_lib::agents {

// The loop's thread: the first pass at once, then one per period; stopping (and destruction) ends
// the wait at once and joins.
class Reconciler {
 public:
  static constexpr std::chrono::milliseconds kPeriod{2000};
  static constexpr const char* kThreadName = "agents-reconcile";

  // `sources` is asked anew for every pass, so each reads the state as it is then. Throws
  // `std::system_error` when the thread cannot be started.
  explicit Reconciler(std::function<Sources()> sources, std::chrono::milliseconds period = kPeriod);
  ~Reconciler();
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;
  void stop();

 private:
  std::mutex mu_;  // guards stop_
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// The application's one reconciler; a second spawn while one runs does nothing. When the thread
// cannot be started, no reconciler runs and nothing is said.
void spawn_reconciler(std::function<Sources()> sources);
// Ends and joins it; nothing when none runs.
void stop_reconciler();

}  // namespace calvorine_lib::agents
