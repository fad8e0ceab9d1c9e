// The ledger read behind the authorship views: every merge record of a project, in one short run
// under the application state's lock. Any thread, never with that lock already held.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commands/state.h"
#include "domain/commit_records.h"

namespace calvorine_lib::authorship {

using commands::AppState;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

// (task id, merge record) in clock order, without merges an undo took back.
OpResult<std::vector<std::pair<std::string, calvorine_core::domain::MergeRecord>>> merge_records(
    AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::authorship
