#include "actions/sweep.h"

#include <string>

#include "git/sweep.h"
#include "store/registry.h"
#include "util/log.h"

namespace calvorine_lib::actions {

void sweep_orphaned_worktrees(std::filesystem::file_time_type cutoff) {
  auto dir = store::registry::data_dir();
  if (!dir) return;
  // Project actions do not run in worktrees of their own yet, so no run can be running here; the
  // set of running runs joins this test when they do.
  auto removed = calvorine_machine::git::sweep_orphaned_worktrees(
      std::filesystem::path(*dir) / "action-worktrees", cutoff, [](std::string_view) { return false; });
  if (removed.empty()) return;
  calvorine_core::util::log_line("actions: removed " + std::to_string(removed.size()) + " orphaned action worktree(s)");
}

}  // namespace calvorine_lib::actions
