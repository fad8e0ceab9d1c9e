// The state of one run of a circuit of either form, replayed from its records: a tree circuit
// through a fresh walker, a graph circuit through the graph engine. Pure; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "circuit/circuit.h"
#include "circuit/outcome.h"
#include "circuit/run_state.h"
#include "circuit/step_kind.h"
#include "circuit_engine/advance.h"
#include "circuit_engine/run_record.h"
#include "circuit_engine/tree/walker.h"

namespace calvorine_core::circuit_engine::tree {

circuit::RunState advance(std::string_view run_id, const circuit::Circuit& circuit, std::span<const RunRecord> records,
                 std::int64_t started_at, std::string_view started_by);

// The replay of either form taken one record at a time: state() after some records is what
// advance gives over them. The circuit is shared and never changed, so copies stay valid.
class Replay {
 public:
  Replay(std::string run_id, std::shared_ptr<const circuit::Circuit> circuit, std::int64_t started_at,
         std::string started_by);
  void take(const RunRecord& record);
  circuit::RunState state() const;
  // The same state written over `out`, keeping the storage of its step runs and circuit copy
  // where they still hold.
  // With `written`, the indexes of the step runs it wrote are added there.
  void state_into(circuit::RunState& out, std::vector<std::size_t>* written = nullptr) const;

 private:
  struct Finish {
    circuit::RunOutcome outcome = circuit::RunOutcome::Success;
    std::optional<std::string> reason{};
    std::int64_t at = 0;
  };
  // A tree circuit's walk.
  struct Walk {
    Walk(std::string run_id, std::shared_ptr<const circuit::Circuit> circuit, std::int64_t started_at,
         std::string started_by);
    void take(const RunRecord& record);
    circuit::RunState state() const;
    void state_into(circuit::RunState& out, std::vector<std::size_t>* written) const;
    circuit::RunState shell() const;

    std::string run_id;
    std::shared_ptr<const circuit::Circuit> circuit;
    std::int64_t started_at = 0;
    std::string started_by;
    Sim sim;
    std::optional<Finish> finish;
  };
  static std::variant<circuit_engine::Replay, Walk> form_of(std::string run_id,
                                                            std::shared_ptr<const circuit::Circuit> circuit,
                                                            std::int64_t started_at, std::string started_by);
  std::variant<circuit_engine::Replay, Walk> form_;
};

// A step run that has just started.
circuit::StepRun running(std::string step_run_id, std::string step_id, std::uint32_t attempt, std::int64_t started_at);

// What a leaf's finished step yields: the step's own error text, else the node's failure
// sentence, else the kind's default sentence.
circuit::Outcome leaf_outcome(const circuit::StepKind& kind, const std::optional<std::string>& failure_reason,
                              std::string_view port, const json::Value& output);

}  // namespace calvorine_core::circuit_engine::tree
