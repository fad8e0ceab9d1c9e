// The start-up sweep of review-session checkouts whose session no longer exists. Blocking; runs on
// the setup step's sweep thread, after the action sweep.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace calvorine_lib::review_session {

// Removes the sub-folders of "review-worktrees" in the data directory last modified before
// `cutoff`, sparing review runs' folders ("run-…", they sweep their own) and the live sessions'
// (`live_ids`); one stderr line when any were removed.
void sweep_orphaned_worktrees(std::filesystem::file_time_type cutoff, const std::vector<std::string>& live_ids);

}  // namespace calvorine_lib::review_session
