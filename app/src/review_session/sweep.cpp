/*
 * Deletes review checkouts left behind by sessions that are gone, leaving the deletion to the git
 * sweep and supplying the rule for which folder names to keep.
 */
#include "review_session/sweep.h"

#include <algorithm>
#include <string_view>

#include "git/sweep.h"
#include "registry/registry.h"
#include "util/log.h"

namespace calvorine_lib::review_session {

void sweep_orphaned_worktrees(std::filesystem::file_time_type cutoff, const std::vector<std::string>& live_ids) {
  auto dir = store::registry::data_dir();
  if (!dir) return;
  // A session's folder is matched by its id, so a live session is spared by comparing names
  // directly.
  auto keep = [&](std::string_view name) {
    return name.starts_with("run-") || std::find(live_ids.begin(), live_ids.end(), name) != live_ids.end();
  };
  auto removed = calvorine_machine::git::sweep_orphaned_worktrees(std::filesystem::path(*dir) / "review-worktrees",
                                                                         cutoff, keep);
  if (removed.empty()) return;
  calvorine_core::util::log_line("[review-session] removed " + std::to_string(removed.size()) +
                                 " orphaned session worktree(s)");
}

}  // namespace calvorine_lib::review_session
