// How far a task's branches and their bases have drifted apart, repository by repository: counts
// both ways and the first base commits the branch lacks. Read-only; facts under the lock, git
// without it. Any thread (blocking).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "git_commands/frame.h"
#include "json/codec.h"

namespace calvorine_lib::git_commands {

struct DriftCommit {
  std::string sha;  // abbreviated
  std::string subject;
  bool operator==(const DriftCommit&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(DriftCommit)

struct RepoBaseDrift {
  std::string repo;
  std::string base;
  std::uint64_t behind = 0;
  std::uint64_t ahead = 0;
  std::vector<DriftCommit> commits;  // at most 20, newest first
  bool operator==(const RepoBaseDrift&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoBaseDrift)

// The task's worktree of each repository, else its pinned branch there; repositories without
// either, or whose counts cannot be read, are left out.
CmdResult<std::vector<RepoBaseDrift>> task_base_drift(AppState& state, const std::string& project_id,
                                                      const std::string& task_id);

}  // namespace calvorine_lib::git_commands
