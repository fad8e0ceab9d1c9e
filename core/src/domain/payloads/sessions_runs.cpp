/*
 * Gives each session, progress and circuit-run payload struct of the header its JSON form. A
 * compile-time record specialization pairs JSON keys with member pointers, and the macro list at
 * the end has one line for each struct, matching the codec lines in the header. The records must
 * stand before that list, because C++ requires a specialization to be declared before the first
 * use that would instantiate the template. Keys are separate string literals, so renaming a member
 * leaves the JSON unchanged, while editing a key changes the stored format.
 */
#include "domain/payloads/sessions_runs.h"

#include "json/record.h"

namespace calvorine_core::json {

// The lambda is called on the spot, so the record is a constant whose type is deduced from its
// chain of fields. Only the two optional members are marked omit_none and or_default: a session
// with neither is written with just sessionId and workspace.
template <>
constexpr auto record<domain::payload::SessionStarted> = [] {
  using P = domain::payload::SessionStarted;
  return record_def("variant EventPayload::SessionStarted",
    field("sessionId", &P::session_id),
    field("workspace", &P::workspace),
    field("transcriptCursor", &P::transcript_cursor).omit_none().or_default(),
    field("harness", &P::harness).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::SessionIdAssigned> = [] {
  using P = domain::payload::SessionIdAssigned;
  return record_def("variant EventPayload::SessionIdAssigned",
    field("sessionId", &P::session_id));
}();

// The reason is a plain string without marks, so a stop carries one even when it is empty; in
// RunFinished the reason may be absent.
template <>
constexpr auto record<domain::payload::SessionStopped> = [] {
  using P = domain::payload::SessionStopped;
  return record_def("variant EventPayload::SessionStopped",
    field("sessionId", &P::session_id),
    field("reason", &P::reason),
    field("transcriptCursor", &P::transcript_cursor).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::SessionPaused> = [] {
  using P = domain::payload::SessionPaused;
  return record_def("variant EventPayload::SessionPaused",
    field("sessionId", &P::session_id),
    field("transcriptCursor", &P::transcript_cursor).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::SessionResumed> = [] {
  using P = domain::payload::SessionResumed;
  return record_def("variant EventPayload::SessionResumed",
    field("sessionId", &P::session_id),
    field("transcriptCursor", &P::transcript_cursor).omit_none().or_default());
}();

// The list of files is unmarked, so a session that touched nothing still records an empty list.
template <>
constexpr auto record<domain::payload::TrailRecorded> = [] {
  using P = domain::payload::TrailRecorded;
  return record_def("variant EventPayload::TrailRecorded",
    field("sessionId", &P::session_id),
    field("files", &P::files));
}();

template <>
constexpr auto record<domain::payload::PlanningSessionStarted> = [] {
  using P = domain::payload::PlanningSessionStarted;
  return record_def("variant EventPayload::PlanningSessionStarted",
    field("sessionId", &P::session_id));
}();

template <>
constexpr auto record<domain::payload::ToolCallResolved> = [] {
  using P = domain::payload::ToolCallResolved;
  return record_def("variant EventPayload::ToolCallResolved",
    field("toolName", &P::tool_name),
    field("decision", &P::decision));
}();

// All three fields may be left out, so an empty object is a valid report. With percent 40, stage
// "build" and no stages, the JSON is {"percent":40,"stage":"build"}.
template <>
constexpr auto record<domain::payload::ProgressReported> = [] {
  using P = domain::payload::ProgressReported;
  return record_def("variant EventPayload::ProgressReported",
    field("percent", &P::percent).omit_none().or_default(),
    field("stage", &P::stage).omit_none().or_default(),
    field("stages", &P::stages).omit_none().or_default());
}();

// The optional id has no omit_none, because its absence is the message: a cleared choice is
// written as {"circuitId":null}.
template <>
constexpr auto record<domain::payload::CircuitSelected> = [] {
  using P = domain::payload::CircuitSelected;
  return record_def("variant EventPayload::CircuitSelected",
    field("circuitId", &P::circuit_id));
}();

template <>
constexpr auto record<domain::payload::RunStarted> = [] {
  using P = domain::payload::RunStarted;
  return record_def("variant EventPayload::RunStarted",
    field("runId", &P::run_id),
    field("circuitId", &P::circuit_id),
    field("circuit", &P::circuit));
}();

// Repeats the three keys of RunStarted and adds the optional request; the records share no code,
// so a change to the common keys has to be made in both.
template <>
constexpr auto record<domain::payload::ReviewRunStarted> = [] {
  using P = domain::payload::ReviewRunStarted;
  return record_def("variant EventPayload::ReviewRunStarted",
    field("runId", &P::run_id),
    field("circuitId", &P::circuit_id),
    field("circuit", &P::circuit),
    field("request", &P::request).omit_none().or_default());
}();

// A retry of a step keeps its stepId and differs in attempt, which is unmarked and so is written
// even when it is 0.
template <>
constexpr auto record<domain::payload::StepStarted> = [] {
  using P = domain::payload::StepStarted;
  return record_def("variant EventPayload::StepStarted",
    field("runId", &P::run_id),
    field("stepRunId", &P::step_run_id),
    field("stepId", &P::step_id),
    field("attempt", &P::attempt),
    field("expanded", &P::expanded).omit_none().or_default(),
    field("harness", &P::harness).omit_none().or_default());
}();

// The output is a json::Value and not an optional, so there is no empty optional to omit;
// or_default alone covers input that lacks the key.
template <>
constexpr auto record<domain::payload::StepFinished> = [] {
  using P = domain::payload::StepFinished;
  return record_def("variant EventPayload::StepFinished",
    field("runId", &P::run_id),
    field("stepRunId", &P::step_run_id),
    field("port", &P::port),
    field("output", &P::output).or_default());
}();

template <>
constexpr auto record<domain::payload::RunFinished> = [] {
  using P = domain::payload::RunFinished;
  return record_def("variant EventPayload::RunFinished",
    field("runId", &P::run_id),
    field("outcome", &P::outcome),
    field("reason", &P::reason).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::NodeTimedOut> = [] {
  using P = domain::payload::NodeTimedOut;
  return record_def("variant EventPayload::NodeTimedOut",
    field("runId", &P::run_id),
    field("nodeId", &P::node_id),
    field("attempt", &P::attempt));
}();

// Has the keys of NodeTimedOut plus spent, a double that carries no unit.
template <>
constexpr auto record<domain::payload::NodeOverBudget> = [] {
  using P = domain::payload::NodeOverBudget;
  return record_def("variant EventPayload::NodeOverBudget",
    field("runId", &P::run_id),
    field("nodeId", &P::node_id),
    field("attempt", &P::attempt),
    field("spent", &P::spent));
}();

// Unlike the two node records above, this one holds no attempt number.
template <>
constexpr auto record<domain::payload::NodeReentered> = [] {
  using P = domain::payload::NodeReentered;
  return record_def("variant EventPayload::NodeReentered",
    field("runId", &P::run_id),
    field("nodeId", &P::node_id));
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain::payload {

// These lines sit in the payload namespace so that the bare struct names resolve. A new payload
// needs its struct and codec line in the header, a record above and a line here.
CALVORINE_JSON_PAYLOAD_IMPL(SessionStarted)
CALVORINE_JSON_PAYLOAD_IMPL(SessionIdAssigned)
CALVORINE_JSON_PAYLOAD_IMPL(SessionStopped)
CALVORINE_JSON_PAYLOAD_IMPL(SessionPaused)
CALVORINE_JSON_PAYLOAD_IMPL(SessionResumed)
CALVORINE_JSON_PAYLOAD_IMPL(TrailRecorded)
CALVORINE_JSON_PAYLOAD_IMPL(PlanningSessionStarted)
CALVORINE_JSON_PAYLOAD_IMPL(ToolCallResolved)
CALVORINE_JSON_PAYLOAD_IMPL(ProgressReported)
CALVORINE_JSON_PAYLOAD_IMPL(CircuitSelected)
CALVORINE_JSON_PAYLOAD_IMPL(RunStarted)
CALVORINE_JSON_PAYLOAD_IMPL(ReviewRunStarted)
CALVORINE_JSON_PAYLOAD_IMPL(StepStarted)
CALVORINE_JSON_PAYLOAD_IMPL(StepFinished)
CALVORINE_JSON_PAYLOAD_IMPL(RunFinished)
CALVORINE_JSON_PAYLOAD_IMPL(NodeTimedOut)
CALVORINE_JSON_PAYLOAD_IMPL(NodeOverBudget)
CALVORINE_JSON_PAYLOAD_IMPL(NodeReentered)

}  // namespace calvorine_core::domain::payload
