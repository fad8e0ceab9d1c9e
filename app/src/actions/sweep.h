// The start-up sweep of action-run checkouts that no running run owns. Blocking; runs on the
// setup step's sweep thread.
#pragma once

#include <filesystem>

namespace calvorine_lib::actions {

// Removes the sub-folders of "action-worktrees" in the data directory last modified before
// `cutoff`, sparing those of runs still running; one stderr line when any were removed.
void sweep_orphaned_worktrees(std::filesystem::file_time_type cutoff);

}  // namespace calvorine_lib::actions
