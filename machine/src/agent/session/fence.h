// The fence an agent program starts under when its run may not write some places: sessions and
// headless runs alike. Any thread; no state of its own (the fence's trial start blocks the caller).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"

namespace calvorine_machine::agent::session {

struct FenceAsk {
  // Places the program may not write below, and places below them it still may.
  std::vector<std::string> denied;
  std::vector<std::string> keep_writable;
  // The folder it runs in and the checkouts it works in beside it.
  std::filesystem::path cwd;
  std::vector<std::string> worktrees;
  // More places it writes (the git folders it commits through, its configuration home).
  std::vector<std::string> writable;
  // The project's repositories, whose git configuration, info and hooks stay read-only.
  std::vector<std::string> repositories;
};

// The program and first arguments to put before the agent program's own so that it starts fenced:
// unable to write what `ask` denies, the program's data folder (its own worktrees and folders
// excepted), the git records and configuration the program's own git reads after it, and the
// shell start-up files the program's discovery and the person's next login read. An error when
// the fence cannot be had here.
calvorine_core::store::Result<std::vector<std::string>> fence_prefix(const FenceAsk& ask);

}  // namespace calvorine_machine::agent::session
