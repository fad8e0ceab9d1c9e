/*
 * Rebuilds the state of a graph run by replaying its records in order through one Sim, which holds
 * the step runs, attempt counts and ready steps. The start step is not read from the records: it
 * is seeded as already succeeded, and propagating its port opens the first steps. After that a
 * start record uses up a step's readiness, and a finish record propagates the chosen port and
 * settles what follows. Only when the replay is over is the run's status chosen, by the first rule
 * that matches.
 */
#include "circuit/engine/advance.h"

#include <algorithm>
#include <optional>
#include <string>

#include "circuit/engine/graph.h"

namespace calvorine_core::circuit::engine {

namespace payload = domain::payload;

namespace {

RunState base_state(std::string_view run_id, const Circuit& circuit, std::int64_t started_at,
                    std::string_view started_by) {
  RunState s;
  s.run_id = std::string(run_id);
  s.circuit_id = circuit.id;
  s.circuit_name = circuit.name;
  s.started_at = started_at;
  s.circuit = circuit;
  s.started_by = std::string(started_by);
  return s;
}

struct Ended {
  RunStatus status = RunStatus::Completed;
  std::optional<std::string> reason;
  std::int64_t at = 0;
};

}  // namespace

RunState advance(std::string_view run_id, const Circuit& circuit, std::span<const RunRecord> records,
                 std::int64_t started_at, std::string_view started_by) {
  RunState state = base_state(run_id, circuit, started_at, started_by);
  const auto start = std::find_if(circuit.steps.begin(), circuit.steps.end(),
                                  [](const Step& s) { return s.kind.is<StepKind::Start>(); });
  // Without a start step nothing can be seeded, so the records are not read at all and the run
  // counts as finished at the moment it started.
  if (start == circuit.steps.end()) {
    state.status = RunStatus::Stalled;
    state.reason = "this circuit has no start step";
    state.finished_at = started_at;
    return state;
  }

  Sim sim(circuit);
  StepRun first;
  first.id = std::string(run_id) + ":start";
  first.step_id = start->id;
  first.attempt = 1;
  first.status = StepStatus::Succeeded;
  first.port = "out";
  first.started_at = started_at;
  first.finished_at = started_at;
  sim.add_run(std::move(first));
  sim.attempts[start->id] = 1;
  sim.propagate(start->id, "out");
  sim.settle();

  std::optional<Ended> ended;
  for (const RunRecord& r : records) {
    if (const auto* started = std::get_if<payload::StepStarted>(&r.event)) {
      sim.consume_inbound(started->step_id);
      // A started step must leave the ready list, or the result would offer it again while it is
      // already running.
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
      // A finish for an unknown step run, or for one no longer running, is skipped whole, so its
      // port is not propagated a second time.
      if (!at || sim.runs[*at].status != StepStatus::Running) continue;  // a step run finishes once
      sim.set_status(*at, StepStatus::Succeeded);
      StepRun& run = sim.runs[*at];
      run.port = finished->port;
      run.finish_with(finished->output);
      run.finished_at = r.at;
      // The id is copied because `run` refers into sim.runs, and a reference into it would not
      // survive the vector growing during the calls below.
      const std::string step_id = run.step_id;
      sim.propagate(step_id, finished->port);
      sim.settle();
    } else if (const auto* end = std::get_if<payload::RunFinished>(&r.event)) {
      ended = Ended{end->outcome == RunOutcome::Success ? RunStatus::Completed : RunStatus::Failed, end->reason,
                    r.at};
      sim.ready.clear();
    }
    // Node records belong to tree circuits.
  }

  // The step runs leave the Sim here; below this line only its index and ready list are still
  // used.
  state.steps = std::move(sim.runs);
  if (ended) {
    state.status = ended->status;
    state.reason = std::move(ended->reason);
    state.finished_at = ended->at;
    return state;
  }
  // Skipped steps don't use up the limit, and reaching it exactly is allowed: with a limit of 50,
  // the 50th counted step run passes and the 51st stalls the run.
  const auto counted = static_cast<std::uint64_t>(std::count_if(
      state.steps.begin(), state.steps.end(), [](const StepRun& s) { return s.status != StepStatus::Skipped; }));
  if (counted > circuit.max_step_runs) {
    state.status = RunStatus::Stalled;
    state.reason = "this run exceeded its " + std::to_string(circuit.max_step_runs) +
                   " step limit \u2014 check the circuit for a loop that never exits";
    return state;
  }
  // Searched from the newest step run back, so if several end steps succeeded, the latest one
  // gives the outcome.
  for (auto it = state.steps.rbegin(); it != state.steps.rend(); ++it) {
    if (it->status != StepStatus::Succeeded) continue;
    const Step* s = sim.index.step(it->step_id);
    const auto* end = s ? s->kind.get_if<StepKind::End>() : nullptr;
    if (!end) continue;
    state.status = end->outcome == RunOutcome::Success ? RunStatus::Completed : RunStatus::Failed;
    return state;
  }
  const bool running = std::any_of(state.steps.begin(), state.steps.end(),
                                   [](const StepRun& s) { return s.status == StepStatus::Running; });
  // This is the one exit that hands out ready steps; every other result leaves the list as
  // base_state made it.
  if (running || !sim.ready.empty()) {
    state.status = RunStatus::Running;
    state.ready = std::move(sim.ready);
    return state;
  }
  state.status = RunStatus::Stalled;
  state.reason = "this run has nothing left to do but never reached an end step";
  return state;
}

}  // namespace calvorine_core::circuit::engine
