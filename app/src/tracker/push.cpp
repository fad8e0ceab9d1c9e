#include "tracker/push.h"

#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "desktop_host/host.h"
#include "json/value.h"

namespace calvorine_lib::tracker::push {

namespace json = calvorine_core::json;
using Clock = std::chrono::steady_clock;
using Key = std::pair<std::string, std::string>;  // (project id, task id)
using service::ReconcileOutcome;

// What the queue and its workers share; a worker keeps it alive while it runs, so a push that
// outlasts the queue's stop still has its slot map.
struct Queue::Shared {
  struct Slot {
    Clock::time_point deadline;  // the worker pushes once this has passed
    bool nudged = true;          // nudged since the worker began its last push
  };
  QueueOptions options;
  std::mutex mu;  // guards slots, live, stopping
  std::condition_variable wake;   // a waiting worker: stop was asked
  std::condition_variable ended;  // a worker ended
  std::map<Key, Slot> slots;
  std::size_t live = 0;
  bool stopping = false;
};

namespace {

void log_push_failure(const std::string& task_id, const std::string& why) {
  std::cerr << "tracker: could not push " << task_id << " to its issue: " << why << std::endl;
}

// One worker: wait for the deadline, push, re-arm while nudged or to be retried, then end.
void work(const std::shared_ptr<Queue::Shared>& shared, const Key& key) {
  Queue::Shared& q = *shared;
  const auto debounce = q.options.debounce;
  int attempts = 0;  // pushes in a row that found the task claimed
  std::unique_lock lock(q.mu);
  const auto leave = [&] {
    q.slots.erase(key);
    --q.live;
    q.ended.notify_all();
  };
  while (true) {
    auto it = q.slots.find(key);
    while (!q.stopping && it != q.slots.end() && Clock::now() < it->second.deadline) {
      q.wake.wait_until(lock, it->second.deadline);
      it = q.slots.find(key);  // a nudge during the wait moved the deadline
    }
    if (q.stopping || it == q.slots.end()) return leave();
    it->second.nudged = false;
    lock.unlock();

    bool retry = false;
    auto pushed = q.options.push(key.first, key.second);
    if (!pushed) {
      // Not tried again by itself: the stored snapshot still shows the issue as last synced, so
      // the next nudge or sweep pushes the whole difference.
      log_push_failure(key.second, pushed.error().display());
      attempts = 0;
    } else if (*pushed == ReconcileOutcome::Busy) {
      retry = ++attempts < q.options.retries;
    } else {
      attempts = 0;
      if (*pushed == ReconcileOutcome::Changed && q.options.changed) q.options.changed(key.first, key.second);
    }

    lock.lock();
    it = q.slots.find(key);
    if (q.stopping || it == q.slots.end()) return leave();
    if (it->second.nudged) {
      attempts = 0;
      it->second.deadline = Clock::now() + debounce;
    } else if (retry) {
      // A claimed task waits one delay.
      it->second.deadline = Clock::now() + debounce;
    } else {
      return leave();
    }
    it->second.nudged = false;
  }
}

}  // namespace

Queue::Queue(QueueOptions options) : shared_(std::make_shared<Shared>()) { shared_->options = std::move(options); }

Queue::~Queue() { stop(kStopGrace); }

void Queue::nudge(std::string project_id, std::string task_id) {
  Key key{std::move(project_id), std::move(task_id)};
  std::lock_guard lock(shared_->mu);
  if (shared_->stopping) return;
  const auto deadline = Clock::now() + shared_->options.debounce;
  auto [it, fresh] = shared_->slots.try_emplace(key, Shared::Slot{deadline, true});
  if (!fresh) {
    it->second.deadline = deadline;
    it->second.nudged = true;
    return;
  }
  try {
    std::thread(work, shared_, key).detach();
    ++shared_->live;
  } catch (const std::system_error& e) {
    // No thread, no push now; the next nudge or sweep pushes the whole difference.
    shared_->slots.erase(it);
    log_push_failure(key.second, std::string("no thread could be started: ") + e.what());
  }
}

bool Queue::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(shared_->mu);
  shared_->stopping = true;
  shared_->wake.notify_all();
  return shared_->ended.wait_for(lock, grace, [&] { return shared_->live == 0; });
}

std::size_t Queue::pending() const {
  std::lock_guard lock(shared_->mu);
  return shared_->slots.size();
}

namespace {

// The application handle workers report through; guarded by `push_app_mutex`, which is also held
// while a worker emits, so the exit never forgets a handle in use.
std::mutex push_app_mutex;
App* push_app = nullptr;

json::Value updated_payload(const std::string& project_id, const std::string& task_id) {
  json::Object o;
  o.emplace_back("projectId", json::Value(project_id));
  o.emplace_back("taskId", json::Value(task_id));
  return json::Value::object(std::move(o));
}

}  // namespace

void tell_windows(const std::string& project_id, const std::string& task_id) {
  std::lock_guard lock(push_app_mutex);
  if (push_app == nullptr) return;
  host::of(*push_app)->emit("task://updated", updated_payload(project_id, task_id));
  commands::notify_local_change(project_id);
}

namespace {

// Never destroyed: a push still running at the process's end may touch it.
Queue& process_queue() {
  static Queue* queue = new Queue(QueueOptions{
      kDebounce, kRetries,
      [](const std::string& project_id, const std::string& task_id) {
        return service::reconcile_detached(project_id, task_id, false);
      },
      tell_windows});
  return *queue;
}

}  // namespace

void nudge(std::string_view project_id, std::string_view task_id) {
  process_queue().nudge(std::string(project_id), std::string(task_id));
}

void set_app_handle(App* app) {
  std::lock_guard lock(push_app_mutex);
  push_app = app;
}

bool stop_workers(std::chrono::milliseconds grace) {
  set_app_handle(nullptr);
  return process_queue().stop(grace);
}

}  // namespace calvorine_lib::tracker::push
