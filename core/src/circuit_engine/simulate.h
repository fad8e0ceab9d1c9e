// The dry run of the circuit editor: a script of moves standing for the outside world, played
// through the engines with records of its own. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/run_state.h"
#include "json/codec.h"

namespace calvorine_core::circuit_engine::simulate {

// The moves of a script (declared outside SimAction so that they are complete types where the
// variant needs them).
struct SimFinish {
  std::string step_id{};
  std::string port{};
  bool operator==(const SimFinish&) const = default;
};
struct SimTimeOut {
  std::string node_id{};
  bool operator==(const SimTimeOut&) const = default;
};
struct SimSpendRunsOut {
  std::string node_id{};
  bool operator==(const SimSpendRunsOut&) const = default;
};
struct SimCancel {
  bool operator==(const SimCancel&) const = default;
};
struct SimRetryFrom {
  std::string node_id{};
  bool operator==(const SimRetryFrom&) const = default;
};

struct SimAction {
  using Finish = SimFinish;
  using TimeOut = SimTimeOut;
  using SpendRunsOut = SimSpendRunsOut;
  using Cancel = SimCancel;
  using RetryFrom = SimRetryFrom;
  std::variant<Finish, TimeOut, SpendRunsOut, Cancel, RetryFrom> v{};
  bool operator==(const SimAction&) const = default;
};
CALVORINE_JSON_CODEC(SimAction)
CALVORINE_JSON_RECORD_CODEC(SimAction::Finish)
CALVORINE_JSON_RECORD_CODEC(SimAction::TimeOut)
CALVORINE_JSON_RECORD_CODEC(SimAction::SpendRunsOut)
CALVORINE_JSON_RECORD_CODEC(SimAction::Cancel)
CALVORINE_JSON_RECORD_CODEC(SimAction::RetryFrom)

// A step run that is new or changed since the moment before.
struct SimChange {
  std::string step_run_id{};
  std::string step_id{};
  std::uint32_t attempt = 0;
  circuit::StepStatus status = circuit::StepStatus::Running;
  bool started = false;
  std::optional<std::string> port{};
  bool operator==(const SimChange&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SimChange)

struct SimMoment {
  std::optional<SimAction> action{};  // none for the first moment
  std::vector<SimChange> changes{};
  circuit::RunStatus status = circuit::RunStatus::Running;
  std::optional<std::string> reason{};
  bool operator==(const SimMoment&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SimMoment)

struct SimWaiting {
  std::string step_id{};
  std::string step_run_id{};
  std::uint32_t attempt = 0;
  std::vector<std::string> ports{};
  std::optional<std::string> suggested{};
  bool operator==(const SimWaiting&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SimWaiting)

struct SimRefusal {
  std::uint64_t index = 0;
  std::string message{};
  bool operator==(const SimRefusal&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SimRefusal)

struct Simulation {
  circuit::RunState state{};
  std::vector<SimMoment> moments{};
  std::vector<SimWaiting> waiting{};
  std::vector<circuit::Deadline> timeouts{};
  std::vector<circuit::BudgetWatch> budgets{};
  std::optional<SimRefusal> refused{};
  bool operator==(const Simulation&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Simulation)

// The most steps one settling starts, whatever the circuit's step limit: every pass replays all
// records so far, and a self-finishing loop under a large limit would otherwise run for hours.
inline constexpr std::uint64_t kMaxSettlePasses = 500;

Simulation simulate(const circuit::Circuit& circuit, const std::vector<SimAction>& script);

// Whether a condition reads some step's output (a gate that does waits for a move).
bool reads_output(const circuit::Expr& expr);

}  // namespace calvorine_core::circuit_engine::simulate
