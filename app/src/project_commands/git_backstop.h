// Writes a repository's git backstop: its push-guard include file and, for a read-only repository,
// the lines that take its hooks from the refusing hooks folder. Any thread; blocks while git runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/push_guard.h"

namespace calvorine_lib::commands {

// The push guard's prepared repository, or none when `repo` is no git checkout or its include file
// cannot be written. A failure to add the read-only lines is reported on standard error only.
std::optional<calvorine_machine::agent::push_guard::GuardedRepo> write_git_backstop(
    const std::string& repo, const std::filesystem::path& guard_dir,
    const std::optional<std::filesystem::path>& hooks_dir);

}  // namespace calvorine_lib::commands
