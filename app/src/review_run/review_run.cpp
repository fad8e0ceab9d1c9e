/*
 * Lists the circuits usable for review and stops a running review. Stopping first reads the task
 * and this machine's replica id to decide whether the request is allowed, then asks the run driver
 * to cancel the lane, and finally reads the task again for the answer.
 */
#include "review_run/review_run.h"

#include <utility>

#include "circuit_engine/review.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "session_commands/session_work.h"
#include "registry/circuits.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::review_run {

namespace events = calvorine_core::store::events;
using calvorine_core::circuit::Circuit;
using calvorine_core::domain::Task;
using commands::StoreError;

RunResult<std::vector<Circuit>> list_review_circuits(App& app, std::string project_id) {
  return app.state().with_registry([&](store::Registry& reg) -> RunResult<std::vector<Circuit>> {
    auto stored = CV_TRY(store::circuits::list(reg.connection(), project_id));
    std::vector<Circuit> review;
    for (auto& s : stored) {
      if (calvorine_core::circuit_engine::review::is_review_circuit(s.circuit)) review.push_back(std::move(s.circuit));
    }
    return review;
  });
}

RunResult<Task> cancel_review_run(App& app, std::string project_id, std::string task_id) {
  auto& state = app.state();
  // Shared by the check at the start and the answer at the end, and takes the ledger afresh on
  // each call.
  auto read_task = [&] {
    return commands::with_checked_ledger(state, project_id,
                                         [&](commands::sqlite::Connection& c) { return events::get_task(c, task_id); });
  };
  const Task task = CV_TRY(read_task());
  if (!task.review_run || !task.review_run->is_running()) {
    return std::unexpected(StoreError::other("no review is running on this task"));
  }
  const std::string here = CV_TRY(commands::with_checked_ledger(
      state, project_id, [](commands::sqlite::Connection& c) { return events::ensure_replica_id(c); }));
  const std::string& started_by = task.review_run->started_by;
  // A run with no recorded starter is not refused here, since nothing shows that it belongs to
  // another machine.
  if (!started_by.empty() && started_by != here) {
    return std::unexpected(StoreError::other("this review is running on another machine, and only that machine can stop it"));
  }
  // The lane's own lock guards the stop; the ledger is not held across it.
  auto runner = CV_TRY(session_commands::require_run_driver());
  CV_TRY_VOID(runner->cancel_review_lane(replica::of(app), project_id, task_id, "stopped by the user"));
  // The task read at the start is a copy from before the stop, so returning it would still show
  // the review as running.
  return read_task();
}

}  // namespace calvorine_lib::review_run
