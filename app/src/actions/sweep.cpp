#include "actions/sweep.h"

#include <string>

#include "actions/running_runs.h"
#include "git/sweep.h"
#include "registry/registry.h"
#include "util/log.h"

namespace calvorine_lib::actions {

void sweep_orphaned_worktrees(std::filesystem::file_time_type cutoff) {
  auto dir = store::registry::data_dir();
  if (!dir) return;
  // A run that started while the sweep looks is spared by its id as well as by its newer folder.
  auto removed = calvorine_machine::git::sweep_orphaned_worktrees(
      std::filesystem::path(*dir) / "action-worktrees", cutoff,
      [](std::string_view name) { return running_runs::contains(std::string(name)); });
  if (removed.empty()) return;
  calvorine_core::util::log_line("actions: removed " + std::to_string(removed.size()) + " orphaned action worktree(s)");
}

}  // namespace calvorine_lib::actions
