// The run folds: which circuit-run events of a task's stream belong to its latest circuit run and
// its latest review run, and the run state they settle to. Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/circuit_copy.h"
#include "circuit/run_state.h"
#include "circuit_engine/run_record.h"
#include "circuit_engine/tree/advance.h"
#include "domain/event_payload.h"

namespace calvorine_core::circuit_engine {

// The state of a run replayed from its records by the engine of its circuit's form.
circuit::RunState replay_run(std::string_view run_id, const circuit::Circuit& circuit,
                             std::span<const RunRecord> records, std::int64_t started_at, std::string_view started_by);

// Follows one run: a start event (re)starts it on the started run, dropping everything kept of
// an earlier one; later run events are kept only when they name that run. Each kept event moves
// the run's replay on by that one event, so the state can be read at any point without replaying
// the run from its start.
class OneRunFold {
 public:
  // Whether the fold took the event; an event it does not take leaves it unchanged.
  bool observe(const domain::EventPayload& payload, std::int64_t timestamp, std::string_view replica_id);
  // The state of the followed run, as the engine of its circuit's form replays its records; none
  // when no run was started. A run whose circuit copy could not be read is stalled with the reason.
  std::optional<circuit::RunState> state() const;
  // The same written over `out` (the state read off this fold before), keeping what still holds.
  // With `written`, the indexes of the step runs it wrote are added there; it is set to none when
  // the state was replaced whole.
  void state_into(std::optional<circuit::RunState>& out,
                  std::optional<std::vector<std::size_t>>* written = nullptr) const;
  // The same, ending the fold's use.
  std::optional<circuit::RunState> settle() &&;

  const std::optional<std::string>& run_id() const { return run_id_; }
  const std::vector<RunRecord>& records() const { return records_; }

 private:
  template <class K>
  bool keep(const K& kind, std::int64_t timestamp);
  void start(const std::string& run_id, const circuit::CircuitCopy& circuit, std::int64_t timestamp,
             std::string_view replica_id);

  std::optional<std::string> run_id_;
  std::shared_ptr<const circuit::CircuitCopy> circuit_;
  std::optional<tree::Replay> replay_;  // only of a readable copy
  std::string started_by_;
  std::int64_t started_at_ = 0;
  std::vector<RunRecord> records_;
};

// A task's two run folds: its circuit run and its review run.
struct RunFold {
  OneRunFold run;
  OneRunFold review;

  // A run start goes to its own fold only; any other event to the circuit-run fold first and,
  // when that does not take it, to the review fold.
  void observe(const domain::EventPayload& payload, std::int64_t timestamp, std::string_view replica_id);
};

}  // namespace calvorine_core::circuit_engine
