// What every start of an agent program goes through whatever the driver: the checks before it, the
// environment that points the program at its configuration home and the tool server, and the
// program's sign-in state. Any thread; `credentials_under` blocks on a child process.
#pragma once

#include <chrono>
#include <filesystem>

#include "harness/harness.h"
#include "harness/run_config.h"
#include "store/error.h"

namespace calvorine_machine::harness {

using calvorine_core::store::Result;

// "the `{cli}` CLI was not found. {install hint}"
std::string not_found_message(const Harness& harness);

// The program is installed and the configuration's home, when it names one, is a directory.
Result<void> preflight(const Harness& harness, const RunConfig& run);
// The program is installed.
Result<void> preflight_for(const Harness& harness);
// Where the program is installed.
Result<std::filesystem::path> cli_for(const Harness& harness);

// The configuration's variables, then the driver's home variable set to the home when both exist.
EnvPairs config_env(const Harness& harness, const RunConfig& run);
// What a start adds to the program's environment, in the order it is applied (a later pair wins):
// the project's, the configuration's, the tool server's, and the push guard's variables.
EnvPairs spawn_env(const Harness& harness, const McpAccess& mcp, const RunConfig& run);

// The sign-in state under the program's default home.
Credentials credentials(const Harness& harness);
// The sign-in state under the configuration, read from the program's status command; never fails.
Credentials credentials_under(const Harness& harness, const RunConfig& run);

// How long the status command may take; one that overstays counts as not run.
inline constexpr std::chrono::seconds kStatusLimit{30};

}  // namespace calvorine_machine::harness
