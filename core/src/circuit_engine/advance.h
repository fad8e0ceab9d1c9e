// The state of one run of a graph circuit, replayed from its records: step runs, ready steps,
// status and reason. Pure; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "circuit/circuit.h"
#include "circuit/run_state.h"
#include "circuit_engine/graph.h"
#include "circuit_engine/run_record.h"

namespace calvorine_core::circuit_engine {

circuit::RunState advance(std::string_view run_id, const circuit::Circuit& circuit, std::span<const RunRecord> records,
                          std::int64_t started_at, std::string_view started_by);

// The same replay taken one record at a time, so that a run followed as it grows costs one record
// per event instead of the whole run: state() after some records is what advance gives over them.
// The circuit is shared and never changed, so copies of a replay stay valid.
class Replay {
 public:
  Replay(std::string run_id, std::shared_ptr<const circuit::Circuit> circuit, std::int64_t started_at,
         std::string started_by);
  void take(const RunRecord& record);
  circuit::RunState state() const;
  // The same state written over `out` (an earlier state of this run, or anything), keeping the
  // storage of its step runs and circuit copy where they still hold.
  // With `written`, the indexes of the step runs it wrote are added there.
  void state_into(circuit::RunState& out, std::vector<std::size_t>* written = nullptr) const;

 private:
  // The state without its step runs and circuit copy.
  circuit::RunState shell() const;
  struct Ended {
    circuit::RunStatus status = circuit::RunStatus::Completed;
    std::optional<std::string> reason;
    std::int64_t at = 0;
  };
  std::string run_id_;
  std::shared_ptr<const circuit::Circuit> circuit_;
  std::int64_t started_at_ = 0;
  std::string started_by_;
  std::optional<Sim> sim_;  // none when the circuit has no start step
  std::optional<Ended> ended_;
};

}  // namespace calvorine_core::circuit_engine
