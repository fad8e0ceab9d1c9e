// Task numbers still waiting for the cloud, given on this machine when a project stops syncing.
// Free functions over a ledger connection the caller owns; one thread at a time per connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::events {

// Gives each task still waiting for the cloud's number a final number here: the number it shows
// when no other task holds it, else the next final one. No cloud is left to give them theirs, and
// a "*" that never goes would promise a sync that never comes. One group of appends; answers the
// tasks numbered. No transaction may be open on the connection.
Result<std::vector<std::string>> settle_pending_numbers(sqlite::Connection& conn, std::int64_t now);

}  // namespace calvorine_core::store::events
