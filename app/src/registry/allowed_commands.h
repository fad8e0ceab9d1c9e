// The command texts the person on this machine has allowed to run from stored settings, and the
// whole runs of stored actions they allowed, kept in the registry's machine-local settings by their
// SHA-256 digest. Free functions over the caller's registry connection; any thread that owns it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/project.h"
#include "registry/registry.h"

namespace calvorine_lib::store::registry {

// The settings key that marks `command` (its exact bytes) as allowed here.
std::string allowed_command_key(const std::string& command);
// Marks exactly this text as allowed on this machine; once is enough.
Result<void> allow_command(sqlite::Connection& db, const std::string& command);
Result<bool> command_allowed(sqlite::Connection& db, const std::string& command);

// Everything that decides what a stored action runs, besides the values of its parameters: the
// command, the variables it adds (in order, a later one winning), its ground ("checkout" or
// "worktree") and the repository it runs in, as the one text its consent is allowed under (through
// allow_command), so a change to any of them needs the person again.
std::string run_consent_text(const std::string& command, const std::vector<calvorine_machine::project::EnvVar>& env,
                             std::string_view ground, const std::string& repo);

}  // namespace calvorine_lib::store::registry
