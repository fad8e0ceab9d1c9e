// The review runs a person can choose and stop from the page: the project's review circuits, and
// stopping a task's running review. Any thread but the review lane's own tick; the ledger and the
// registry are each taken for one read at a time, never across the lane's stop.
#pragma once

#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "state/common.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::review_run {

template <class T>
using RunResult = commands::CmdResult<T>;

// The stored circuits the project sees, in the store's order, keeping those the review rules accept.
RunResult<std::vector<calvorine_core::circuit::Circuit>> list_review_circuits(App& app, std::string project_id);

// Stops the task's running review run ("stopped by the user") and answers the task read again.
// Refuses a task without a running review, and a run another machine started.
RunResult<calvorine_core::domain::Task> cancel_review_run(App& app, std::string project_id, std::string task_id);

}  // namespace calvorine_lib::review_run
