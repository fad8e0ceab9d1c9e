/*
 * Replays task event streams into settled run states. project_runs picks the tasks whose events
 * include a run start, loads each task and its stream, and hands both to runs_of_stream, which
 * opens one fold per start and offers it later events in stream order. The circuit filter runs
 * after folding, since the circuit id is read from the settled run.
 */
#include "circuit_builtin/circuit_runs.h"

#include "circuit_engine/run_fold.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::circuit_builtin {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::circuit_engine::OneRunFold;

std::vector<InsightRun> runs_of_stream(const std::vector<calvorine_core::domain::Event>& events,
                                       const calvorine_core::domain::Task& task) {
  // One fold per started run; a run's later events name it, so only its own fold takes them.
  std::vector<OneRunFold> folds;
  for (const auto& e : events) {
    const std::size_t kind = e.payload.index();
    if (kind == payload::RunStarted::kIndex || kind == payload::ReviewRunStarted::kIndex) {
      folds.emplace_back();
      folds.back().observe(e.payload, e.timestamp, e.replica_id);
      continue;
    }
    // The newest runs are the likeliest owners; the fold checks the run id itself.
    for (auto it = folds.rbegin(); it != folds.rend(); ++it)
      if (it->observe(e.payload, e.timestamp, e.replica_id)) break;
  }
  std::vector<InsightRun> out;
  out.reserve(folds.size());
  for (OneRunFold& f : folds) {
    // Settling consumes the fold. A fold that yields no state is dropped, so the result can hold
    // fewer runs than there were starts.
    auto state = std::move(f).settle();
    if (!state) continue;
    out.push_back(InsightRun{std::move(*state), task.id, task.number, task.title});
  }
  return out;
}

std::expected<std::vector<InsightRun>, calvorine_core::store::StoreError> project_runs(
    calvorine_core::store::sqlite::Connection& ledger, const std::optional<std::string>& circuit_id,
    Streams* streams) {
  namespace events = calvorine_core::store::events;
  std::vector<std::string> tasks;
  {
    // The block ends the statement's life before the same connection is read again below.
    auto stmt = CV_TRY(ledger.prepare(
        "SELECT DISTINCT task_id FROM events WHERE type IN ('run_started', 'review_run_started') ORDER BY task_id"));
    while (CV_TRY(stmt.step())) tasks.push_back(CV_TRY(stmt.column_text(0)));
  }
  std::vector<InsightRun> out;
  for (const std::string& id : tasks) {
    const auto task = CV_TRY(events::get_task(ledger, id));
    auto stream = CV_TRY(events::list_events(ledger, id));
    bool kept = false;
    for (InsightRun& r : runs_of_stream(stream, task)) {
      if (circuit_id && r.run.circuit_id != *circuit_id) continue;
      out.push_back(std::move(r));
      kept = true;
    }
    // Moved only once the runs are folded out of it; a task whose runs were all filtered out gets
    // no entry.
    if (kept && streams) streams->emplace(id, std::move(stream));
  }
  return out;
}

}  // namespace calvorine_lib::circuit_builtin
