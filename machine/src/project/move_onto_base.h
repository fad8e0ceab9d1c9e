// Moving a task's worktree branches from its old base onto a new one: every repository or, as far
// as git allows, none. Blocking; the caller's thread; no locks of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"

namespace calvorine_machine::project {

// Repository path → the base branch there, as the task was (before) or will be (after).
using RepoBase = std::function<calvorine_core::store::Result<std::string>(const std::string& repo)>;

// Each repository with a worktree in `workspace` whose base changes has its branch rerooted;
// `new_own_base`, when given, is fetched into a local branch first where only origin has it. On a
// failure the repositories already moved go back, last first; the error names the repository and
// adds one "and {} was left on {} rather than {}: {}" clause for each one that could not go back.
calvorine_core::store::Result<void> move_worktrees_onto_base(const std::vector<std::string>& repos,
                                                             const std::filesystem::path& workspace,
                                                             const std::optional<std::string>& new_own_base,
                                                             const RepoBase& before, const RepoBase& after);

}  // namespace calvorine_machine::project
