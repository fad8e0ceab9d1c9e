// Event payload kinds of agent sessions, trails, tool calls, progress and circuit runs.
// Plain values; built by whoever records the change, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "circuit/circuit.h"
#include "circuit/circuit_copy.h"
#include "circuit/run_outcome.h"
#include "domain/review.h"
#include "domain/session_records.h"

namespace calvorine_core::domain::payload {

// `session_started`: an agent session began working on the task: the session's id, the workspace
// it works in, and optionally its transcript cursor and the agent harness that runs it.
struct SessionStarted {
  static constexpr std::size_t kIndex = 71;
  std::string session_id;
  std::string workspace;
  std::optional<std::string> transcript_cursor;
  std::optional<std::string> harness;
  bool operator==(const SessionStarted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SessionStarted)

// `session_id_assigned`: the task's current session received its session id.
struct SessionIdAssigned {
  static constexpr std::size_t kIndex = 72;
  std::string session_id;
  bool operator==(const SessionIdAssigned&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SessionIdAssigned)

// `session_stopped`: the session with this id stopped, for the given reason, optionally with the
// transcript cursor it had reached.
struct SessionStopped {
  static constexpr std::size_t kIndex = 73;
  std::string session_id;
  std::string reason;
  std::optional<std::string> transcript_cursor;
  bool operator==(const SessionStopped&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SessionStopped)

// `session_paused`: the session with this id was paused, optionally with its transcript cursor.
struct SessionPaused {
  static constexpr std::size_t kIndex = 74;
  std::string session_id;
  std::optional<std::string> transcript_cursor;
  bool operator==(const SessionPaused&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SessionPaused)

// `session_resumed`: the session with this id was resumed, optionally with its transcript cursor.
struct SessionResumed {
  static constexpr std::size_t kIndex = 75;
  std::string session_id;
  std::optional<std::string> transcript_cursor;
  bool operator==(const SessionResumed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SessionResumed)

// `trail_recorded`: the trail of the session with this id, one entry for each file the session
// touched, with its repository and path.
struct TrailRecorded {
  static constexpr std::size_t kIndex = 77;
  std::string session_id;
  std::vector<TrailFile> files;
  bool operator==(const TrailRecorded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TrailRecorded)

// `planning_session_started`: a planning session with this id started on the task;
struct PlanningSessionStarted {
  static constexpr std::size_t kIndex = 78;
  std::string session_id;
  bool operator==(const PlanningSessionStarted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PlanningSessionStarted)

// `tool_call_resolved`: an agent's call of the named tool was decided: accepted automatically,
// accepted by the user, or denied.
struct ToolCallResolved {
  static constexpr std::size_t kIndex = 92;
  std::string tool_name;
  ToolCallDecision decision{};
  bool operator==(const ToolCallResolved&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ToolCallResolved)

// `progress_reported`: an agent reported its progress on the task: optionally a percentage, the
// name of the stage it is in, and the names of all stages.
struct ProgressReported {
  static constexpr std::size_t kIndex = 93;
  std::optional<std::uint8_t> percent;
  std::optional<std::string> stage;
  std::optional<std::vector<std::string>> stages;
  bool operator==(const ProgressReported&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ProgressReported)

// `circuit_selected`: the circuit that is to drive the task was chosen (its id), or the choice
// was cleared (null).
struct CircuitSelected {
  static constexpr std::size_t kIndex = 96;
  std::optional<std::string> circuit_id;
  bool operator==(const CircuitSelected&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CircuitSelected)

// `run_started`: a run of a circuit started on the task: the run's id, the circuit's id, and a
// full copy of the circuit definition that the run follows.
struct RunStarted {
  static constexpr std::size_t kIndex = 97;
  std::string run_id;
  std::string circuit_id;
  circuit::CircuitCopy circuit{};
  bool operator==(const RunStarted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(RunStarted)

// `review_run_started`: a review run started on the task: the run's id, the review circuit's id
// and full definition, and optionally the request that asked for the review (aspects, depth,
// reviewer and model choices).
struct ReviewRunStarted {
  static constexpr std::size_t kIndex = 98;
  std::string run_id;
  std::string circuit_id;
  circuit::CircuitCopy circuit{};
  std::optional<ReviewRunRequest> request;
  bool operator==(const ReviewRunStarted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ReviewRunStarted)

// `step_started`: one attempt of one step of a run began: the run's id, the id of this step run,
// the step's id in the circuit, the attempt number, and optionally the step's values after
// reference expansion and the harness that runs it.
struct StepStarted {
  static constexpr std::size_t kIndex = 99;
  std::string run_id;
  std::string step_run_id;
  std::string step_id;
  std::uint32_t attempt = 0;
  std::optional<json::StringMap> expanded;
  std::optional<std::string> harness;
  bool operator==(const StepStarted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(StepStarted)

// `step_finished`: the step run with this id ended, leaving through the named output port, with
// the step's output as a JSON value.
struct StepFinished {
  static constexpr std::size_t kIndex = 100;
  std::string run_id;
  std::string step_run_id;
  std::string port;
  json::Value output;
  bool operator==(const StepFinished&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(StepFinished)

// `run_finished`: the run with this id ended in success or failure, optionally with a reason.
struct RunFinished {
  static constexpr std::size_t kIndex = 101;
  std::string run_id;
  circuit::RunOutcome outcome{};
  std::optional<std::string> reason;
  bool operator==(const RunFinished&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(RunFinished)

// `node_timed_out`: in the run with this id, the node with this id ran past its time limit on the
// given attempt.
struct NodeTimedOut {
  static constexpr std::size_t kIndex = 102;
  std::string run_id;
  std::string node_id;
  std::uint32_t attempt = 0;
  bool operator==(const NodeTimedOut&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(NodeTimedOut)

// `node_over_budget`: in the run with this id, the node with this id went over its spending
// budget on the given attempt, having spent the amount given.
struct NodeOverBudget {
  static constexpr std::size_t kIndex = 103;
  std::string run_id;
  std::string node_id;
  std::uint32_t attempt = 0;
  double spent = 0;
  bool operator==(const NodeOverBudget&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(NodeOverBudget)

// `node_reentered`: the run with this id entered the node with this id once more.
struct NodeReentered {
  static constexpr std::size_t kIndex = 104;
  std::string run_id;
  std::string node_id;
  bool operator==(const NodeReentered&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(NodeReentered)

}  // namespace calvorine_core::domain::payload
