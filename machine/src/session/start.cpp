/*
 * Starts circuit runs on tasks: it chooses and checks the circuit, takes a task over from another
 * machine when asked, and hands the circuit to the installed run driver. `start_task` passes
 * through the claim and run checks to `plan_run` and then `begin_run`, all under the task's start
 * lock. `begin_unattended_run` uses the same lock but is given its circuit and makes no claim
 * check. A refusal begins no run, yet a take-over written before a later refusal stays in the
 * ledger.
 */
#include "session/start.h"

#include <cctype>
#include <iostream>
#include <mutex>

#include "discovery/discovery.h"
#include "domain/actor.h"
#include "domain/payloads/coordination.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "process_groups/start_trace.h"
#include "replica/replica.h"
#include "session/start_worktrees.h"
#include "session/with_ledger.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::TaskState;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

// The agent program the start uses, checked to be installed.
Result<const calvorine_machine::harness::Harness*> checked_harness(SessionHost& state, const std::string& project_id,
                                                                    const Task& task) {
  auto setting = state.agent_harness(project_id);
  if (!setting) return std::unexpected(std::move(setting).error());
  // The empty first argument means this start names no program itself, which leaves the task's own
  // choice and the project's setting to decide.
  const auto& harness = calvorine_machine::harness::resolve_harness(std::nullopt, task.harness, *setting);
  auto found = calvorine_machine::harness::preflight_for(harness);
  if (!found) return std::unexpected(std::move(found).error());
  // A pointer, because the result type cannot hold a reference; it is not null on success.
  return &harness;
}

}  // namespace

// Prepares the circuit without beginning it. An absent `circuit_id` is passed on as it is, leaving
// the choice to the driver.
Result<Circuit> plan_run(SessionHost& state, const std::string& project_id, const Task& task, bool plan,
                         const std::optional<std::string>& circuit_id) {
  auto harness = checked_harness(state, project_id, task);
  if (!harness) return std::unexpected(std::move(harness).error());
  // Refused before any circuit is resolved, since the answer depends on the agent program alone.
  if (plan && !(*harness)->capabilities().plan_mode) {
    return std::unexpected(StoreError::other(
        std::string((*harness)->display_name()) +
        " has no plan mode — start the task normally, or switch this project's coding agent to one that does."));
  }
  auto driver = require_run_driver();
  if (!driver) return std::unexpected(std::move(driver).error());
  auto circuit = (*driver)->resolve_circuit(state.replica(), project_id, task, circuit_id);
  if (!circuit) return std::unexpected(std::move(circuit).error());
  auto runnable = (*driver)->ensure_runnable(*circuit);
  if (!runnable) return std::unexpected(std::move(runnable).error());
  if (plan) {
    // Only the first agent session whose goal is not a rebase is marked. With a rebase session
    // followed by work sessions A and B, A plans and B runs normally. If no step qualifies, the
    // circuit is returned unmarked and the start still goes on.
    for (auto* step : circuit->steps_mut()) {
      auto* session = step->kind.get_if<calvorine_core::circuit::StepKind::AgentSession>();
      if (session == nullptr || session->goal == calvorine_core::circuit::SessionGoal::Rebase) continue;
      session->plan = true;
      break;
    }
  }
  return circuit;
}

// Takes no lock itself; both callers in this code hold the task's start lock across it. The
// circuit is moved into the driver.
Result<Task> begin_run(SessionHost& state, const std::string& project_id, const std::string& task_id, bool plan,
                       Circuit circuit, const std::optional<std::string>& starter) {
  auto driver = require_run_driver();
  if (!driver) return std::unexpected(std::move(driver).error());
  return (*driver)->begin(state.replica(), project_id, task_id, plan, std::move(circuit), starter);
}

