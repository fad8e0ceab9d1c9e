// Dependencies between tasks of one ledger: what still blocks a task, and recording or removing
// that a task waits on another. Free functions over a ledger connection; the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/actor.h"
#include "domain/event.h"
#include "domain/task.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::dependencies {

// The ids that still block the task, without repeats: its open dependencies with a row (in
// dependsOn order), its open sub-tasks (by number), its open upstream dependencies.
Result<std::vector<std::string>> unresolved_for(sqlite::Connection& conn, const domain::Task& task);
// Appends dependency_added to the waiting task; refuses itself and a dependency that closes a cycle.
Result<domain::Event> add(sqlite::Connection& conn, const domain::Actor& actor, std::string_view task_id,
                          std::string_view depends_on, std::int64_t timestamp);
// Appends dependency_removed to the task.
Result<domain::Event> remove(sqlite::Connection& conn, const domain::Actor& actor, std::string_view task_id,
                             std::string_view depends_on, std::int64_t timestamp);

}  // namespace calvorine_core::store::dependencies
