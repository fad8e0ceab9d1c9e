// Every circuit run recorded in a project's task streams, folded to its state with the task it
// belonged to: what the insights of a circuit are computed over. Callers hold the ledger; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/insights.h"
#include "domain/event.h"
#include "domain/task.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_lib::circuit_builtin {

using calvorine_core::circuit::insights::InsightRun;

// The runs of one task's stream in the order they started, main and review runs alike; each
// start opens a run of its own, so an earlier run keeps its events when a later one begins.
std::vector<InsightRun> runs_of_stream(const std::vector<calvorine_core::domain::Event>& events,
                                       const calvorine_core::domain::Task& task);

using Streams = std::unordered_map<std::string, std::vector<calvorine_core::domain::Event>>;

// The runs of every task of the project, of `circuit_id` only when one is given. With `streams`
// the events of each task that holds a kept run are handed back, read once per task.
std::expected<std::vector<InsightRun>, calvorine_core::store::StoreError> project_runs(
    calvorine_core::store::sqlite::Connection& ledger, const std::optional<std::string>& circuit_id,
    Streams* streams = nullptr);

}  // namespace calvorine_lib::circuit_builtin
