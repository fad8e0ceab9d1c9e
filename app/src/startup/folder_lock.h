// The data folder's lock: one running program per data folder, held on an open file for the life
// of the process, so a killed program never leaves it taken. Main thread, at start, once.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace calvorine_lib {

// The data folder's lock file: "calvorine.lock" in it.
std::filesystem::path folder_lock_path(const std::filesystem::path& data_dir);

// Takes the lock on `data_dir` (made when missing) and keeps it until the process ends; refused
// with the line to print when another running program holds it (`held_elsewhere`). A folder where
// no lock can be made (read-only, not this user's) is left to the checks that report such a
// folder: refused with the reason, for a warning, and nothing is held.
struct FolderLockRefusal {
  bool held_elsewhere = false;
  std::string line;
};
std::expected<void, FolderLockRefusal> hold_data_folder(const std::filesystem::path& data_dir);

}  // namespace calvorine_lib
