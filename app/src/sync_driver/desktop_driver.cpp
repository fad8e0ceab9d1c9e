/*
 * Turns each list of pulled ids into one detached thread that works through the items in order, so
 * the calling sync loop gets control back at once. The public methods mainly choose the command
 * run per item and the wording of its failure line, while run_batch does the threading, counting
 * and logging. All batches share one counter under a mutex, and wait_for_batches sleeps on it
 * because a detached thread cannot be joined. Batches from separate calls may run side by side, so
 * order holds only within one batch.
 */
#include "sync_driver/desktop_driver.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/replica.h"
#include "runner/circuit_runner.h"
#include "session/stand_down.h"
#include "session_commands/session_work.h"
#include "steward/driver.h"
#include "triggers/service.h"
#include "util/log.h"
#include "wake/wake.h"

namespace calvorine_lib::sync_driver {

namespace {

using calvorine_core::util::log_line;
using Items = std::vector<std::string>;
// One item's work; the error text when it failed.
using ItemWork = std::function<std::optional<std::string>(App& app, const std::string& project_id,
                                                          const std::string& item)>;

// Process-wide rather than per driver, so a single wait covers the batches of every DesktopDriver
// that make_driver builds.
std::mutex batches_mu;  // guards batches_running; batches_cv waits on it
std::condition_variable batches_cv;
std::size_t batches_running = 0;

// Must pair with exactly one increment in run_batch: it is the thread's last act, or the catch
// block's when no thread could be started.
void batch_ended() {
  std::lock_guard lock(batches_mu);
  --batches_running;
  batches_cv.notify_all();
}

// R is a result type whose error offers display(). Success becomes nullopt, which run_batch reads
// as nothing to log.
template <class R>
std::optional<std::string> failure_of(const R& result) {
  if (result) return std::nullopt;
  return result.error().display();
}

// The batch on a thread of its own, its items one after another; a failed item is its line and
// the next one follows.
void run_batch(App* app, std::string project_id, Items items, std::string line_before, std::string line_after,
               ItemWork work) {
  // An empty list returns before anything is counted, so no thread starts for it.
  if (app == nullptr || items.empty()) return;
  {
    // Counted before the thread exists. If the thread counted itself, wait_for_batches could see
    // zero between the launch and the thread's first step and let the application go too early.
    std::lock_guard lock(batches_mu);
    ++batches_running;
  }
  try {
    // The thread owns its id, items and texts, since the caller's may be gone by the time it runs.
    // Only the App pointer is borrowed, and it must outlive the batch.
    std::thread([app, project_id = std::move(project_id), items = std::move(items),
                 line_before = std::move(line_before), line_after = std::move(line_after),
                 work = std::move(work)] {
      for (const std::string& item : items) {
        // With drive's texts, item t7 failing with "busy" is logged as "circuit: could not drive
        // t7 after a sync pull: busy".
        if (auto failed = work(*app, project_id, item)) log_line(line_before + item + line_after + *failed);
      }
      batch_ended();
    }).detach();
  } catch (const std::system_error& e) {
    // The next pull that touches the same work offers it again.
    batch_ended();
    log_line("not handing pulled work on for " + project_id + ", no thread for it: " + e.what());
  }
}

}  // namespace

void DesktopDriver::drive(const std::string& project_id, const std::vector<std::string>& task_ids) {
  run_batch(app_, project_id, task_ids, "circuit: could not drive ", " after a sync pull: ",
            [](App& app, const std::string& project, const std::string& task) -> std::optional<std::string> {
              auto replica = replica::of(app);
              auto ticked = calvorine_machine::circuit::runner::tick(replica, project, task);
              if (!ticked) return ticked.error().display();
              // Announced only after a tick that succeeded; a failed one has already left with its
              // error text.
              replica->task_updated(project, task);
              return std::nullopt;
            });
}

void DesktopDriver::honor_start_requests(const std::string& project_id, const std::vector<std::string>& task_ids) {
  run_batch(app_, project_id, task_ids, "could not honour the start request on ", ": ",
            [](App& app, const std::string& project, const std::string& task) {
              return failure_of(session_commands::honor_start_request(app.state(), project, task));
            });
}

void DesktopDriver::honor_session_requests(
    const std::string& project_id,
    const std::vector<std::pair<std::string, calvorine_core::domain::SessionRequestAction>>& requests) {
  // The command reads the request from the ledger itself; only the task goes with it.
  Items tasks;
  tasks.reserve(requests.size());
  // Keeps the order of the requests and any repeats, so a task named twice is worked twice.
  for (const auto& [task, action] : requests) tasks.push_back(task);
  run_batch(app_, project_id, std::move(tasks), "could not honour the session request on ", ": ",
            [](App& app, const std::string& project, const std::string& task) {
              return failure_of(session_commands::honor_session_request(app.state(), project, task));
            });
}

void DesktopDriver::honor_plan_decisions(const std::string& project_id, const std::vector<std::string>& task_ids) {
  run_batch(app_, project_id, task_ids, "could not take the plan decision requested on ", ": ",
            [](App& app, const std::string& project, const std::string& task) {
              return failure_of(session_commands::honor_plan_decision_request(app.state(), project, task));
            });
}

void DesktopDriver::honor_trigger_run_requests(const std::string& project_id,
                                               const std::vector<std::string>& request_ids) {
  run_batch(app_, project_id, request_ids, "could not honour the Run now request ", ": ",
            [](App& app, const std::string& project, const std::string& request) {
              return failure_of(triggers::honor_trigger_run_request(app, app.state(), project, request));
            });
}

void DesktopDriver::drive_initiatives(const std::string& project_id, const std::vector<std::string>& initiative_ids) {
  run_batch(app_, project_id, initiative_ids, "steward: could not advance ", " after a sync pull: ",
            [](App& app, const std::string& project, const std::string& initiative) {
              auto stepped = calvorine_machine::steward::advance(replica::of(app), project, initiative);
              // Reasons to wake may be waiting whatever became of the step.
              wake::maybe_wake(app, project, initiative);
              // The step's error is reported only now, so a failed advance still gets its wake and
              // its log line.
              return failure_of(stepped);
            });
}

void DesktopDriver::claims_lost(const std::string& project_id, const std::vector<std::string>& task_ids) {
  run_batch(app_, project_id, task_ids, "could not stand by on ", " after losing its claim: ",
            [](App& app, const std::string& project, const std::string& task) {
              return failure_of(
                  calvorine_machine::session::claim_lost_here(replica::of(app), app.state(), project, task));
            });
}

std::shared_ptr<calvorine_core::sync::host::CircuitDriver> make_driver(App* app) {
  return std::make_shared<DesktopDriver>(app);
}

bool wait_for_batches(std::chrono::milliseconds within) {
  std::unique_lock lock(batches_mu);
  // The count is tested before sleeping, so with no batch running this answers true at once. A
  // batch started during the wait prolongs it, and after false some batches are still using the
  // App.
  return batches_cv.wait_for(lock, within, [] { return batches_running == 0; });
}

}  // namespace calvorine_lib::sync_driver
