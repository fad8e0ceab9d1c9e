/*
 * Works out the user's home folder and the two paths that rest on it, tilde expansion and the
 * default data directory, reading the environment again on each call and keeping no state.
 */
#include "store/data_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace calvorine_machine::store::paths {

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  // Services started without HOME still have one in the password database.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

std::string expand_tilde(const std::string& path) {
  if (path != "~" && !path.starts_with("~/")) return path;
  auto home = home_dir();
  if (!home) return path;
  // Dropping just the "~" keeps the slash: with home "/home/u", "~/notes" becomes "/home/u/notes"
  // and a bare "~" becomes "/home/u".
  return *home + path.substr(1);
}

calvorine_core::store::Result<std::filesystem::path> data_dir() {
  if (const char* dir = std::getenv("CALVORINE_DATA_DIR"); dir != nullptr) return std::filesystem::path(dir);
  auto home = home_dir();
  if (!home) return std::unexpected(calvorine_core::store::StoreError::no_data_dir());
  return std::filesystem::path(*home) / ".calvorine";
}

}  // namespace calvorine_machine::store::paths