Result<Task> begin_unattended_run(SessionHost& state, const std::string& project_id,
                                  const std::string& task_id, Circuit circuit) {
  // The handle is declared before the guard and so destroyed after it, which keeps the mutex alive
  // until it is unlocked.
  const auto lock = state.start_lock(task_id);
  std::lock_guard held(*lock);
  if (state.task_sessions().is_running(task_id)) {
    return std::unexpected(StoreError::other("a session is already running for this task"));
  }
  auto task = read_task(state, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // Checked apart from the live session above, because a run can be in progress while no agent
  // session is.
  if (task->run && task->run->is_running()) {
    return std::unexpected(StoreError::other("this task is already running a circuit"));
  }
  // Only the check matters here; the harness itself is not used further.
  auto harness = checked_harness(state, project_id, *task);
  if (!harness) return std::unexpected(std::move(harness).error());
  auto driver = require_run_driver();
  if (!driver) return std::unexpected(std::move(driver).error());
  auto inlined = (*driver)->inline_used_circuits(state.replica(), circuit);
  if (!inlined) return std::unexpected(std::move(inlined).error());
  // The check is made on the inlined circuit, since that is the one handed to the runner, not the
  // one passed in.
  auto runnable = (*driver)->ensure_runnable(*inlined);
  if (!runnable) return std::unexpected(std::move(runnable).error());
  return begin_run(state, project_id, task_id, false, std::move(*inlined), std::nullopt);
}

// Appends whatever state the task is in, so parking an already parked task adds another event with
// the new reason.
void park_task(SessionHost& state, const std::string& project_id, const std::string& task_id,
               const std::string& reason) {
  const auto now = wall_millis();
  auto parked = with_ledger(state, project_id, [&](Conn& c) -> Result<void> {
    payload::StateChanged moved;
    moved.state = TaskState::NeedsAttention;
    moved.reason = reason;
    auto appended = events::append_event(c, task_id, Actor::system(), moved, now);
    if (!appended) return std::unexpected(std::move(appended).error());
    return {};
  });
  if (!parked) std::cerr << "could not park task " << task_id << ": " << parked.error().display() << "\n";
}

// Does nothing, successfully, when no other machine holds the claim. Otherwise it writes the new
// claim, ends the other machine's run on record, announces both and asks for the old cloud session
// to be stopped.
Result<void> take_over_inner(SessionHost& state, const std::string& project_id, const Task& task) {
  auto me = replica_id(state, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  const auto* held = task.claimed_elsewhere(*me);
  if (held == nullptr) return {};
  // Copied because the old holder is still needed after the new claim is written, for the run's
  // reason and for the cloud stop.
  const calvorine_core::domain::TaskClaim taken = *held;
  // The label is read before the ledger is held, so looking up the name does not lengthen the
  // hold.
  const auto label = state.replica()->replica_label();
  const auto now = wall_millis();
  auto wrote = with_ledger(state, project_id, [&](Conn& c) -> Result<void> {
    // The claim is tested on the task as it stands inside this hold, not on the caller's copy.
    auto current = events::get_task(c, task.id);
    if (!current) return std::unexpected(std::move(current).error());
    // If the claim has become this machine's since the caller read the task, no second claim event
    // is added, but the run below is still looked at.
    if (!(current->claim && current->claim->replica_id == *me)) {
      payload::TaskClaimed claimed;
      claimed.replica_label = label;
      auto appended = events::append_event(c, task.id, Actor::system(), claimed, now);
      if (!appended) return std::unexpected(std::move(appended).error());
    }
    // Only a run another machine started is ended; one started here is left alone. This test uses
    // the caller's copy of the task, so that copy should be fresh.
    if (task.run && task.run->is_running() && task.run->started_by != *me) {
      payload::RunFinished ended;
      ended.run_id = task.run->run_id;
      ended.outcome = calvorine_core::circuit::RunOutcome::Failure;
      // With holder phrase "H" and label "L" this reads "Taken over from H by L."; a machine
      // without a label becomes "another machine".
      ended.reason = "Taken over from " + taken.holder_phrase() + " by " + label.value_or("another machine") + ".";
      auto appended = events::append_event(c, task.id, Actor::user(), ended, now);
      if (!appended) return std::unexpected(std::move(appended).error());
    }
    return {};
  });
  // Returning here keeps the old holder's cloud session from being stopped when the take-over was
  // not fully written.
  if (!wrote) return wrote;
  auto rep = state.replica();
  rep->local_change(project_id);
  rep->task_updated(project_id, task.id);
  // A cloud claim's sandbox is deleted on a job of its own; the take-over does not wait for it.
  state.stop_cloud_session_after_take_over(project_id, task, taken);
  return {};
}

// The order of the checks matters: the claim is settled before the driver and run checks, which
// must see the task as it stands after a take-over. Nothing is begun until all of them pass.
Result<Task> start_task(SessionHost& state, const std::string& project_id, const std::string& task_id,
                        bool plan, const std::optional<std::string>& circuit_id, bool take_over) {
  calvorine_machine::process::trace_start(task_id, "start_task began on a worker");
  // What the run's start and the agent's environment need from other programs (this machine's
  // name, the login shell's environment; each read once per process) is read beside the checks
  // below, off the path to the agent's first output.
  (void)state.submit_job([replica = state.replica()] { (void)replica->replica_label(); });
  (void)state.submit_job([] { (void)calvorine_machine::discovery::login_shell_env(); });
  // Held until the run has begun, so two starts of one task go one after the other. The later one
  // reads the task after the earlier run was begun, and its checks see that run or session.
  const auto lock = state.start_lock(task_id);
  std::lock_guard held(*lock);
  calvorine_machine::process::trace_start(task_id, "start lock held");
  if (state.task_sessions().is_running(task_id)) return std::unexpected(StoreError::other("session already running"));
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  auto me = replica_id(state, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  if (const auto* claim = task->claimed_elsewhere(*me)) {
    if (!take_over) return std::unexpected(StoreError::other(claim_refusal(*claim)));
    auto taken = take_over_inner(state, project_id, *task);
    if (!taken) return std::unexpected(std::move(taken).error());
    // Read again because the take-over changed the claim and may have ended the other machine's
    // run. The old copy would still show that run as running and be refused by the check below.
    task = read_task(state, project_id, task_id);
    if (!task) return task;
  }
  auto driver_ok = ensure_run_driver(state, project_id, *task);
  if (!driver_ok) return std::unexpected(std::move(driver_ok).error());
  if (task->run && task->run->is_running()) {
    return std::unexpected(StoreError::other("this task is already running a circuit"));
  }
  auto circuit = plan_run(state, project_id, *task, plan, circuit_id);
  if (!circuit) return std::unexpected(std::move(circuit).error());
  calvorine_machine::process::trace_start(task_id, "checks done, run beginning");
  // The worktrees are cut while the start is being recorded: the git work of the run's first step
  // need not wait for those commits.
  if (cuts_worktrees_ahead(*circuit, *task)) cut_worktrees_ahead(state, project_id, *task);
  // The circuit is moved away here, so whatever needs to look at it, such as the worktree decision
  // above, has to come first.
  auto began = begin_run(state, project_id, task_id, plan, std::move(*circuit), std::nullopt);
  calvorine_machine::process::trace_start(task_id, "run begun, start_task answering");
  return began;
}

}  // namespace calvorine_machine::session
