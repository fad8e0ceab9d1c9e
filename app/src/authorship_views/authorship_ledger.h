// The ledger reads behind the authorship views: a project's merge records and the note of one task,
// each in one short run under the application state's lock. Any thread, never with that lock held.
#pragma once

#include <optional>
#include <string>

#include "authorship/records.h"
#include "authorship/task_note.h"
#include "state/state.h"

namespace calvorine_lib::commands::authorship_ledger {

using calvorine_machine::authorship::MergeRecords;
using calvorine_machine::authorship::TaskNote;
using calvorine_machine::authorship::TaskRef;
using commands::AppState;
template <class T>
using OpResult = calvorine_core::store::Result<T>;

// (task id, merge record) in clock order, without merges an undo took back.
OpResult<MergeRecords> merge_records(AppState& state, const std::string& project_id);

// The note of the task `ref` names in the project's ledger; none when no task answers to it.
OpResult<std::optional<TaskNote>> task_note(AppState& state, const std::string& project_id, const TaskRef& ref);

}  // namespace calvorine_lib::commands::authorship_ledger
