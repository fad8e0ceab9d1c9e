/*
 * Hands the caller's connection to the store's merge query and returns records or error unchanged.
 */
#include "authorship/records.h"

#include "store/events_tasks.h"

namespace calvorine_machine::authorship {

calvorine_core::store::Result<MergeRecords> read_records(calvorine_core::store::sqlite::Connection& conn) {
  return calvorine_core::store::events::merge_records(conn);
}

}  // namespace calvorine_machine::authorship
