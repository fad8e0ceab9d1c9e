// Committing or discarding all of a checkout's uncommitted work, and snapshotting it as a commit
// object no ref names, without touching the checkout's index. Blocking; any thread; calls that
// change one checkout must not overlap (snapshots may).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/runner.h"

namespace calvorine_machine::git {

// Lists of paths in answers keep this many names and count the rest.
inline constexpr std::size_t kListedPaths = 20;

struct WorktreeCommit {
  std::string sha;
  std::string short_sha;
  std::vector<std::string> files;  // the first 20 committed paths
  std::uint64_t more = 0;          // how many were left out
  bool operator==(const WorktreeCommit&) const = default;
};

struct DiscardedFiles {
  std::vector<std::string> files;
  std::uint64_t more = 0;
  bool operator==(const DiscardedFiles&) const = default;
};

// None when there was nothing to commit.
Result<std::optional<WorktreeCommit>> commit_all(const std::string& dir, const std::string& message);
// None when there was nothing to discard.
Result<std::optional<DiscardedFiles>> discard_all(const std::string& dir);
// The snapshot's commit id; none when the working state is HEAD's tree.
Result<std::optional<std::string>> snapshot_worktree(const std::string& dir);

}  // namespace calvorine_machine::git
