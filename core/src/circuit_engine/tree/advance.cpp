/*
 * Replays the records of one circuit run into its state. `Replay` picks a form once, from the
 * circuit: `Walk` for a tree, the engine in `circuit_engine` for any other, and passes each call
 * on to it. `Walk::take` moves the walk on by one record, so records must come in the order they
 * were made, and the state can be read between any two of them. The walk's phases and step runs
 * live in `sim`; `finish` holds a recorded end of the run, which freezes the walk until a re-entry
 * lifts it.
 */
#include "circuit_engine/tree/advance.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "circuit_engine/advance.h"
#include "circuit_engine/tree/walker.h"

namespace calvorine_core::circuit_engine::tree {

using circuit::Circuit;
using circuit::NodeRun;
using circuit::NodeStatus;
using circuit::Outcome;
using circuit::ReadyStep;
using circuit::RunOutcome;
using circuit::RunState;
using circuit::RunStatus;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;
using circuit::tree::Control;
using circuit::tree::TreeNode;

namespace payload = domain::payload;
using P = Phase::Kind;
using K = Control::Kind;

namespace {

// Counts only step runs since the last re-entry, so a retry gets the full limit again. With a
// limit of 3 and a re-entry after 2 runs, 5 runs are still within it and the sixth is over.
bool over_limit(const Sim& sim, const Circuit& c) {
  const auto count = static_cast<std::uint32_t>(sim.runs.size() - sim.runs_at_reentry);
  return count > c.max_step_runs;
}

bool any_running(const Sim& sim) {
  return std::any_of(sim.runs.begin(), sim.runs.end(), [](const StepRun& r) { return r.status == StepStatus::Running; });
}

// The first end step reached decides the run; a later one merely succeeds as a plain step. The
// verdict is set before the walk is stopped, and `shell` shows it only once no step is ready or
// running.
void end_step(Sim& sim, const TreeNode& leaf, const StepKind::End& end) {
  const std::string& id = leaf.id();
  if (sim.ended) return sim.finish(id, Outcome::success());
  EndVerdict v;
  v.failed = end.outcome == RunOutcome::Failure;
  if (v.failed) v.reason = leaf.failure_reason ? *leaf.failure_reason : leaf.name();
  sim.ended = std::move(v);
  sim.end(id, Phase{P::Done, {}, Outcome::success()});
  std::unordered_set<std::string> ancestors;
  // Climbs from the leaf to the root and marks each ancestor stopped. The break on an id already
  // seen keeps the climb finite should the links form a circle.
  for (auto l = sim.index.links.find(id); l != sim.index.links.end(); l = sim.index.links.find(l->second.parent)) {
    if (!ancestors.insert(l->second.parent).second) break;
    sim.end(l->second.parent, Phase{P::Stopped});
  }
  // The ancestors and this leaf already have their phases; they are passed along for the walk over
  // the whole tree.
  sim.stop_walk(*sim.index.root, ancestors, id);
}

// Sends a run that did not succeed back into one of its nodes. A recorded success, or an exhausted
// walk, ignores the event. Without a recorded end the run must be over its step limit, or have
// nothing ready or running and no good result. The template lets this function take the `Finish`
// of `Walk` without naming it.
template <class Finish>
void reentered(Sim& sim, const Circuit& c, std::optional<Finish>& finish, const std::string& node_id) {
  if (sim.exhausted()) return;
  if (finish) {
    if (finish->outcome == RunOutcome::Success) return;
  } else if (!over_limit(sim, c)) {
    if (!sim.ready.empty() || any_running(sim)) return;
    if (sim.outcome && sim.outcome->ok) return;
    if (sim.ended && !sim.ended->failed) return;
  }
  if (!sim.node(node_id)) return;
  std::vector<NodeRun> nodes;
  sim.collect_node_runs(*sim.index.root, 0, nodes);
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const NodeRun& n) { return n.node_id == node_id; });
  if (it == nodes.end()) return;
  // Only a node that failed, was interrupted or was stopped can be re-entered; for any other the
  // event changes nothing.
  if (it->status != NodeStatus::Failed && it->status != NodeStatus::Interrupted && it->status != NodeStatus::Stopped)
    return;
  sim.reenter(node_id);
  finish.reset();
  // Set after the re-entry, so that `over_limit` counts from here and a run stalled by its limit
  // can move again.
  sim.runs_at_reentry = sim.runs.size();
}

}  // namespace

StepRun running(std::string step_run_id, std::string step_id, std::uint32_t attempt, std::int64_t started_at) {
  StepRun r;
  r.id = std::move(step_run_id);
  r.step_id = std::move(step_id);
  r.attempt = attempt;
  r.status = StepStatus::Running;
  r.started_at = started_at;
  return r;
}

// The leaf's own failure reason replaces the one of its kind only when the port means failure; the
// output is attached either way.
Outcome leaf_outcome(const StepKind& kind, const std::optional<std::string>& failure_reason, std::string_view port,
                     const json::Value& output) {
  Outcome o = kind.outcome(port);
  if (failure_reason && !o.ok) o.reason = *failure_reason;
  return Outcome::with_output(std::move(o), output);
}

