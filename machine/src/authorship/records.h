// The merge records that authorship matches blamed commits against, read from a project's ledger.
// The thread that holds the ledger connection (under the application's ledger lock).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "domain/commit_records.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_machine::authorship {

// (task id, merge record) for every merge still in force, in clock order.
using MergeRecords = std::vector<std::pair<std::string, calvorine_core::domain::MergeRecord>>;

calvorine_core::store::Result<MergeRecords> read_records(calvorine_core::store::sqlite::Connection& conn);

}  // namespace calvorine_machine::authorship
