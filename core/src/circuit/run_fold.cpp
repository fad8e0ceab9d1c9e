/*
 * Collects the events of a run and, when asked, turns them into a RunState. A start event fixes
 * the run's id and circuit, later events with that id are kept as records, and settling replays
 * the records in arrival order. RunFold holds two such folds, one for ordinary runs and one for
 * review runs, and routes each event between them. Events must come in order, because a new start
 * drops what was collected before.
 */
#include "circuit/run_fold.h"

#include <algorithm>
#include <utility>

namespace calvorine_core::circuit {

namespace payload = domain::payload;

void OneRunFold::start(const std::string& run_id, const Circuit& circuit, std::int64_t timestamp,
                       std::string_view replica_id) {
  run_id_ = run_id;
  circuit_ = circuit;
  started_at_ = timestamp;
  started_by_ = std::string(replica_id);
  records_.clear();
}

// False means the event belongs to another run or no run has started; RunFold::observe relies on
// it to offer the event to the other fold.
template <class K>
bool OneRunFold::keep(const K& kind, std::int64_t timestamp) {
  if (!run_id_ || kind.run_id != *run_id_) return false;
  records_.push_back(RunRecord{kind, timestamp});
  return true;
}

// Returns whether the event was taken. The get_if results are used without a null check because
// the case has already matched the payload's index.
bool OneRunFold::observe(const domain::EventPayload& p, std::int64_t timestamp, std::string_view replica_id) {
  switch (p.index()) {
    case payload::RunStarted::kIndex: {
      const auto& k = *p.get_if<payload::RunStarted>();
      start(k.run_id, k.circuit, timestamp, replica_id);
      return true;
    }
    case payload::ReviewRunStarted::kIndex: {
      const auto& k = *p.get_if<payload::ReviewRunStarted>();
      start(k.run_id, k.circuit, timestamp, replica_id);
      return true;
    }
    case payload::StepStarted::kIndex:
      return keep(*p.get_if<payload::StepStarted>(), timestamp);
    case payload::StepFinished::kIndex:
      return keep(*p.get_if<payload::StepFinished>(), timestamp);
    case payload::RunFinished::kIndex:
      return keep(*p.get_if<payload::RunFinished>(), timestamp);
    case payload::NodeTimedOut::kIndex:
      return keep(*p.get_if<payload::NodeTimedOut>(), timestamp);
    case payload::NodeOverBudget::kIndex:
      return keep(*p.get_if<payload::NodeOverBudget>(), timestamp);
    case payload::NodeReentered::kIndex:
      return keep(*p.get_if<payload::NodeReentered>(), timestamp);
    default:
      return false;
  }
}

namespace {

// Stand-in for the circuit engine, which is not built yet: it replays only what the records say
// outright (step runs starting and finishing, the run ending). The engine's replay over the
// circuit's graph or tree replaces it and adds what needs the definition: ready steps,
// deadlines, budget watches, node records, stalls and interrupted steps.
void replay(RunState& state, std::vector<RunRecord>& records) {
  // Strings and outputs are moved out of the records, so they can be replayed only once. Records
  // of timeouts, budgets and re-entries match no branch and change nothing.
  for (RunRecord& r : records) {
    if (auto* started = std::get_if<payload::StepStarted>(&r.event)) {
      StepRun step;
      step.id = std::move(started->step_run_id);
      step.step_id = std::move(started->step_id);
      step.attempt = started->attempt;
      step.started_at = r.at;
      step.expanded = std::move(started->expanded);
      step.harness = std::move(started->harness);
      state.steps.push_back(std::move(step));
    } else if (auto* finished = std::get_if<payload::StepFinished>(&r.event)) {
      // Only a running step run can finish, so a second finish for the same id finds nothing and
      // the first port, output and time stand. A finish without a start is skipped too.
      auto it = std::find_if(state.steps.begin(), state.steps.end(), [&](const StepRun& s) {
        return s.id == finished->step_run_id && s.status == StepStatus::Running;
      });
      if (it == state.steps.end()) continue;
      it->status = StepStatus::Succeeded;
      it->port = std::move(finished->port);
      it->output = std::move(finished->output);
      it->finished_at = r.at;
    } else if (auto* ended = std::get_if<payload::RunFinished>(&r.event)) {
      // The first end wins; a later one cannot change status, reason or time. Step runs still open
      // at the end stay Running.
      if (state.status != RunStatus::Running) continue;
      state.status = ended->outcome == RunOutcome::Success ? RunStatus::Completed : RunStatus::Failed;
      state.reason = std::move(ended->reason);
      state.finished_at = r.at;
    }
  }
}

}  // namespace

// Callable only on an rvalue, because it moves the collected data out of the fold. Yields none
// when no start was observed.
std::optional<RunState> OneRunFold::settle() && {
  if (!run_id_ || !circuit_) return std::nullopt;
  RunState state;
  state.run_id = std::move(*run_id_);
  // Id and name are copied here, before the circuit itself is moved into the state below.
  state.circuit_id = circuit_->id;
  state.circuit_name = circuit_->name;
  state.started_at = started_at_;
  state.started_by = std::move(started_by_);
  state.circuit = std::move(*circuit_);
  replay(state, records_);
  return state;
}

// A start goes only to its own fold, so starting a review leaves the ordinary run untouched. Other
// events go to the ordinary run first and reach the review only when their run id does not match
// it.
void RunFold::observe(const domain::EventPayload& p, std::int64_t timestamp, std::string_view replica_id) {
  switch (p.index()) {
    case payload::RunStarted::kIndex:
      run.observe(p, timestamp, replica_id);
      return;
    case payload::ReviewRunStarted::kIndex:
      review.observe(p, timestamp, replica_id);
      return;
    default:
      if (!run.observe(p, timestamp, replica_id)) review.observe(p, timestamp, replica_id);
      return;
  }
}

}  // namespace calvorine_core::circuit
