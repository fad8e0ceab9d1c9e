// This machine's claim on a task while its circuit runs: taking it at a run's start and giving it
// back at its end. Free functions over a lent ledger connection; one thread per connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_machine::circuit::claims {

// Appends task_claimed for this machine unless it already holds the task.
calvorine_core::store::Result<void> claim(calvorine_core::store::sqlite::Connection& c, const std::string& task_id,
                                          const std::optional<std::string>& replica_label, std::int64_t at);
// When this machine holds the task, appends task_released with the reason; true then.
calvorine_core::store::Result<bool> release(calvorine_core::store::sqlite::Connection& c, const std::string& task_id,
                                            const std::string& reason, std::int64_t at);

}  // namespace calvorine_machine::circuit::claims
