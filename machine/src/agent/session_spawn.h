// What a running agent session was started with as to read-only repositories, as the session
// manager records it. A plain value; any thread.
#pragma once

#include <string>
#include <vector>

namespace calvorine_machine::agent::session {

struct SpawnedReadOnly {
  // The read-only worktree paths handed to the session.
  std::vector<std::string> read_only_paths;
  // What the macOS sandbox profile denied at start; empty when no profile was used.
  std::vector<std::string> sandbox_denied;
  // The agent program fences read-only paths with a sandbox of its own.
  bool native_sandbox = false;
  bool operator==(const SpawnedReadOnly&) const = default;
};

}  // namespace calvorine_machine::agent::session
