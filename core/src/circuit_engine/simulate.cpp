/*
 * Plays a script of moves against a circuit and reports what the run would do after each one.
 * `simulate` keeps a `Sim`, whose record list is the whole memory of the run: the state is always
 * replayed from it. After the opening and after each accepted move, `settle` starts ready steps
 * and finishes those that need nothing from outside, until the run is over or waits. `apply` turns
 * a move into a record or refuses it, and `moment` reports what changed since the last snapshot.
 * Moves are checked against the settled state, so settling must come before the next move.
 */
#include "circuit_engine/simulate.h"

#include <algorithm>
#include <map>

#include "circuit_engine/eval.h"
#include "circuit_engine/run_fold.h"
#include "json/record.h"

namespace calvorine_core::json {

namespace sim = circuit_engine::simulate;
// In these definitions the camelCase strings are the JSON keys and the pointers name the members,
// so a member can be renamed freely while a changed string changes the JSON.
template <>
constexpr auto record<sim::SimAction::Finish> = record_def(
    "Finish", field("stepId", &sim::SimAction::Finish::step_id), field("port", &sim::SimAction::Finish::port));
template <>
constexpr auto record<sim::SimAction::TimeOut> = record_def("TimeOut", field("nodeId", &sim::SimAction::TimeOut::node_id));
template <>
constexpr auto record<sim::SimAction::SpendRunsOut> =
    record_def("SpendRunsOut", field("nodeId", &sim::SimAction::SpendRunsOut::node_id));
template <>
constexpr auto record<sim::SimAction::Cancel> = record_def("Cancel");
template <>
constexpr auto record<sim::SimAction::RetryFrom> =
    record_def("RetryFrom", field("nodeId", &sim::SimAction::RetryFrom::node_id));

template <>
constexpr auto record<sim::SimChange> =
    record_def("SimChange", field("stepRunId", &sim::SimChange::step_run_id), field("stepId", &sim::SimChange::step_id),
               field("attempt", &sim::SimChange::attempt), field("status", &sim::SimChange::status),
               field("started", &sim::SimChange::started), field("port", &sim::SimChange::port));
template <>
constexpr auto record<sim::SimMoment> =
    record_def("SimMoment", field("action", &sim::SimMoment::action), field("changes", &sim::SimMoment::changes),
               field("status", &sim::SimMoment::status), field("reason", &sim::SimMoment::reason));
template <>
constexpr auto record<sim::SimWaiting> = record_def(
    "SimWaiting", field("stepId", &sim::SimWaiting::step_id), field("stepRunId", &sim::SimWaiting::step_run_id),
    field("attempt", &sim::SimWaiting::attempt), field("ports", &sim::SimWaiting::ports),
    field("suggested", &sim::SimWaiting::suggested));
template <>
constexpr auto record<sim::SimRefusal> =
    record_def("SimRefusal", field("index", &sim::SimRefusal::index), field("message", &sim::SimRefusal::message));
template <>
constexpr auto record<sim::Simulation> = record_def(
    "Simulation", field("state", &sim::Simulation::state), field("moments", &sim::Simulation::moments),
    field("waiting", &sim::Simulation::waiting), field("timeouts", &sim::Simulation::timeouts),
    field("budgets", &sim::Simulation::budgets), field("refused", &sim::Simulation::refused));

}  // namespace calvorine_core::json

