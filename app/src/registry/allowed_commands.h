// The command texts the person on this machine has allowed to run from stored settings, kept in
// the registry's machine-local settings by their SHA-256 digest. Free functions over the caller's
// registry connection; any thread that owns it.
#pragma once

#include <string>

#include "registry/registry.h"

namespace calvorine_lib::store::registry {

// The settings key that marks `command` (its exact bytes) as allowed here.
std::string allowed_command_key(const std::string& command);
// Marks exactly this text as allowed on this machine; once is enough.
Result<void> allow_command(sqlite::Connection& db, const std::string& command);
Result<bool> command_allowed(sqlite::Connection& db, const std::string& command);

}  // namespace calvorine_lib::store::registry
