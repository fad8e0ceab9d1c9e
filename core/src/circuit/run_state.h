// The state of one circuit run as the run folds settle it: step runs, ready steps, deadlines,
// budget watches and tree node records, with their JSON forms. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "json/codec.h"

namespace calvorine_core::circuit {

// Only Running counts as a run in progress.
enum class RunStatus : std::uint8_t { Running, Completed, Failed, Stalled, Canceled };
CALVORINE_JSON_ENUM(RunStatus, "running", "completed", "failed", "stalled", "canceled")

// Only Running counts as open. A finished step run is Succeeded whatever port it left by.
enum class StepStatus : std::uint8_t { Running, Succeeded, Skipped, Superseded, Interrupted };
CALVORINE_JSON_ENUM(StepStatus, "running", "succeeded", "skipped", "superseded", "interrupted")

enum class NodeStatus : std::uint8_t { Running, CleaningUp, Succeeded, Failed, Interrupted, Stopped };
CALVORINE_JSON_ENUM(NodeStatus, "running", "cleaning_up", "succeeded", "failed", "interrupted", "stopped")

// One attempt of one step. "port" and "finishedAt" are written as null when absent; "expanded"
// and "harness" are left out.
struct StepRun {
  std::string id{};
  std::string step_id{};
  std::uint32_t attempt = 0;  // from 1
  StepStatus status = StepStatus::Running;
  std::optional<std::string> port{};
  json::Value output{};
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at{};
  std::optional<json::StringMap> expanded{};
  std::optional<std::string> harness{};
  bool operator==(const StepRun&) const = default;

  // Stores the output, stamped with the harness the step ran with: a null output becomes
  // {"harness": …}, an object without "harness" gains it; anything else is stored unchanged.
  void finish_with(const json::Value& out);
  // The expanded text under `key`, else `fallback`.
  std::string text(std::string_view key, std::string_view fallback) const;
};
CALVORINE_JSON_RECORD_CODEC(StepRun)

// A step that may start now, with the attempt number its step run will get.
struct ReadyStep {
  std::string step_id{};
  std::uint32_t attempt = 0;
  bool operator==(const ReadyStep&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReadyStep)

// When a running timeout node times out.
struct Deadline {
  std::string node_id{};
  std::uint32_t attempt = 0;
  std::int64_t at = 0;
  bool operator==(const Deadline&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Deadline)

// A budget node being watched, with the step runs whose spending counts against it.
struct BudgetWatch {
  std::string node_id{};
  std::uint32_t attempt = 0;
  double usd = 0.0;
  std::vector<std::string> step_runs{};
  bool operator==(const BudgetWatch&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BudgetWatch)

// One tree node's record in a run; optional members are left out when absent.
struct NodeRun {
  std::string node_id{};
  NodeStatus status = NodeStatus::Running;
  std::uint32_t round = 0;
  std::optional<std::string> reason{};
  std::optional<std::string> code{};
  std::optional<std::int64_t> started_at{};
  std::optional<std::int64_t> finished_at{};
  bool operator==(const NodeRun&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(NodeRun)

// A running wait_for_user step that waits for a person's yes or no (in memory only).
struct PendingDecision {
  std::string run_id{};
  std::string step_run_id{};
  std::string step_id{};
  std::string step_name{};
  std::string title{};
  std::optional<std::string> body{};
  // The output of the current run of the step the question's "proposal" names, when it has one.
  std::optional<json::Value> proposal{};
  std::int64_t started_at = 0;
  bool operator==(const PendingDecision&) const = default;
};

// One circuit run. "reason" and "finishedAt" are written as null when absent; "deadlines",
// "budgets" and "nodes" are left out when empty.
struct RunState {
  std::string run_id{};
  std::string circuit_id{};
  std::string circuit_name{};
  RunStatus status = RunStatus::Running;
  std::vector<StepRun> steps{};  // in the order they started
  std::vector<ReadyStep> ready{};
  std::optional<std::string> reason{};
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at{};
  Circuit circuit{};
  std::string started_by{};  // replica id of the machine that recorded the start
  std::vector<Deadline> deadlines{};
  std::vector<BudgetWatch> budgets{};
  std::vector<NodeRun> nodes{};
  // Only a running run is in progress.
  bool is_running() const { return status == RunStatus::Running; }
  bool operator==(const RunState&) const = default;

  // The latest step run of that step that was not superseded.
  const StepRun* current(std::string_view step_id) const;
  // A tree run that failed or stalled may be retried from a node that failed, was interrupted or
  // was stopped; a graph run never.
  bool can_retry_from(std::string_view node_id) const;
  // The name of the step of the latest running step run (none when its step is not found).
  std::optional<std::string> current_step_name() const;
  // The earliest running step run whose step has that kind tag ("wait_for_user"...).
  const StepRun* running_step_of_kind(std::string_view tag) const;
  // Running wait_for_user steps of a running run, oldest first (stable by start time).
  std::vector<PendingDecision> pending_decisions() const;
  std::optional<PendingDecision> pending_decision(std::string_view step_run_id) const;
};
CALVORINE_JSON_RECORD_CODEC(RunState)

// Makes `into` equal to `from`, writing only the step runs that differ: a run followed as it grows
// changes its last few step runs per event, so the rest keep their storage.
// With `written`, the indexes it wrote are added there in order.
void assign_step_runs(std::vector<StepRun>& into, const std::vector<StepRun>& from,
                      std::vector<std::size_t>* written = nullptr);

// Makes `into` equal to `from` the same way, for a circuit copy that seldom changes.
void assign_circuit(Circuit& into, const Circuit& from);

}  // namespace calvorine_core::circuit
