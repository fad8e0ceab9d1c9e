/*
 * Turns a stream of events into the state of the latest run and the latest review run. A start
 * event resets a fold and sets its run id and circuit; later events are kept only when they carry
 * that id, and each is stored and handed to the replay as it arrives. State is read from the
 * replay, or built from the raw circuit copy when that could not be read. Events must come in
 * order, since anything seen before its run's start is ignored.
 */
#include "circuit_engine/run_fold.h"

#include "circuit_engine/tree/advance.h"

#include <algorithm>
#include <utility>

namespace calvorine_core::circuit_engine {

using circuit::Circuit;
using circuit::CircuitCopy;
using circuit::RunState;
using circuit::RunStatus;

namespace payload = domain::payload;

// Wipes whatever the previous run left, even if that run never finished. An unreadable circuit
// leaves `replay_` empty, which the state methods take as the sign to describe the run from its
// raw copy.
void OneRunFold::start(const std::string& run_id, const CircuitCopy& circuit, std::int64_t timestamp,
                       std::string_view replica_id) {
  run_id_ = run_id;
  circuit_ = std::make_shared<const CircuitCopy>(circuit);
  started_at_ = timestamp;
  started_by_ = std::string(replica_id);
  records_.clear();
  replay_.reset();
  if (circuit_->readable()) {
    // The pointer handed over aims at the inner circuit but shares ownership of the whole copy, so
    // the circuit lives as long as the replay needs it.
    replay_.emplace(run_id, std::shared_ptr<const Circuit>(circuit_, &circuit_->circuit), timestamp, started_by_);
  }
}

// False means the event belongs to another run or none has started; RunFold uses that answer to
// offer the event elsewhere. Records are stored even without a replay.
template <class K>
bool OneRunFold::keep(const K& kind, std::int64_t timestamp) {
  if (!run_id_ || kind.run_id != *run_id_) return false;
  records_.push_back(RunRecord{kind, timestamp});
  if (replay_) replay_->take(records_.back());
  return true;
}

bool OneRunFold::observe(const domain::EventPayload& p, std::int64_t timestamp, std::string_view replica_id) {
  switch (p.index()) {
    case payload::RunStarted::kIndex: {
      const auto& k = *p.get_if<payload::RunStarted>();
      start(k.run_id, k.circuit, timestamp, replica_id);
      return true;
    }
    case payload::ReviewRunStarted::kIndex: {
      const auto& k = *p.get_if<payload::ReviewRunStarted>();
      start(k.run_id, k.circuit, timestamp, replica_id);
      return true;
    }
    case payload::StepStarted::kIndex:
      return keep(*p.get_if<payload::StepStarted>(), timestamp);
    case payload::StepFinished::kIndex:
      return keep(*p.get_if<payload::StepFinished>(), timestamp);
    case payload::RunFinished::kIndex:
      return keep(*p.get_if<payload::RunFinished>(), timestamp);
    case payload::NodeTimedOut::kIndex:
      return keep(*p.get_if<payload::NodeTimedOut>(), timestamp);
    case payload::NodeOverBudget::kIndex:
      return keep(*p.get_if<payload::NodeOverBudget>(), timestamp);
    case payload::NodeReentered::kIndex:
      return keep(*p.get_if<payload::NodeReentered>(), timestamp);
    default:
      return false;
  }
}

namespace {

// What can be shown of a run whose circuit copy could not be read: its identity as far as the
// copy gives it, stalled with the reason.
RunState unreadable_run(std::string run_id, const CircuitCopy& copy, std::int64_t started_at,
                        std::string started_by) {
  // Needs `copy.unreadable` to hold a value, as it is dereferenced for the reason. The id and name
  // are taken only when they are strings; otherwise those fields keep their defaults.
  RunState state;
  state.run_id = std::move(run_id);
  // The copy is held as given (input order), so its members are searched, not looked up.
  auto member = [&](std::string_view key) -> const json::Value* {
    if (!copy.raw.is_object()) return nullptr;
    for (const auto& [k, v] : copy.raw.as_object())
      if (k == key) return &v;
    return nullptr;
  };
  const json::Value* id = member("id");
  const json::Value* name = member("name");
  if (id && id->is_string()) state.circuit_id = state.circuit.id = id->as_string();
  if (name && name->is_string()) state.circuit_name = state.circuit.name = name->as_string();
  state.status = RunStatus::Stalled;
  state.reason = "this run's circuit could not be read (" + *copy.unreadable + ")";
  state.started_at = started_at;
  state.started_by = std::move(started_by);
  return state;
}

}  // namespace

// Computes the state in one go from a full list of records, with no fold needed.
RunState replay_run(std::string_view run_id, const Circuit& circuit, std::span<const RunRecord> records,
                    std::int64_t started_at, std::string_view started_by) {
  return tree::advance(run_id, circuit, records, started_at, started_by);
}

std::optional<RunState> OneRunFold::state() const {
  if (!run_id_ || !circuit_) return std::nullopt;
  if (!replay_) return unreadable_run(*run_id_, *circuit_, started_at_, started_by_);
  return replay_->state();
}

void OneRunFold::state_into(std::optional<RunState>& out, std::optional<std::vector<std::size_t>>* written) const {
  // `written` is cleared whenever `out` will not be updated in place: no run, no replay, or
  // nothing in `out` yet. This must come before `out` is filled below, while its emptiness can
  // still be seen.
  if (!run_id_ || !circuit_ || !replay_ || !out) {
    if (written != nullptr) written->reset();
  }
  if (!run_id_ || !circuit_) {
    out.reset();
    return;
  }
  if (!replay_) {
    out = unreadable_run(*run_id_, *circuit_, started_at_, started_by_);
    return;
  }
  if (!out) out.emplace();
  // The inner list is passed on only if the caller supplied one and it was not cleared above;
  // otherwise the replay gets null.
  replay_->state_into(*out, written != nullptr && written->has_value() ? &**written : nullptr);
}

std::optional<RunState> OneRunFold::settle() && { return state(); }

// Start events are routed by kind because a single fold accepts both, so offering a review's start
// to `run` first would replace the ordinary run. Other events go to `run`, and to `review` only
// when `run` turns them down.
void RunFold::observe(const domain::EventPayload& p, std::int64_t timestamp, std::string_view replica_id) {
  switch (p.index()) {
    case payload::RunStarted::kIndex:
      run.observe(p, timestamp, replica_id);
      return;
    case payload::ReviewRunStarted::kIndex:
      review.observe(p, timestamp, replica_id);
      return;
    default:
      if (!run.observe(p, timestamp, replica_id)) review.observe(p, timestamp, replica_id);
      return;
  }
}

}  // namespace calvorine_core::circuit_engine
