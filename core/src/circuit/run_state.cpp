/*
 * Defines the JSON fields of the run state types and answers questions about a run from its step
 * runs, node records and circuit. The queries work out their answers anew from those members on
 * each call and cache nothing. They rely on the step runs being in start order, so searching from
 * the back finds the latest and from the front the earliest. Two assign helpers update an existing
 * copy while writing as little as possible.
 */
#include "circuit/run_state.h"

#include "json/record.h"

#include <algorithm>

namespace calvorine_core::json {

using circuit::StepRun;
// The quoted names are the JSON form and the member pointers the C++ side, so a member can be
// renamed without changing the JSON, but a quoted name cannot.
template <>
constexpr auto record<StepRun> = record_def(
    "StepRun", field("id", &StepRun::id), field("stepId", &StepRun::step_id), field("attempt", &StepRun::attempt),
    field("status", &StepRun::status), field("port", &StepRun::port), field("output", &StepRun::output).or_default(),
    field("startedAt", &StepRun::started_at), field("finishedAt", &StepRun::finished_at),
    field("expanded", &StepRun::expanded).omit_none().or_default(),
    field("harness", &StepRun::harness).omit_none().or_default());

template <>
constexpr auto record<circuit::ReadyStep> = record_def(
    "ReadyStep", field("stepId", &circuit::ReadyStep::step_id), field("attempt", &circuit::ReadyStep::attempt));

template <>
constexpr auto record<circuit::Deadline> =
    record_def("Deadline", field("nodeId", &circuit::Deadline::node_id),
               field("attempt", &circuit::Deadline::attempt), field("at", &circuit::Deadline::at));

template <>
constexpr auto record<circuit::BudgetWatch> =
    record_def("BudgetWatch", field("nodeId", &circuit::BudgetWatch::node_id),
               field("attempt", &circuit::BudgetWatch::attempt), field("usd", &circuit::BudgetWatch::usd),
               field("stepRuns", &circuit::BudgetWatch::step_runs));

using circuit::NodeRun;
template <>
constexpr auto record<NodeRun> =
    record_def("NodeRun", field("nodeId", &NodeRun::node_id), field("status", &NodeRun::status),
               field("round", &NodeRun::round), field("reason", &NodeRun::reason).omit_none().or_default(),
               field("code", &NodeRun::code).omit_none().or_default(),
               field("startedAt", &NodeRun::started_at).omit_none().or_default(),
               field("finishedAt", &NodeRun::finished_at).omit_none().or_default());

using circuit::RunState;
template <>
constexpr auto record<RunState> = record_def(
    "RunState", field("runId", &RunState::run_id), field("circuitId", &RunState::circuit_id),
    field("circuitName", &RunState::circuit_name), field("status", &RunState::status),
    field("steps", &RunState::steps), field("ready", &RunState::ready), field("reason", &RunState::reason),
    field("startedAt", &RunState::started_at), field("finishedAt", &RunState::finished_at),
    field("circuit", &RunState::circuit), field("startedBy", &RunState::started_by).or_default(),
    field("deadlines", &RunState::deadlines).omit_empty().or_default(),
    field("budgets", &RunState::budgets).omit_empty().or_default(),
    field("nodes", &RunState::nodes).omit_empty().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::circuit {

// Stays below the record definitions, since C++ wants a template specialization declared before
// the first use that would instantiate it.
CALVORINE_JSON_RECORD_IMPL(StepRun)
CALVORINE_JSON_RECORD_IMPL(ReadyStep)
CALVORINE_JSON_RECORD_IMPL(Deadline)
CALVORINE_JSON_RECORD_IMPL(BudgetWatch)
CALVORINE_JSON_RECORD_IMPL(NodeRun)
CALVORINE_JSON_RECORD_IMPL(RunState)

}  // namespace calvorine_core::circuit

namespace calvorine_core::circuit {

// Sets only the output; status, port and finish time are left to the caller. With harness "h", an
// output of {"n": 1} becomes {"n": 1, "harness": "h"}, while a "harness" already in the output is
// kept. Without a recorded harness the output is stored as given.
void StepRun::finish_with(const json::Value& out) {
  output = out;
  if (!harness) return;
  if (output.is_null()) {
    output = json::Value::object({{"harness", json::Value(*harness)}});
  } else if (output.is_object() && !output.find("harness")) {
    output.set("harness", json::Value(*harness));
  }
}

// An empty text stored under the key still counts as found; the fallback is used only when the key
// or the whole map is absent.
std::string StepRun::text(std::string_view key, std::string_view fallback) const {
  if (expanded) {
    auto it = expanded->find(std::string(key));
    if (it != expanded->end()) return it->second;
  }
  return std::string(fallback);
}

// Cuts off surplus entries, overwrites those that differ, then appends the rest. With 3 entries in
// `into`, 5 in `from` and a difference at index 2, `written` gains 2, 3 and 4. Entries cut off are
// not reported there.
void assign_step_runs(std::vector<StepRun>& into, const std::vector<StepRun>& from,
                      std::vector<std::size_t>* written) {
  if (into.size() > from.size()) into.resize(from.size());
  for (std::size_t i = 0; i < into.size(); ++i) {
    if (into[i] == from[i]) continue;
    into[i] = from[i];
    if (written != nullptr) written->push_back(i);
  }
  // Must run before the insert, while the size of `into` still marks where the appended entries
  // begin.
  if (written != nullptr) {
    for (std::size_t i = into.size(); i < from.size(); ++i) written->push_back(i);
  }
  into.insert(into.end(), from.begin() + static_cast<std::ptrdiff_t>(into.size()), from.end());
}

// When the two are equal nothing is written, so pointers into the copy, such as a Step found
// earlier, stay valid.
void assign_circuit(Circuit& into, const Circuit& from) {
  if (!(into == from)) into = from;
}

// Searches from the back, so the latest attempt wins. Skipped and interrupted step runs count as
// current too. The pointer leads into `steps` and is valid only until that vector changes.
const StepRun* RunState::current(std::string_view step_id) const {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    if (it->step_id == step_id && it->status != StepStatus::Superseded) return &*it;
  return nullptr;
}

bool RunState::can_retry_from(std::string_view node_id) const {
  if (!circuit.is_tree()) return false;
  if (status != RunStatus::Failed && status != RunStatus::Stalled) return false;
  // One matching record is enough, and a node without a record cannot be retried from.
  return std::any_of(nodes.begin(), nodes.end(), [&](const NodeRun& n) {
    return n.node_id == node_id &&
           (n.status == NodeStatus::Failed || n.status == NodeStatus::Interrupted || n.status == NodeStatus::Stopped);
  });
}

std::optional<std::string> RunState::current_step_name() const {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->status != StepStatus::Running) continue;
    const Step* s = circuit.step(it->step_id);
    // Ends the search at the latest running step run instead of falling back to an earlier one.
    if (!s) return std::nullopt;
    return s->name;
  }
  return std::nullopt;
}

const StepRun* RunState::running_step_of_kind(std::string_view tag) const {
  for (const StepRun& r : steps) {
    if (r.status != StepStatus::Running) continue;
    const Step* s = circuit.step(r.step_id);
    // A step run whose step is not in the circuit is passed over, and the search goes on.
    if (s && s->kind.tag() == tag) return &r;
  }
  return nullptr;
}

std::vector<PendingDecision> RunState::pending_decisions() const {
  std::vector<PendingDecision> out;
  if (status != RunStatus::Running) return out;
  for (const StepRun& r : steps) {
    if (r.status != StepStatus::Running) continue;
    const Step* s = circuit.step(r.step_id);
    // Null both when the step is not found and when it is of another kind, so one check covers
    // both.
    const auto* wait = s ? s->kind.get_if<StepKind::WaitForUser>() : nullptr;
    if (!wait) continue;
    PendingDecision d;
    d.run_id = run_id;
    d.step_run_id = r.id;
    d.step_id = r.step_id;
    d.step_name = s->name;
    // The text expanded for this step run goes before the text written in the circuit.
    d.title = r.text("title", wait->title);
    // Without a body in the circuit's step, an expanded "body" is not looked at.
    if (wait->body) d.body = r.text("body", *wait->body);
    if (wait->proposal) {
      // The proposal names a step, not a step run, so this takes that step's latest run that was
      // not superseded. With no such run or a null output, the decision has no proposal.
      const StepRun* source = current(*wait->proposal);
      if (source && !source->output.is_null()) d.proposal = source->output;
    }
    d.started_at = r.started_at;
    out.push_back(std::move(d));
  }
  // Decisions with equal start times keep the order of their step runs.
  std::stable_sort(out.begin(), out.end(),
                   [](const PendingDecision& a, const PendingDecision& b) { return a.started_at < b.started_at; });
  return out;
}

// Builds the whole list and moves the match out of it, so the result does not depend on the
// temporary list. None once the step run is no longer running or the run has ended.
std::optional<PendingDecision> RunState::pending_decision(std::string_view step_run_id) const {
  for (PendingDecision& d : pending_decisions())
    if (d.step_run_id == step_run_id) return std::move(d);
  return std::nullopt;
}

}  // namespace calvorine_core::circuit
