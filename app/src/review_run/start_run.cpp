/*
 * Starts a review run on a task. The chosen circuit is loaded or built, has the circuits it uses
 * inlined, is checked against the review rules and is then fitted to the request. Only after that
 * are worktrees cut, a manifest written and the run started, all under one new run id. A failure
 * in those last steps tears the run down again, and a lock covers the whole sequence.
 */
#include "review_run/start_run.h"

#include <mutex>
#include <utility>

#include "circuit_catalogue/installed_harnesses.h"
#include "circuit_engine/review.h"
#include "domain/event.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "review_session/ledger_ops.h"
#include "review_session/start.h"
#include "runner/circuit_runner.h"
#include "runner/review_lane.h"
#include "registry/circuits.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::review_run {

namespace events = calvorine_core::store::events;
namespace review_lane = calvorine_machine::circuit::review_lane;
using calvorine_core::circuit::Circuit;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using commands::StoreError;

// The subject is the task as a whole; the project and its base branches come from the ledger, and
// an error there returns before any worktree is cut.
StartResult<std::vector<calvorine_machine::mcp::review::BoundRepo>> cut_task_worktrees(
    commands::AppState& state, const std::string& project_id, const std::string& task_id,
    const std::filesystem::path& folder) {
  const auto ctx = CV_TRY(review_session::worktree_project(state, project_id));
  const calvorine_core::domain::ChangesSubject subject{calvorine_core::domain::ChangesSubject::Task{task_id}};
  return review_session::cut_worktrees(state, project_id, subject, ctx.project, ctx.base_branches, folder);
}

StartResult<void> refuse_unless_runnable_review(const Circuit& circuit) {
  auto issues = calvorine_machine::circuit::validate(circuit);
  // Merges the general circuit problems with the review-specific ones, so a person sees both kinds
  // in one refusal.
  for (auto& issue : calvorine_core::circuit_engine::review::issues(circuit)) issues.push_back(std::move(issue));
  std::vector<std::string> messages;
  for (const auto& issue : issues) {
    if (!issue.blocking) continue;
    // Drops a message only when it equals the last one kept: A, A, B becomes A, B, but A, B, A
    // keeps all three.
    if (!messages.empty() && messages.back() == issue.message) continue;
    messages.push_back(issue.message);
  }
  if (messages.empty()) return {};
  std::string text = "the circuit \"" + circuit.name + "\" can't run as a review:";
  for (const auto& m : messages) text += " " + m;
  return std::unexpected(StoreError::other(std::move(text)));
}

StartResult<Task> start_review_run(App& app, std::string project_id, std::string task_id, CircuitRef circuit,
                                  calvorine_core::domain::ReviewRunRequest request) {
  auto& state = app.state();
  // Two starts on one task go one after the other: the second finds the first's run running.
  const auto start_lock = state.start_lock(task_id + "#review");
  // Held until the function returns, so no second start can slip in between the check for a
  // running review and the start itself. The suffix gives review starts a lock key of their own.
  std::lock_guard held(*start_lock);
  const Task task = CV_TRY(commands::with_checked_ledger(
      state, project_id, [&](commands::sqlite::Connection& c) { return events::get_task(c, task_id); }));
  if (task.review_run && task.review_run->is_running()) {
    return std::unexpected(StoreError::other("a review is already running on this task. Stop it first."));
  }
  if (task.state == TaskState::Canceled) {
    return std::unexpected(StoreError::other("this task is canceled, so there is nothing to review"));
  }
  // A kind sent by the caller is kept; otherwise it follows the form of the reference. It is
  // filled in here so that the panel builder and the run itself receive the completed request.
  if (!request.reviewer_kind) {
    request.reviewer_kind = std::holds_alternative<CircuitRef::Id>(circuit.v)      ? "circuit"
                            : std::holds_alternative<CircuitRef::Draft>(circuit.v) ? "draft"
                                                                                   : "panel";
  }
  Circuit chosen;
  if (const auto* id = std::get_if<CircuitRef::Id>(&circuit.v)) {
    auto stored = CV_TRY(state.with_registry([&](store::Registry& reg) { return store::circuits::get(reg.connection(), id->id); }));
    // A failed registry read has already returned its own error, so an empty result here means the
    // circuit is simply not stored.
    if (!stored) {
      return std::unexpected(StoreError::other("that circuit (" + id->id +
                                               ") isn't on this machine \u2014 circuits aren't shared between members."));
    }
    chosen = std::move(stored->circuit);
  } else if (auto* draft = std::get_if<CircuitRef::Draft>(&circuit.v)) {
    chosen = std::move(draft->circuit);
  } else {
    chosen = review_lane::panel_circuit(request);
  }
  const auto replica = replica::of(app);
  Circuit inlined = CV_TRY(calvorine_machine::circuit::runner::inline_used_circuits(*replica, chosen));
  // Checked after inlining so that problems inside the used circuits are found too, and before any
  // folder or worktree exists, so a refusal leaves nothing to tear down.
  CV_TRY_VOID(refuse_unless_runnable_review(inlined));
  review_lane::apply_request(inlined, request);
  // Made up front because the worktree folder, the manifest, the start and the teardown all need
  // the same id.
  const auto run_id = calvorine_core::domain::Event::new_id();
  const auto folder = CV_TRY(review_lane::worktrees_dir(run_id));
  // Wrapped in a lambda so that an early return from any step lands in one result and still
  // reaches the teardown below; directly in the function it would skip it.
  auto started = [&]() -> StartResult<Task> {
    const auto bound = CV_TRY(cut_task_worktrees(state, project_id, task_id, folder));
    std::vector<review_lane::ReviewedRepo> repos;
    for (const auto& b : bound) repos.push_back(review_lane::ReviewedRepo{b.repo, b.left_base, b.tip});
    // Written before the start, so the run's record of each repository with its base and tip is in
    // place when the lane begins.
    CV_TRY_VOID(review_lane::write_manifest(run_id, repos));
    return review_lane::start(replica, project_id, task_id, run_id, inlined, request);
  }();
  // Also covers a partial failure, such as worktrees cut but no manifest written; the caller still
  // receives the original error.
  if (!started) review_lane::teardown(*replica, project_id, task_id, run_id);
  return started;
}

}  // namespace calvorine_lib::review_run
