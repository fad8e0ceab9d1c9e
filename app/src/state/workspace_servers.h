// The editor's language servers of a task workspace about to be removed: stopped first, so none
// works on in a folder that is gone. Blocking (it waits for every stop); any worker thread, never
// with a ledger or the registry held.
#pragma once

#include <cstddef>
#include <filesystem>

namespace calvorine_lib::commands {

// Stops the servers rooted under `workspace` and, when there were any, says how many on standard
// error ("cleanup: stopped {} language server(s) in {}"); answers the count.
std::size_t stop_language_servers_under(const std::filesystem::path& workspace);

}  // namespace calvorine_lib::commands
