/*
 * Builds a task's workspace path and looks one level below it for a `.git` entry, treating a path
 * or listing error as no checkout.
 */
#include "project/workspace.h"

#include "data_dir/data_paths.h"

namespace calvorine_machine::project {

namespace fs = std::filesystem;
using calvorine_core::store::StoreError;

calvorine_core::store::Result<fs::path> workspace_dir(const std::string& task_id) {
  // Checked before the id becomes part of a path: "a/b" would name a deeper folder.
  if (!store::paths::is_path_segment(task_id)) return std::unexpected(StoreError::task_not_found(task_id));
  auto dir = store::paths::data_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  return store::paths::workspace_dir(*dir, task_id);
}

bool has_any_worktree(const std::string& task_id) {
  auto dir = workspace_dir(task_id);
  if (!dir) return false;
  std::error_code ec;
  // A missing folder sets `ec` at once, so the loop is skipped.
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code inner;
    if (fs::exists(it->path() / ".git", inner)) return true;
  }
  return false;
}

}  // namespace calvorine_machine::project