namespace calvorine_core::circuit_engine::simulate {

using circuit::BudgetWatch;
using circuit::Circuit;
using circuit::Deadline;
using circuit::Expr;
using circuit::ReadyStep;
using circuit::RunOutcome;
using circuit::RunState;
using circuit::RunStatus;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;

CALVORINE_JSON_RECORD_IMPL(SimAction::Finish)
CALVORINE_JSON_RECORD_IMPL(SimAction::TimeOut)
CALVORINE_JSON_RECORD_IMPL(SimAction::SpendRunsOut)
CALVORINE_JSON_RECORD_IMPL(SimAction::Cancel)
CALVORINE_JSON_RECORD_IMPL(SimAction::RetryFrom)
CALVORINE_JSON_RECORD_IMPL(SimChange)
CALVORINE_JSON_RECORD_IMPL(SimMoment)
CALVORINE_JSON_RECORD_IMPL(SimWaiting)
CALVORINE_JSON_RECORD_IMPL(SimRefusal)
CALVORINE_JSON_RECORD_IMPL(Simulation)

namespace {

// Listed in the same order as the alternatives of `SimAction::v`, from `Finish` to `RetryFrom`.
constexpr std::string_view kActionTags[] = {"finish", "time_out", "spend_runs_out", "cancel", "retry_from"};
constexpr json::TaggedDef kActionDef{"action", "SimAction", kActionTags};

namespace payload = domain::payload;

constexpr std::string_view kRunId = "simulation";
constexpr std::string_view kStarter = "simulator";

// Looks in the state's own circuit, so callers keep that state alive for as long as they use the
// pointer.
const Step* find_step(const RunState& state, std::string_view id) { return state.circuit.step(id); }

// The name for messages. In a tree circuit the id may belong to a control node, such as one with a
// time limit, so the tree is searched rather than the steps; an unknown id is shown as it is.
std::string step_name(const RunState& state, std::string_view id) {
  if (state.circuit.is_tree()) {
    if (const circuit::tree::TreeNode* n = state.circuit.tree->find(id)) return n->name();
    return std::string(id);
  }
  if (const Step* s = state.circuit.step(id)) return s->name;
  return std::string(id);
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

struct Sim {
  // Borrowed: the circuit must outlive the `Sim`.
  const Circuit& circuit;
  std::vector<RunRecord> records;
  // A counter in place of real time: the run starts at 0, the first record is stamped 1, the next
  // 2, so equal scripts give equal times.
  std::int64_t clock = 0;
  // Never set back, not even by a retry, so a step run id such as "sim-3" is used once.
  std::uint32_t step_runs = 0;

  // Replays every record from the start, so the cost grows with the length of the run.
  RunState fold() const { return replay_run(kRunId, circuit, records, 0, kStarter); }

  void push(RunRecord::Event event) { records.push_back(RunRecord{std::move(event), ++clock}); }

  void push_finished(std::string step_run_id, std::string port, json::Value output) {
    push(payload::StepFinished{std::string(kRunId), std::move(step_run_id), std::move(port), std::move(output)});
  }

  void end(RunOutcome outcome, std::optional<std::string> reason) {
    push(payload::RunFinished{std::string(kRunId), outcome, std::move(reason)});
  }

  // Brings the run to rest: over, or with nothing ready. Each pass handles only the first ready
  // step and then folds again, because its records may change what is ready.
  void settle() {
    // A step limit of 50 gives 50 * 4 + 100 = 300 passes; one of 200 would give 900 and is cut to
    // 500. The widening comes before the multiplication so that a large limit cannot overflow 32
    // bits.
    const std::uint64_t allowance_given = static_cast<std::uint64_t>(circuit.max_step_runs) * 4 + 100;
    std::uint64_t allowance = std::min(allowance_given, kMaxSettlePasses);
    while (true) {
      const RunState state = fold();
      if (state.status != RunStatus::Running) {
        // A state that is over without a finish time was only worked out from the steps, so the
        // end is put on record here. After a cancel the finish time is already there and no second
        // end is added. A stalled run is recorded as a failure and keeps its reason.
        if (!state.finished_at)
          end(state.status == RunStatus::Completed ? RunOutcome::Success : RunOutcome::Failure, state.reason);
        return;
      }
      // The run is still going but nothing can start: it waits for a move from the script.
      if (state.ready.empty()) return;
      const ReadyStep next = state.ready.front();
      // The pass that brings the allowance to 0 ends the run instead of starting its step, so 300
      // allows 299 starts.
      allowance = allowance == 0 ? 0 : allowance - 1;
      if (allowance == 0) {
        end(RunOutcome::Failure, "this run made no progress and was stopped to avoid looping");
        return;
      }
      const Step* step = find_step(state, next.step_id);
      if (!step) {
        end(RunOutcome::Failure, "this circuit has no step called " + quoted(next.step_id));
        return;
      }
      const std::string id = "sim-" + std::to_string(++step_runs);
      payload::StepStarted started;
      started.run_id = std::string(kRunId);
      started.step_run_id = id;
      started.step_id = step->id;
      started.attempt = next.attempt;
      push(std::move(started));
      const StepKind& kind = step->kind;
      if (kind.is<StepKind::Start>() || kind.is<StepKind::Notify>()) {
        push_finished(id, "out", json::Value());
      } else if (const auto* gate = kind.get_if<StepKind::Gate>()) {
        // The step stays running with no finish, and the loop goes on to other ready steps. The
        // answer depends on output that a dry run does not have, so a move has to pick the port.
        if (reads_output(gate->expr)) continue;
        const bool passed = circuit_engine::eval(gate->expr, state);
        push_finished(id, passed ? "true" : "false", json::Value::object({{"passed", json::Value(passed)}}));
      } else if (const auto* set = kind.get_if<StepKind::SetState>()) {
        // Only the name of the state goes into the output; no task is touched.
        push_finished(id, "out", json::Value::object({{"state", json::Value(domain::to_string(set->state))}}));
      } else if (const auto* end_step = kind.get_if<StepKind::End>()) {
        push_finished(id, "out", json::Value::object({{"outcome", json::Value(to_string(end_step->outcome))}}));
      }
      // Every other kind waits for a finish move.
    }
  }
};

using Snapshot = std::map<std::string, std::pair<StepStatus, std::optional<std::string>>>;

// Keyed by step run rather than by step, since a step that runs again has several runs in one
// state.
Snapshot snapshot(const RunState& state) {
  Snapshot s;
  for (const StepRun& r : state.steps) s[r.id] = {r.status, r.port};
  return s;
}

// With no `before`, every step run counts as new. A run that started and finished within one
// settling gives a single change, with `started` set and its final status.
SimMoment moment(std::optional<SimAction> action, const RunState& state, const Snapshot* before) {
  SimMoment m;
  m.action = std::move(action);
  m.status = state.status;
  m.reason = state.reason;
  for (const StepRun& r : state.steps) {
    // The empty iterator is never compared: `is_new` tests `before` first.
    const auto it = before ? before->find(r.id) : Snapshot::const_iterator{};
    const bool is_new = !before || it == before->end();
    // Only status and port count as a change. If "sim-2" was running and has now succeeded on
    // "true", it is listed with `started` false.
    if (!is_new && it->second.first == r.status && it->second.second == r.port) continue;
    m.changes.push_back(SimChange{r.id, r.step_id, r.attempt, r.status, is_new, r.port});
  }
  return m;
}

// The move's refusal, or none once it applied.
std::optional<std::string> apply(Sim& sim, const RunState& state, const SimAction& action) {
  // A retry is the one move meant for a run that is over; it is refused further down while the run
  // is still going.
  const bool retry = std::holds_alternative<SimAction::RetryFrom>(action.v);
  if (!retry && state.status != RunStatus::Running) return "the run is already over";
  if (const auto* f = std::get_if<SimAction::Finish>(&action.v)) {
    // Only a running step run can be finished; when the step has several, the first in the state's
    // order is taken.
    const auto run = std::find_if(state.steps.begin(), state.steps.end(), [&](const StepRun& r) {
      return r.step_id == f->step_id && r.status == StepStatus::Running;
    });
    if (run == state.steps.end()) return quoted(step_name(state, f->step_id)) + " is not waiting on anything";
    const Step* step = find_step(state, f->step_id);
    if (!step) return "this circuit has no step called " + quoted(f->step_id);
    const auto ports = step->kind.ports();
    if (std::find(ports.begin(), ports.end(), f->port) == ports.end())
      return quoted(step->name) + " cannot finish on " + quoted(f->port);
    json::Value output;
    // The same output shape that `settle` writes for a gate it decides itself, so later steps see
    // no difference.
    if (step->kind.is<StepKind::Gate>()) output = json::Value::object({{"passed", json::Value(f->port == "true")}});
    sim.push_finished(run->id, f->port, std::move(output));
    return std::nullopt;
  }
  if (const auto* t = std::get_if<SimAction::TimeOut>(&action.v)) {
    const auto d = std::find_if(state.deadlines.begin(), state.deadlines.end(),
                                [&](const Deadline& x) { return x.node_id == t->node_id; });
    if (d == state.deadlines.end()) return quoted(step_name(state, t->node_id)) + " is not timing anything";
    // The attempt comes from the pending deadline and not from the script, so the record names the
    // attempt being timed.
    sim.push(payload::NodeTimedOut{std::string(kRunId), t->node_id, d->attempt});
    return std::nullopt;
  }
  if (const auto* b = std::get_if<SimAction::SpendRunsOut>(&action.v)) {
    const auto w = std::find_if(state.budgets.begin(), state.budgets.end(),
                                [&](const BudgetWatch& x) { return x.node_id == b->node_id; });
    if (w == state.budgets.end()) return quoted(step_name(state, b->node_id)) + " is not metering anything";
    sim.push(payload::NodeOverBudget{std::string(kRunId), b->node_id, w->attempt, w->usd});
    return std::nullopt;
  }
  if (std::holds_alternative<SimAction::Cancel>(action.v)) {
    sim.end(RunOutcome::Failure, "Canceled by the user");
    return std::nullopt;
  }
  const auto& r = std::get<SimAction::RetryFrom>(action.v);
  if (state.status == RunStatus::Running) return "the run is still going, so there is nothing to retry yet";
  if (state.can_retry_from(r.node_id)) {
    sim.push(payload::NodeReentered{std::string(kRunId), r.node_id});
    return std::nullopt;
  }
  return quoted(step_name(state, r.node_id)) + " did not fail in this run, so there is nothing to retry from it";
}

}  // namespace

CALVORINE_JSON_TAGGED_IMPL(SimAction, kActionDef)

bool reads_output(const Expr& e) {
  if (e.op == Expr::Op::StepOutput) return true;
  if (e.op == Expr::Op::Attempts) return false;
  return std::any_of(e.args.begin(), e.args.end(), [](const Expr& a) { return reads_output(a); });
}

Simulation simulate(const Circuit& circuit, const std::vector<SimAction>& script) {
  Sim sim{circuit, {}, 0, 0};
  Simulation out;
  sim.settle();
  RunState state = sim.fold();
  out.moments.push_back(moment(std::nullopt, state, nullptr));
  Snapshot snap = snapshot(state);
  // The first refused move ends the script. Moments of earlier moves stay in the result, and
  // `refused` holds the index of the move, counted from 0.
  for (std::size_t i = 0; i < script.size(); ++i) {
    const RunState before = sim.fold();
    if (auto refused = apply(sim, before, script[i])) {
      out.refused = SimRefusal{i, std::move(*refused)};
      break;
    }
    sim.settle();
    state = sim.fold();
    out.moments.push_back(moment(script[i], state, &snap));
    snap = snapshot(state);
  }
  out.state = sim.fold();
  // A run that is over waits for nothing, so the waiting steps, timeouts and budgets stay empty.
  if (out.state.status != RunStatus::Running) return out;
  for (const StepRun& r : out.state.steps) {
    if (r.status != StepStatus::Running) continue;
    const Step* step = find_step(out.state, r.step_id);
    if (!step) continue;
    SimWaiting w{r.step_id, r.id, r.attempt, {}, std::nullopt};
    for (std::string_view p : step->kind.ports()) w.ports.emplace_back(p);
    // The suggestion for a gate is its condition evaluated on the present state; for other kinds
    // it is the first port with a good outcome, or none if no port has one.
    if (const auto* gate = step->kind.get_if<StepKind::Gate>()) {
      w.suggested = circuit_engine::eval(gate->expr, out.state) ? "true" : "false";
    } else if (!step->kind.is<StepKind::End>()) {
      for (std::string_view p : step->kind.ports()) {
        if (step->kind.outcome(p).ok) {
          w.suggested = std::string(p);
          break;
        }
      }
    }
    out.waiting.push_back(std::move(w));
  }
  out.timeouts = out.state.deadlines;
  out.budgets = out.state.budgets;
  return out;
}

}  // namespace calvorine_core::circuit_engine::simulate