// `sim` is built from the member `circuit` because `c` has been moved from by then. This needs
// `circuit` to be declared before `sim`, as members are initialized in the order of declaration.
Replay::Walk::Walk(std::string id, std::shared_ptr<const Circuit> c, std::int64_t at, std::string by)
    : run_id(std::move(id)), circuit(std::move(c)), started_at(at), started_by(std::move(by)), sim(*circuit->tree, at) {
  // Done before any record is taken, so the state of a run with no records can already be read.
  sim.activate(circuit->tree->id());
}

void Replay::Walk::take(const RunRecord& r) {
  // Comes before `exhausted` is read, so the freeze below is judged after the grant.
  sim.grant_activations();
  // A walk stopped by a runaway loop moves no more, but its step runs are still kept.
  const bool frozen = finish.has_value() || sim.exhausted();
  // The end of a run does not move the walk's clock. With a step finished at 40 and the run at 90,
  // `now` stays 40 and 90 is kept in `finish`.
  if (!std::holds_alternative<payload::RunFinished>(r.event)) sim.now = r.at;
  if (const auto* s = std::get_if<payload::StepStarted>(&r.event)) {
    StepRun run = running(s->step_run_id, s->step_id, s->attempt, r.at);
    run.expanded = s->expanded;
    run.harness = s->harness;
    if (frozen) {
      sim.runs.push_back(std::move(run));
      return;
    }
    const TreeNode* n = sim.node(s->step_id);
    // Only a ready node takes a start. Any other start is kept as an interrupted step run that
    // began and finished at the same time, and the walk does not move.
    if (n && sim.phase(n->id()).is(P::Ready)) {
      sim.started(n->id(), s->step_run_id, s->attempt);
      sim.runs.push_back(std::move(run));
      return;
    }
    run.status = StepStatus::Interrupted;
    run.finished_at = r.at;
    sim.runs.push_back(std::move(run));
  } else if (const auto* f = std::get_if<payload::StepFinished>(&r.event)) {
    const std::size_t at = sim.find_run(f->step_run_id, true);
    // The size of `runs` stands for "not found", and the finish is dropped.
    if (at == sim.runs.size()) return;
    StepRun* it = &sim.runs[at];
    it->status = StepStatus::Succeeded;
    it->port = f->port;
    it->finish_with(f->output);
    it->finished_at = r.at;
    if (frozen) return;
    const std::string step_id = it->step_id;  // the walk below may grow `runs`
    const TreeNode* n = sim.node(step_id);
    if (!n || !n->is_leaf) return;
    const Phase p = sim.phase(n->id());
    // The node must still be on this very step run. A late finish of an earlier one fills in that
    // run's port, output and time but does not move the node.
    if (!p.is(P::Running) || p.run_id != f->step_run_id) return;
    if (const auto* e = n->step.kind.get_if<StepKind::End>()) {
      end_step(sim, *n, *e);
      return;
    }
    sim.finish(n->id(), leaf_outcome(n->step.kind, n->failure_reason, f->port, f->output));
  } else if (const auto* rf = std::get_if<payload::RunFinished>(&r.event)) {
    // A later end replaces an earlier one. What was pending is cleared so that it does not show up
    // again if a re-entry lifts the finish.
    finish = Finish{rf->outcome, rf->reason, r.at};
    sim.ready.clear();
    sim.deadlines.clear();
    sim.budgets.clear();
  } else if (const auto* t = std::get_if<payload::NodeTimedOut>(&r.event)) {
    if (frozen) return;
    const TreeNode* n = sim.node(t->node_id);
    if (n && n->is(K::Timeout)) sim.timed_out(n->id(), t->attempt);
  } else if (const auto* b = std::get_if<payload::NodeOverBudget>(&r.event)) {
    if (frozen) return;
    const TreeNode* n = sim.node(b->node_id);
    if (n && n->is(K::Budget)) sim.ran_out_of_budget(n->id(), b->attempt, b->spent);
  } else if (const auto* re = std::get_if<payload::NodeReentered>(&r.event)) {
    // Not held back by `frozen`, since a re-entry is what lifts a recorded failure; `reentered`
    // makes its own checks.
    reentered(sim, *circuit, finish, re->node_id);
  }
}

RunState Replay::Walk::state() const {
  RunState state;
  state_into(state, nullptr);
  return state;
}

void Replay::Walk::state_into(RunState& out, std::vector<std::size_t>* written) const {
  // The step runs and the circuit copy are the bulk of a state; only what changed is written.
  std::vector<StepRun> steps = std::move(out.steps);
  // Both parts are moved out first because the next line overwrites the whole of `out`.
  Circuit kept = std::move(out.circuit);
  out = shell();
  assign_step_runs(steps, sim.runs, written);
  assign_circuit(kept, *circuit);
  out.steps = std::move(steps);
  out.circuit = std::move(kept);
}

