/*
 * Lends a project's checked ledger connection to the attribution code's own readers, for callers
 * that hold only the application state; two calls are two separate entries, so the ledger may
 * change between them.
 */
#include "authorship_views/authorship_ledger.h"

#include "state/common.h"

namespace calvorine_lib::commands::authorship_ledger {

OpResult<MergeRecords> merge_records(AppState& state, const std::string& project_id) {
  return commands::with_checked_ledger(state, project_id, [](commands::sqlite::Connection& c) {
    return calvorine_machine::authorship::read_records(c);
  });
}

OpResult<std::optional<TaskNote>> task_note(AppState& state, const std::string& project_id, const TaskRef& ref) {
  return commands::with_checked_ledger(state, project_id, [&](commands::sqlite::Connection& c) {
    return calvorine_machine::authorship::task_note(c, ref);
  });
}

}  // namespace calvorine_lib::commands::authorship_ledger
