// The lifecycle hook script the Codex program runs, and its registration in the Codex home's
// "hooks.json". `install` runs the installation once per process (a once-only cell); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "store/error.h"

namespace calvorine_machine::harness::codex::hooks {

// The script's fixed text for this build.
std::string_view script_text();

// Writes the script into "{data dir}/codex" and registers it in "{codex home}/hooks.json".
calvorine_core::store::Result<void> try_install();
// The same with the folders given.
calvorine_core::store::Result<void> try_install_at(const std::filesystem::path& data_dir,
                                                   const std::optional<std::filesystem::path>& codex_home);

// try_install, the first time in the process; a failure is written to standard error, not retried.
void install();

}  // namespace calvorine_machine::harness::codex::hooks
