#include "project_commands/git_backstop.h"

#include <iostream>

#include "agent/read_only.h"

namespace calvorine_lib::commands {

namespace fs = std::filesystem;
namespace push_guard = calvorine_machine::agent::push_guard;

std::optional<push_guard::GuardedRepo> write_git_backstop(const std::string& repo, const fs::path& guard_dir,
                                                          const std::optional<fs::path>& hooks_dir) {
  if (!hooks_dir) return push_guard::prepare(repo, guard_dir);
  // One whole file with the hooks lines in it: a session's git reading the file meanwhile must never
  // find it without them, which would leave the repository writable.
  const std::string lines = calvorine_machine::agent::read_only::include_lines(*hooks_dir);
  if (auto guarded = push_guard::prepare(repo, guard_dir, lines)) return guarded;
  // The push rewriting stands on its own when the whole file cannot be written; the tool-call check
  // still refuses the writes.
  auto guarded = push_guard::prepare(repo, guard_dir);
  if (guarded) {
    std::cerr << "read-only: could not write the git backstop for " << repo << ": the include file could not be "
              << "written with its read-only lines\n";
  }
  return guarded;
}

}  // namespace calvorine_lib::commands
