// Opening a project's ledger that exists already, as every command and start-up pass does.
// Any thread; the process-wide record of which files were checked names its mutex in the source.
#pragma once

#include <string_view>

#include "store/error.h"
#include "store/paths.h"
#include "store/sqlite.h"

namespace calvorine_core::store::events {

// A missing file is refused, never made again empty in its place (only the making of a project
// makes a ledger, through open_in). The first open of a file in this process runs SQLite's quick
// check on it, and a file that fails it is refused from then on, so nothing is written into a
// damaged ledger; open_in checks a file that is there the same way. Both refusals name the project
// and the file relative to the data folder.
Result<sqlite::Connection> open_existing_in(const paths::DataDir& data_dir, std::string_view project_id);

}  // namespace calvorine_core::store::events
