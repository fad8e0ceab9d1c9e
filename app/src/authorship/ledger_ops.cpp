/*
 * Fetches a project's merge records by running the store's query on the connection that
 * with_checked_ledger lends for the length of one callback.
 */
#include "authorship/ledger_ops.h"

#include "commands/common.h"
#include "store/events_tasks.h"

namespace calvorine_lib::authorship {

OpResult<std::vector<std::pair<std::string, calvorine_core::domain::MergeRecord>>> merge_records(
    AppState& state, const std::string& project_id) {
  return commands::with_checked_ledger(state, project_id, [&](commands::sqlite::Connection& c) {
    return calvorine_core::store::events::merge_records(c);
  });
}

}  // namespace calvorine_lib::authorship
