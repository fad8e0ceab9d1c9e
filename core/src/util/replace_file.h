// Whole-file replacement that a crash or a concurrent reader never sees half done: a fresh file
// beside the target, synced, renamed over it, the folder synced. Any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace calvorine_core::util {

// Whether the new file and its name are synced before the call returns. `Unsynced` is for files
// that are checked and written again on every use (a crash can only cost a rewrite), where the
// syncs would be paid on the way to starting a program.
enum class Durability { Synced, Unsynced };

// `content` becomes the whole of `target`, with permission bits `mode` from the first byte on (a
// secret is never readable by others, not even in the temporary file). The folder must exist.
// Readers see the old file or the new one whole, either way.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view content,
                                                  mode_t mode, Durability durability = Durability::Synced);

}  // namespace calvorine_core::util
