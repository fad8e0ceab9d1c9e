#include "circuit/run_state.h"

#include "json/record.h"

namespace calvorine_core::json {

using circuit::StepRun;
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

CALVORINE_JSON_RECORD_IMPL(StepRun)
CALVORINE_JSON_RECORD_IMPL(ReadyStep)
CALVORINE_JSON_RECORD_IMPL(Deadline)
CALVORINE_JSON_RECORD_IMPL(BudgetWatch)
CALVORINE_JSON_RECORD_IMPL(NodeRun)
CALVORINE_JSON_RECORD_IMPL(RunState)

}  // namespace calvorine_core::circuit
