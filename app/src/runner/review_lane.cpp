/*
 * Closes a review run: its end is recorded in the ledger, then its worktrees are torn down and the
 * task is announced as updated. finish handles a run that came to its own end and adds the panel's
 * verdict; cancel_locked handles one stopped from outside with a reason. Both do nothing for a run
 * already over, and both return before the teardown when the ledger write fails, so the folder is
 * still there for another attempt.
 */
#include "runner/review_lane.h"

#include <iostream>

#include "agent/git/names.h"
#include "agent/git/sweep.h"
#include "circuit/review.h"
#include "domain/event.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "store/data_paths.h"

namespace calvorine_machine::circuit::review_lane {

namespace cc = calvorine_core::circuit;
namespace payload = calvorine_core::domain::payload;

Result<void> finish(Replica& replica, const std::string& project_id, const calvorine_core::domain::Task& task) {
  if (!task.review_run || task.review_run->finished_at) return {};
  const auto& run = *task.review_run;
  const auto verdict = cc::review::panel_verdict(run);
  // A verdict outweighs the run's status: a run that didn't complete but still has a verdict is
  // recorded as a success, and failure is kept for one with neither.
  const bool failed = run.status != cc::RunStatus::Completed && !verdict;
  const auto at = now_millis(replica);
  auto done = ledger<void>(replica, project_id, [&](Connection& c) -> Result<void> {
    CV_TRY_VOID(append(c, task.id,
                       payload::RunFinished{run.run_id, failed ? cc::RunOutcome::Failure : cc::RunOutcome::Success,
                                            run.reason},
                       at));
    // A run without a verdict still gets its RunFinished event; a verdict event follows it in the
    // same ledger call and with the same time.
    if (!verdict) return {};
    // The verdict is filed under the run's own actor and tagged with its circuit name and run id,
    // so it can be traced back to this run.
    calvorine_core::domain::ReviewerTag reviewer;
    reviewer.name = run.circuit.name;
    reviewer.run_id = run.run_id;
    payload::ReviewVerdictSubmitted submitted{calvorine_core::domain::Event::new_id(), verdict->verdict,
                                              verdict->summary, verdict->not_checked, reviewer};
    auto stored = calvorine_core::store::events::append_event(c, task.id,
                                                              calvorine_core::domain::review_run_actor(run.run_id),
                                                              submitted, at);
    if (!stored) return std::unexpected(std::move(stored).error());
    return {};
  });
  if (!done) return done;
  teardown(replica, project_id, task.id, run.run_id);
  task_updated(replica, project_id, task.id);
  if (verdict) {
    const bool pass = verdict->verdict == calvorine_core::domain::ReviewVerdict::Pass;
    replica.notify("Review finished", "\"" + run.circuit.name + "\" finished: " + (pass ? "pass" : "fail") + ".");
  } else {
    replica.notify("Review finished", "\"" + run.circuit.name + "\" finished without a verdict.");
  }
  return {};
}

Result<void> cancel_locked(Replica& replica, const std::string& project_id, const std::string& task_id,
                           const std::string& reason) {
  // The task is read afresh here, so a run that has finished in the meantime is seen as not
  // running and gets no second RunFinished.
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  if (!task->review_run || !task->review_run->is_running()) return {};
  const auto run_id = task->review_run->run_id;
  auto done = ledger<void>(replica, project_id, [&](Connection& c) {
    return append(c, task_id, payload::RunFinished{run_id, cc::RunOutcome::Failure, reason}, now_millis(replica));
  });
  if (!done) return done;
  teardown(replica, project_id, task_id, run_id);
  task_updated(replica, project_id, task_id);
  return {};
}

void close_superseded(Replica& /*replica*/, const std::string& /*project_id*/, const std::string& /*task_id*/,
                      const std::optional<std::string>& /*keep*/) {
  // Review runs hold evaluation tokens only once evaluation agents run on this machine; until
  // then no earlier review run can still be working.
}

void teardown(Replica& replica, const std::string& project_id, const std::string& /*task_id*/,
              const std::string& run_id) {
  auto root = calvorine_machine::store::paths::data_dir();
  if (!root) return;
  // The "run-" prefix has to match the one the start-up sweep of session worktrees spares, else
  // that sweep could take a run's folder.
  const auto folder = *root / "review-worktrees" / ("run-" + run_id);
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return;
  std::vector<std::string> repos;
  if (auto project = replica.project(project_id)) repos = project->repo_paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_directory()) continue;
    const auto name = calvorine_machine::agent::git::lossy_utf8(entry.path().filename().string());
    // A worktree's folder is named after its repository, so the name leads to the repository whose
    // git records must drop it; that comes before the whole folder is deleted below.
    for (const auto& repo : repos) {
      if (calvorine_machine::agent::git::worktree_name(repo) != name) continue;
      for (const auto& problem : calvorine_machine::agent::git::remove_detached_worktree(repo, entry.path())) {
        std::cerr << "review run " << run_id << ": " << problem << "\n";
      }
      break;
    }
  }
  std::filesystem::remove_all(folder, ec);
  if (ec) std::cerr << "review run " << run_id << ": could not remove " << folder.string() << ": " << ec.message() << "\n";
}

}  // namespace calvorine_machine::circuit::review_lane
