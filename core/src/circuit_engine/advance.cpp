/*
 * Rebuilds the state of a graph circuit's run by feeding its records, one at a time, into a
 * simulation of the graph. The constructor seeds that simulation with an already succeeded start
 * step, take() moves it on with each record, and state() reads it out without changing it.
 * Statuses are not stored as records arrive: shell() derives them afresh from the step runs, the
 * ready list and any recorded end. advance() is the one-shot form, running a temporary replay over
 * a whole span of records.
 */
#include "circuit_engine/advance.h"

#include <algorithm>
#include <optional>
#include <string>

#include "circuit_engine/graph.h"

namespace calvorine_core::circuit_engine {

using circuit::Circuit;
using circuit::ReadyStep;
using circuit::RunOutcome;
using circuit::RunState;
using circuit::RunStatus;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;

namespace payload = domain::payload;

namespace {

RunState base_state(std::string_view run_id, const Circuit& circuit, std::int64_t started_at,
                    std::string_view started_by) {
  RunState s;
  s.run_id = std::string(run_id);
  s.circuit_id = circuit.id;
  s.circuit_name = circuit.name;
  s.started_at = started_at;
  s.started_by = std::string(started_by);
  return s;
}

}  // namespace

// The start step needs no record: its run is made up here as attempt 1, started and finished at
// started_at, and its "out" port is propagated so that the steps behind it can become ready before
// the first take().
Replay::Replay(std::string run_id, std::shared_ptr<const Circuit> circuit, std::int64_t started_at,
               std::string started_by)
    : run_id_(std::move(run_id)), circuit_(std::move(circuit)), started_at_(started_at), started_by_(std::move(started_by)) {
  const Circuit& c = *circuit_;
  const auto start =
      std::find_if(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.kind.is<StepKind::Start>(); });
  // sim_ stays empty here, which makes take() ignore every record and shell() report a stalled
  // run.
  if (start == c.steps.end()) return;
  Sim& sim = sim_.emplace(c);
  StepRun first;
  first.id = run_id_ + ":start";
  first.step_id = start->id;
  first.attempt = 1;
  first.status = StepStatus::Succeeded;
  first.port = "out";
  first.started_at = started_at_;
  first.finished_at = started_at_;
  sim.add_run(std::move(first));
  sim.attempts[start->id] = 1;
  sim.propagate(start->id, "out");
  sim.settle();
}

void Replay::take(const RunRecord& r) {
  if (!sim_) return;
  Sim& sim = *sim_;
  if (const auto* started = std::get_if<payload::StepStarted>(&r.event)) {
    sim.consume_inbound(started->step_id);
    // A started step must leave the ready list, or state() would offer it again while it runs.
    std::erase_if(sim.ready, [&](const ReadyStep& rs) { return rs.step_id == started->step_id; });
    sim.attempts[started->step_id] = started->attempt;
    StepRun run;
    run.id = started->step_run_id;
    run.step_id = started->step_id;
    run.attempt = started->attempt;
    run.started_at = r.at;
    run.expanded = started->expanded;
    run.harness = started->harness;
    sim.add_run(std::move(run));
  } else if (const auto* finished = std::get_if<payload::StepFinished>(&r.event)) {
    const auto at = sim.find_run(finished->step_run_id);
    // A finish whose run is unknown, because its start was not taken before it, is dropped here
    // too.
    if (!at || sim.runs[*at].status != StepStatus::Running) return;  // a step run finishes once
    sim.set_status(*at, StepStatus::Succeeded);
    StepRun& run = sim.runs[*at];
    run.port = finished->port;
    run.finish_with(finished->output);
    run.finished_at = r.at;
    // Copied because run refers into sim.runs, and such a reference dangles if the vector grows
    // during the calls below.
    const std::string step_id = run.step_id;
    sim.propagate(step_id, finished->port);
    sim.settle();
  } else if (const auto* end = std::get_if<payload::RunFinished>(&r.event)) {
    ended_ = Ended{end->outcome == RunOutcome::Success ? RunStatus::Completed : RunStatus::Failed, end->reason, r.at};
    sim.ready.clear();
  }
  // Node records belong to tree circuits.
}

RunState Replay::state() const {
  RunState state;
  state_into(state);
  return state;
}

void Replay::state_into(RunState& out, std::vector<std::size_t>* written) const {
  // The step runs and the circuit copy are the bulk of a state; only what changed is written.
  std::vector<StepRun> steps = std::move(out.steps);
  Circuit kept = std::move(out.circuit);
  // This assignment replaces the whole of out, so its step runs and circuit had to be moved aside
  // first to keep their storage.
  out = shell();
  if (sim_) {
    assign_step_runs(steps, sim_->runs, written);
  } else {
    steps.clear();
  }
  assign_circuit(kept, *circuit_);
  out.steps = std::move(steps);
  out.circuit = std::move(kept);
}

// The order of the checks is the precedence: a recorded end beats the step limit, the limit beats
// a reached end step, and that beats work still running or ready.
RunState Replay::shell() const {
  const Circuit& circuit = *circuit_;
  RunState state = base_state(run_id_, circuit, started_at_, started_by_);
  if (!sim_) {
    state.status = RunStatus::Stalled;
    state.reason = "this circuit has no start step";
    state.finished_at = started_at_;
    return state;
  }
  const Sim& sim = *sim_;
  const std::vector<StepRun>& runs = sim.runs;
  if (ended_) {
    state.status = ended_->status;
    state.reason = ended_->reason;
    state.finished_at = ended_->at;
    return state;
  }
  const auto counted = static_cast<std::uint64_t>(
      std::count_if(runs.begin(), runs.end(), [](const StepRun& s) { return s.status != StepStatus::Skipped; }));
  // Skipped runs are free but the start run counts. With max_step_runs 3, start and two more runs
  // are within the limit; a fourth stalls the run, and ready stays unfilled.
  if (counted > circuit.max_step_runs) {
    state.status = RunStatus::Stalled;
    state.reason = "this run exceeded its " + std::to_string(circuit.max_step_runs) +
                   " step limit \u2014 check the circuit for a loop that never exits";
    return state;
  }
  // Searched from the newest run back, so if several end steps succeeded the last added decides
  // the outcome, even while other steps still run.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (it->status != StepStatus::Succeeded) continue;
    const Step* s = sim.index.step(it->step_id);
    const auto* end = s ? s->kind.get_if<StepKind::End>() : nullptr;
    if (!end) continue;
    state.status = end->outcome == RunOutcome::Success ? RunStatus::Completed : RunStatus::Failed;
    return state;
  }
  const bool running =
      std::any_of(runs.begin(), runs.end(), [](const StepRun& s) { return s.status == StepStatus::Running; });
  if (running || !sim.ready.empty()) {
    state.status = RunStatus::Running;
    state.ready = sim.ready;
    return state;
  }
  state.status = RunStatus::Stalled;
  state.reason = "this run has nothing left to do but never reached an end step";
  return state;
}

RunState advance(std::string_view run_id, const Circuit& circuit, std::span<const RunRecord> records,
                 std::int64_t started_at, std::string_view started_by) {
  // The caller's circuit outlives this call, so the replay only borrows it.
  Replay replay(std::string(run_id), std::shared_ptr<const Circuit>(std::shared_ptr<const void>(), &circuit), started_at,
                std::string(started_by));
  for (const RunRecord& r : records) replay.take(r);
  return replay.state();
}

}  // namespace calvorine_core::circuit_engine
