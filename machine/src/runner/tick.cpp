// The lane tick: the one place where a run moves, one pass after another under the lane's lock.
#include <iostream>

#include "agent/session/headless.h"
#include "circuit_engine/eval.h"
#include "circuit_engine/reference.h"
#include "circuit_engine/review.h"
#include "domain/event.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "domain/task_queries.h"
#include "harness/harness.h"
#include "runner/circuit_runner.h"
#include "runner/claims.h"
#include "runner/review_lane.h"
#include "runner/spend.h"
#include "runner/steps.h"
#include "store/ledger_batch.h"

namespace calvorine_machine::circuit::runner {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace cc = calvorine_core::circuit;
using calvorine_core::domain::TaskState;
using calvorine_core::json::Value;

namespace {

// One tick takes at most this many actions less one.
constexpr int kAllowance = 500;

// The suffix gives a review run its own lock, so it does not wait for the main run of the same
// task: task "T1" locks "T1" and "T1#review".
std::string lane_name(const std::string& task_id, bool review) { return review ? task_id + "#review" : task_id; }

Value error_output(const std::string& text) {
  calvorine_core::json::Object o;
  o.emplace_back("error", Value(text));
  return Value::object(std::move(o));
}

// A superseded step run counts as stopped only when it was closed without a port. One that has a
// port already left through it, so there is no helper work to cut off.
bool is_stopped(const StepRun& s) {
  if (s.status == cc::StepStatus::Interrupted) return true;
  return s.status == cc::StepStatus::Superseded && !s.port && s.finished_at.has_value();
}

std::string_view kind_of(const Circuit& circuit, const std::string& step_id) {
  const auto* step = circuit.step(step_id);
  return step == nullptr ? std::string_view() : step->kind.tag();
}

// Agent and request leftovers of step runs the run stopped; every part is a no-op once done.
void clean_up_stopped(Replica& replica, const std::string& project_id, const std::string& task_id, bool review,
                      const RunState& run) {
  const char* eval_kind = review ? "review_eval" : "eval";
  auto* headless = replica.headless();
  // The token is revoked even when there is no headless host to stop.
  auto stop_token = [&](const char* kind, const std::string& token) {
    if (headless != nullptr) headless->stop_token(task_id, kind, token);
    replica.revoke_token(token);
  };
  for (const auto& s : run.steps) {
    if (!is_stopped(s) || kind_of(run.circuit, s.step_id) != "agent_eval") continue;
    if (auto token = replica.runner().take_eval_token(s.id)) stop_token(eval_kind, *token);
  }
  // What follows acts on the task by its id, not on one run. A review run that got past this line
  // could stop the session or the subtasks of the main run.
  if (review) return;
  // The session belongs to the task, so only the newest agent step decides. With an older stopped
  // step and a newer running one, the search meets the running one first and ends, and the live
  // session is left alone.
  for (auto it = run.steps.rbegin(); it != run.steps.rend(); ++it) {
    if (kind_of(run.circuit, it->step_id) != "agent_session") continue;
    if (is_stopped(*it)) {
      auto stopped = stop_agent_session(replica, project_id, task_id, std::string(texts::kInterruptedStep));
      if (!stopped) {
        std::cerr << "circuit: could not stop the interrupted session for " << task_id << ": "
                  << stopped.error().display() << "\n";
      }
    }
    break;
  }
  // Pairs a step kind with the store its pending request sits in and the name its helper was
  // started under, which can differ from the kind: create_task helpers go by "fill".
  const std::pair<std::string_view, std::pair<PendingKind, const char*>> asking[] = {
      {"create_task", {PendingKind::CreateTask, "fill"}},
      {"ask_agent", {PendingKind::Ask, "ask_agent"}},
      {"propose_tasks", {PendingKind::Propose, "propose_tasks"}},
  };
  for (const auto& [tag, table] : asking) {
    for (const auto& s : run.steps) {
      if (!is_stopped(s) || kind_of(run.circuit, s.step_id) != tag) continue;
      if (auto request = replica.runner().take_pending(table.first, s.id)) stop_token(table.second, request->token);
    }
  }
  // Newest first for the same reason as the session: the cancel names only the task, so an old
  // stopped step must not cancel the subtasks of a later one.
  for (auto it = run.steps.rbegin(); it != run.steps.rend(); ++it) {
    if (kind_of(run.circuit, it->step_id) != "run_subtasks") continue;
    if (is_stopped(*it)) replica.cancel_subgraph(project_id, task_id);
    break;
  }
}

Result<void> finish_main(Replica& replica, const std::string& project_id, const Task& task, const RunState& run) {
  // A later tick can reach a run that already ended, so this guard keeps the end from being
  // recorded and announced twice.
  if (run.finished_at) return {};
  const bool success = run.status == cc::RunStatus::Completed;
  const bool settled = task.state == TaskState::Done || task.state == TaskState::Canceled;
  // A stalled run asks for a person in either style of circuit, a failed one only in a tree
  // circuit. A task already done or canceled is left in its state.
  const bool attention =
      !settled && (run.status == cc::RunStatus::Stalled || (run.status == cc::RunStatus::Failed && run.circuit.is_tree()));
  const auto at = now_millis(replica);
  auto done = ledger<void>(replica, project_id, [&](Connection& c) -> Result<void> {
    const auto outcome = success ? cc::RunOutcome::Success : cc::RunOutcome::Failure;
    CV_TRY_VOID(append(c, task.id, payload::RunFinished{run.run_id, outcome, run.reason}, at));
    auto released = claims::release(c, task.id, std::string(texts::kRunEnded), at);
    if (!released) return std::unexpected(std::move(released).error());
    if (attention && task.state != TaskState::NeedsAttention) {
      const auto reason = run.reason.value_or(std::string(texts::kNoEndStep));
      CV_TRY_VOID(append(c, task.id, payload::StateChanged{TaskState::NeedsAttention, reason}, at));
    }
    return {};
  });
  // Both calls below announce the end, so they wait until the ledger call has succeeded.
  if (!done) return done;
  task_updated(replica, project_id, task.id);
  replica.run_ended(project_id, task.id);
  return {};
}

// Spends one unit; false (and the lane's run cancelled) when none is left.
struct Allowance {
  int left = kAllowance;
  // The unit that empties the allowance is itself refused. Starting from 500, calls 1 to 499 see
  // 500 down to 2 left and return true; call 500 sees 1 and returns false, as do later calls,
  // which see 0.
  bool spend() {
    const int before = left;
    if (left > 0) --left;
    return before > 1;
  }
};

}  // namespace

// Names the port a step leaves through when it is refused, cannot be dispatched or was cut off, so
// that the circuit can route the failure like another result. A refused merge ends on "blocked"
// and a refused gate on "false". A kind not listed here gets "out", so a new kind with its own
// failure port must be added. The start-up sweep and the retry of unsaved ends use this mapping
// too.
std::string_view failure_port(std::string_view kind) {
  if (kind == "prepare_workspace" || kind == "agent_session" || kind == "agent_eval" || kind == "check" ||
      kind == "action" || kind == "create_task" || kind == "ask_agent" || kind == "propose_tasks" ||
      kind == "file_proposal" || kind == "start_task") {
    return "failed";
  }
  if (kind == "run_subtasks") return "stuck";
  if (kind == "gate") return "false";
  if (kind == "wait_for_user") return "rejected";
  if (kind == "merge") return "blocked";
  return "out";
}

// Each pass reads the task afresh, does the first thing that applies (finish an ended run, record
// a passed deadline, record a spent budget, start one ready step) and loops, so the next pass
// decides on what the last one wrote. The tick ends when the lane has no run, the run is over or
// nothing is ready, or on an error.
Result<void> tick_lane_for(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                           bool review, const std::optional<std::string>& expected_run) {
  // Taken before the first read and held to the end, so that two ticks of one lane cannot both see
  // the same step as ready and start it twice.
  LaneLock lane(replica->circuit_lock(lane_name(task_id, review)));
  std::string me;
  if (review) {
    auto id = ledger<std::string>(*replica, project_id, [](Connection& c) { return events::ensure_replica_id(c); });
    if (!id) return std::unexpected(std::move(id).error());
    me = std::move(*id);
  }
  Allowance allowance;
  auto out_of_allowance = [&]() {
    return cancel_lane(*replica, project_id, task_id, review, std::string(texts::kNoProgress));
  };
  for (;;) {
    auto read = read_task_shared(*replica, project_id, task_id);
    if (!read) return std::unexpected(std::move(read).error());
    // Held for the pass and let go before an append that ends it (see let_go).
    std::shared_ptr<const Task> task = std::move(*read);
    if (review) {
      review_lane::close_superseded(*replica, project_id, task_id,
                                    task->review_run ? std::optional(task->review_run->run_id) : std::nullopt);
    }
    const auto& lane_run = review ? task->review_run : task->run;
    // This comes after the superseded review runs are closed, so that clean-up also happens when
    // the task has no review run now.
    if (!lane_run) return {};
    const RunState& run = *lane_run;  // valid while `task` is held
    // A copy, because `run` points into the task that let_go releases. Code that runs after let_go
    // must use this and not run.run_id.
    const std::string run_id = run.run_id;
    // Nothing read in this pass is used after this: the pass's last append folds in place.
    auto let_go = [&task]() { task.reset(); };
    // Timers pass the run they were armed for. A wake that outlives its run stops here and does
    // not move the run that replaced it.
    if (expected_run && *expected_run != run.run_id) return {};
    // A review run is driven by the replica that started it; one with no recorded starter may be
    // driven by whichever replica ticks it.
    if (review && !run.started_by.empty() && run.started_by != me) return {};
    // Done before the check for an ended run, because a run that is over can still have stopped
    // steps whose helpers are alive.
    if (run.circuit.is_tree() && !run.steps.empty()) clean_up_stopped(*replica, project_id, task_id, review, run);
    if (!run.is_running()) {
      if (review) return review_lane::finish(*replica, project_id, *task);
      return finish_main(*replica, project_id, *task, run);
    }
    const auto now = now_millis(*replica);
    const cc::Deadline* due = nullptr;
    for (const auto& d : run.deadlines) {
      // A deadline equal to now is due. At 1000, with deadlines at 1200 and 1000, the second is
      // taken. One is recorded per pass, since the event may change which of the others still
      // stand.
      if (d.at <= now) {
        due = &d;
        break;
      }
    }
    if (due != nullptr) {
      if (!allowance.spend()) return out_of_allowance();
      // Copies what is needed out of `due`, which dangles once let_go has run.
      const payload::NodeTimedOut timed{run_id, due->node_id, due->attempt};
      let_go();
      auto timed_out = ledger<void>(*replica, project_id, [&](Connection& c) {
        return append(c, task_id, timed, now_millis(*replica));
      });
      if (!timed_out) return timed_out;
      continue;
    }
    // Passes repeat this for deadlines already armed; arm_timeout ignores a key it holds, so no
    // second wake is set.
    for (const auto& d : run.deadlines) arm_timeout(replica, project_id, task_id, review, run.run_id, d);
    if (!run.budgets.empty()) {
      auto all = ledger<std::vector<calvorine_core::domain::Event>>(
          *replica, project_id, [&](Connection& c) { return events::list_events(c, task_id); });
      if (!all) return std::unexpected(std::move(all).error());
      auto priced = spend::meter(*replica, project_id, *all, run);
      const spend::PricedWatch* exhausted = nullptr;
      for (const auto& w : priced) {
        // Reaching the limit is enough: 5.00 spent of 5.00 is over budget. A watch whose spending
        // could not be read does not end its node.
        if (w.readable && w.spent >= w.watch.usd) {
          exhausted = &w;
          break;
        }
      }
      if (exhausted != nullptr) {
        if (!allowance.spend()) return out_of_allowance();
        const payload::NodeOverBudget spent{run_id, exhausted->watch.node_id, exhausted->watch.attempt,
                                            exhausted->spent};
        let_go();
        auto over = ledger<void>(*replica, project_id, [&](Connection& c) {
          return append(c, task_id, spent, now_millis(*replica));
        });
        if (!over) return over;
        continue;
      }
      // Spending grows while a step is still working and no event ticks the lane, so a later
      // reading is set up. It must come before the return for an empty ready list, which is the
      // usual way out while a step works.
      arm_budget_reading(replica, project_id, task_id, review, run.run_id);
    }
    // Steps may still be working. The lane moves again when complete_step records an end, or when
    // an armed wake fires.
    if (run.ready.empty()) return {};
    // Start the first ready step.
    if (!allowance.spend()) return out_of_allowance();
    const auto& ready = run.ready.front();
    const auto* found = run.circuit.step(ready.step_id);
    // Without the step there is no kind and so no failure port to leave through; the whole run is
    // cancelled instead of one step failing.
    if (found == nullptr) {
      return cancel_lane(*replica, project_id, task_id, review,
                         texts::fill("this circuit has no step called \"{}\"", {ready.step_id}));
    }
    // Worked on as a copy: expansion and harness choice change this start of the step, not the
    // circuit held by the run.
    cc::Step step = *found;
    // A refusal is kept, not returned. The step is still recorded as started and failed, so the
    // circuit goes on from its failure port and the reason stays in the step's output.
    std::optional<std::string> refused;
    if (review && !calvorine_core::circuit_engine::review::allows(step)) {
      refused = "a review run cannot run a " + std::string(step.kind.tag()) + " step";
    }
    std::optional<calvorine_core::json::StringMap> expanded;
    if (auto e = calvorine_core::circuit_engine::reference::expand_step_for(
            step, run, steps::task_harness(*replica, project_id, *task))) {
      step = std::move(e->first);
      expanded = std::move(e->second);
    }
    std::optional<std::string> harness;
    auto resolved = steps::resolve_harness(*replica, project_id, *task, step, run);
    // An earlier refusal wins: a harness error does not replace the review reason. An empty result
    // means the step keeps its settings and no harness is recorded.
    if (!refused) {
      if (!resolved) {
        refused = resolved.error().display();
      } else if (resolved->has_value()) {
        step = std::move((*resolved)->first);
        harness = std::move((*resolved)->second);
      }
    }
    // Made before anything is written, so the start, the finish and the dispatched work all carry
    // the same id.
    const auto step_run_id = calvorine_core::domain::Event::new_id();
    const payload::StepStarted step_started{run.run_id, step_run_id, ready.step_id, ready.attempt, expanded, harness};
    const auto kind = step.kind.tag();
    // A step that ends as soon as it starts has both recorded in one transaction: one synced
    // commit instead of two, and never a start left without its finish. It ends the pass.
    auto start_and_finish = [&](const std::string& port, const Value& output) {
      // The start event was built from copies above, so it stays valid after this. Callers must
      // not touch `run` or `ready` afterwards.
      let_go();
      return ledger<void>(*replica, project_id, [&](Connection& c) -> Result<void> {
        const auto system = calvorine_core::domain::Actor::system();
        std::vector<events::BatchItem> items;
        items.push_back({system, step_started, now_millis(*replica)});
        items.push_back({system, payload::StepFinished{run_id, step_run_id, port, output}, now_millis(*replica)});
        auto stored = events::append_batch(c, task_id, items);
        if (!stored) return std::unexpected(std::move(stored).error());
        return {};
      });
    };
    if (refused) {
      auto f = start_and_finish(std::string(failure_port(kind)), error_output(*refused));
      if (!f) return f;
      continue;
    }
    // Such a step is computed before its start is recorded. If that fails, nothing has been
    // written and the step is still ready for a later tick.
    if (steps::runs_without_effects(step)) {
      auto result = steps::run_synchronous(*replica, project_id, task_id, step, run);
      if (!result) return std::unexpected(std::move(result).error());
      auto f = start_and_finish(result->port, result->output);
      if (!f) return f;
      continue;
    }
    // Here the start is recorded before the work, since the work may have effects. The task is not
    // let go, because `run` is read again below.
    auto started = ledger<void>(*replica, project_id, [&](Connection& c) {
      return append(c, task_id, step_started, now_millis(*replica));
    });
    if (!started) return started;
    // Appends directly instead of calling complete_step, which would tick this lane again while
    // its lock is held here.
    auto finish_here = [&](const std::string& port, const Value& output) {
      return ledger<void>(*replica, project_id, [&](Connection& c) {
        return append(c, task_id, payload::StepFinished{run.run_id, step_run_id, port, output}, now_millis(*replica));
      });
    };
    if (steps::is_synchronous(step)) {
      // The run as read in this pass: the synchronous kinds read step outputs and edges only.
      auto result = steps::run_synchronous(*replica, project_id, task_id, step, run);
      if (!result) return std::unexpected(std::move(result).error());
      auto f = finish_here(result->port, result->output);
      if (!f) return f;
      continue;
    }
    // Success means the work was handed over, not that it ended. The loop goes on, so with two
    // ready steps the second can start while the first still works.
    auto dispatched = steps::dispatch(replica, project_id, task_id, step, step_run_id, review, run.run_id);
    if (!dispatched) {
      auto f = finish_here(std::string(failure_port(kind)), error_output(dispatched.error().display()));
      // The step started and nothing works for it: its end is saved once a write succeeds again.
      if (!f) end_unsaved_step(replica, project_id, task_id, step_run_id, f.error().display());
      if (!f) return f;
    }
  }
}

// Ticks the main lane for whichever run it has now.
Result<void> tick(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id) {
  return tick_lane_for(replica, project_id, task_id, false, std::nullopt);
}

// Stores the end of a step run, then ticks the lane that owns it. `with_finish` carries writes
// that belong with that end, and its result tells whether they need announcing as a local change.
// An error does not prove the end is unsaved, because the tick afterwards can fail too; a caller
// that wants to try again must first check whether the step is still open.
Result<void> complete_step(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                           const std::string& step_run_id, const std::string& port, const Value& output,
                           const std::function<Result<bool>(Connection&)>& with_finish) {
  auto task = read_task(*replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto lane = task->lane_of_step_run(step_run_id);
  bool changed = false;
  // No run of the task holds this step run, so there is no end to record and no lane to move. The
  // caller's own writes are still made.
  if (!lane) {
    if (!with_finish) return {};
    auto alone = ledger<bool>(*replica, project_id, with_finish);
    if (!alone) return std::unexpected(std::move(alone).error());
    if (*alone) replica->local_change(project_id);
    return {};
  }
  const bool review = lane->lane == calvorine_core::domain::RunLane::ReviewRun;
  const auto run_id = lane->run->run_id;
  auto finished = ledger<void>(*replica, project_id, [&](Connection& c) -> Result<void> {
    const payload::StepFinished step_finished{run_id, step_run_id, port, output};
    if (!with_finish) return append(c, task_id, step_finished, now_millis(*replica));
    // Ties the caller's writes to the step's end: the commit is reached only when both succeeded.
    // The caller's writes come first, so the reason for asking attention is in the ledger before
    // the circuit moves on.
    auto group = events::AppendGroup::begin(c);
    if (!group) return std::unexpected(std::move(group).error());
    auto before = with_finish(c);
    if (!before) return std::unexpected(std::move(before).error());
    CV_TRY_VOID(append(c, task_id, step_finished, now_millis(*replica)));
    CV_TRY_VOID(group->commit());
    // Set after the commit, so writes that were not committed are not announced.
    changed = *before;
    return {};
  });
  if (!finished) return finished;
  if (changed) replica->local_change(project_id);
  // Runs once the end is stored, because the tick reads the task again and has to see it.
  return tick_lane_for(replica, project_id, task_id, review, std::nullopt);
}

}  // namespace calvorine_machine::circuit::runner
