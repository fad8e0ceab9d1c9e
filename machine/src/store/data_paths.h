// Where this machine keeps things outside the data directory: the user's home folder and "~"
// expansion. Pure functions over the environment; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "store/error.h"

namespace calvorine_machine::store::paths {

// HOME when set and not empty, else the password database's; none when neither knows one.
std::optional<std::string> home_dir();
// "~" or a leading "~/" replaced by the home folder; anything else, or no known home, unchanged.
std::string expand_tilde(const std::string& path);
// The application's data directory: CALVORINE_DATA_DIR when set, else ".calvorine" in the home
// folder; the data-directory error when neither is known. Creates nothing.
calvorine_core::store::Result<std::filesystem::path> data_dir();

}  // namespace calvorine_machine::store::paths
