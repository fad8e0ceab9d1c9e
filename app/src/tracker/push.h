// The tracker push queue: every local change of a linked task nudges it, and one worker thread per
// (project, task) runs a push-only reconcile once no nudge has come for the debounce delay, so a
// burst of edits reaches the issue as one push. `nudge` from any thread, never waiting for a tracker;
// the queue's map is guarded by its own mutex, held only for a lookup or an update.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "state/common.h"
#include "tracker/reconcile_task.h"

namespace calvorine_lib::tracker::push {

inline constexpr std::chrono::milliseconds kDebounce{1200};
// Attempts in a row for a task claimed elsewhere (a failed push is not tried again by itself).
inline constexpr int kRetries = 5;
// How long the exit waits for pushes still talking to a tracker.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

using PushFn = std::function<commands::CmdResult<service::ReconcileOutcome>(const std::string& project_id,
                                                                             const std::string& task_id)>;
using ChangedFn = std::function<void(const std::string& project_id, const std::string& task_id)>;

struct QueueOptions {
  std::chrono::milliseconds debounce = kDebounce;
  int retries = kRetries;
  PushFn push;        // the push-only reconcile of one task
  ChangedFn changed;  // after a push that took remote changes into the task
};

class Queue {
 public:
  explicit Queue(QueueOptions options);
  // Stops with the exit's grace.
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Pushes the task one debounce delay after the last nudge; a nudge while it pushes gives exactly
  // one more push. Dropped once the queue is stopping.
  void nudge(std::string project_id, std::string task_id);
  // Ends the waiting workers at once and waits up to `grace` for pushes still running; true when
  // every worker has ended. A push that outlasts the grace finishes alone; what it did not store is
  // pushed again after the next nudge, as the stored snapshot still shows the issue as last synced.
  bool stop(std::chrono::milliseconds grace);
  // Tasks queued or pushing.
  std::size_t pending() const;

  // What the queue and its workers share; opaque outside push.cpp.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The process-wide queue, pushing through `reconcile_detached`.
void nudge(std::string_view project_id, std::string_view task_id);
// Workers emit "task://updated" and wake the project's cloud sync through this handle; none
// (the start) emits nothing.
void set_app_handle(App* app);
// What the process-wide queue does after a push that took remote changes in: "task://updated"
// with the ids to every window, and the project's cloud sync woken; nothing without a handle.
void tell_windows(const std::string& project_id, const std::string& task_id);
// The exit: forgets the handle, then stops the process-wide queue with `grace`.
bool stop_workers(std::chrono::milliseconds grace = kStopGrace);

}  // namespace calvorine_lib::tracker::push