// Everything but the step runs and the circuit, which `state_into` adds. A recorded end settles
// the status outright. Otherwise it comes from the end step's verdict or the outcome of the tree,
// and the stall checks come last so that they can override it.
RunState Replay::Walk::shell() const {
  const Circuit& c = *circuit;
  RunState state;
  state.run_id = run_id;
  state.circuit_id = c.id;
  state.circuit_name = c.name;
  state.started_at = started_at;
  state.started_by = started_by;

  // Pending deadlines are not looked at: a run with only a time limit left counts as having
  // nothing to do.
  const bool all_done = sim.ready.empty() && !any_running(sim);
  if (finish) {
    state.status = finish->outcome == RunOutcome::Success ? RunStatus::Completed : RunStatus::Failed;
    state.reason = finish->reason;
    state.finished_at = finish->at;
  } else {
    if (sim.ended) {
      // Steps still under way when an end step was reached keep the run running until they are
      // done.
      if (all_done) {
        state.status = sim.ended->failed ? RunStatus::Failed : RunStatus::Completed;
        state.reason = sim.ended->reason;
      } else {
        state.status = RunStatus::Running;
      }
    } else if (!sim.outcome) {
      state.status = RunStatus::Running;
    } else if (sim.outcome->ok) {
      state.status = RunStatus::Completed;
    } else {
      state.status = RunStatus::Failed;
      state.reason = sim.outcome->reason;
    }
    // Wins even over a completed outcome: with a limit of 20, a 21st step run stalls the run as
    // long as no end is recorded.
    if (over_limit(sim, c)) {
      state.status = RunStatus::Stalled;
      state.reason = "this run exceeded its " + std::to_string(c.max_step_runs) +
                     " step limit \u2014 check the circuit for a loop that never exits";
    } else if (sim.exhausted()) {
      state.status = RunStatus::Stalled;
      state.reason = "this run went round a loop that never waits for a step \u2014 check the circuit for a "
                     "loop around steps that finish at once";
    } else if (state.status == RunStatus::Running && all_done) {
      state.status = RunStatus::Stalled;
      state.reason = "this run has nothing left to do but never finished";
    }
  }
  sim.collect_node_runs(*c.tree, 0, state.nodes);
  // Ready steps, deadlines and budgets are offered only while the run is running, so a stalled or
  // finished state gives a caller nothing to act on.
  if (state.status == RunStatus::Running) {
    state.budgets = sim.budget_watches();
    // Sorts ready steps by their position in the tree. Positions are shifted by one, so position 0
    // gets key 1 and key 0 is left for entries without one; the stable sort keeps equal keys in
    // their order of arrival.
    std::vector<std::pair<std::size_t, const ReadyStep*>> keyed;
    keyed.reserve(sim.ready.size());
    for (const ReadyStep& r : sim.ready) {
      auto pos = sim.index.order.find(r.step_id);
      // An entry without a position sorts before all others.
      keyed.emplace_back(pos == sim.index.order.end() ? 0 : pos->second + 1, &r);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [_, r] : keyed) state.ready.push_back(*r);
    state.deadlines = sim.deadlines;
  }
  return state;
}

// The form is read off the circuit before the pointer is moved on. Each branch builds its
// alternative inside the returned variant, so neither form is copied or moved.
std::variant<circuit_engine::Replay, Replay::Walk> Replay::form_of(std::string run_id,
                                                                   std::shared_ptr<const Circuit> circuit,
                                                                   std::int64_t started_at, std::string started_by) {
  if (!circuit->is_tree()) {
    return std::variant<circuit_engine::Replay, Replay::Walk>(
        std::in_place_index<0>, std::move(run_id), std::move(circuit), started_at, std::move(started_by));
  }
  return std::variant<circuit_engine::Replay, Replay::Walk>(std::in_place_index<1>, std::move(run_id),
                                                            std::move(circuit), started_at, std::move(started_by));
}

Replay::Replay(std::string run_id, std::shared_ptr<const Circuit> circuit, std::int64_t started_at,
               std::string started_by)
    : form_(form_of(std::move(run_id), std::move(circuit), started_at, std::move(started_by))) {}

void Replay::take(const RunRecord& record) {
  std::visit([&](auto& f) { f.take(record); }, form_);
}

RunState Replay::state() const {
  return std::visit([](const auto& f) { return f.state(); }, form_);
}

void Replay::state_into(RunState& out, std::vector<std::size_t>* written) const {
  std::visit([&](const auto& f) { f.state_into(out, written); }, form_);
}

// The whole run in one call, with the same result as a `Replay` fed these records one at a time.
RunState advance(std::string_view run_id, const Circuit& circuit, std::span<const RunRecord> records,
                 std::int64_t started_at, std::string_view started_by) {
  // The caller's circuit outlives this call, so the replay only borrows it.
  Replay replay(std::string(run_id), std::shared_ptr<const Circuit>(std::shared_ptr<const void>(), &circuit), started_at,
                std::string(started_by));
  for (const RunRecord& r : records) replay.take(r);
  return replay.state();
}

}  // namespace calvorine_core::circuit_engine::tree
