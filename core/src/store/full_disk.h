// The sentence a store error says when the disk under the data folder is full, and the folder it
// names. The program's start-up names the folder once; any thread reads it (its mutex is in the source).
#pragma once

#include <filesystem>
#include <string>

namespace calvorine_core::store::error {

// The data folder the full-disk sentence names; until set, it says "the data folder".
void name_data_folder(const std::filesystem::path& folder);
// "The disk that holds the data folder <folder> is full: this change was not saved, and what was
// saved before is intact."
std::string disk_full_sentence();

}  // namespace calvorine_core::store::error
