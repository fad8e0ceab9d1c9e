// Moving a task's branch onto the current tip of its base in every repository with git alone: in
// the task's worktree, else in a scratch checkout of its local branch; a conflicting rebase is
// aborted. Repositories that moved are recorded as `rebased` events, also when another repository
// stopped the whole, so the ledger matches the branches. Git runs with no lock held. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/merge_block.h"
#include "git_commands/frame.h"
#include "git_commands/merging.h"
#include "json/codec.h"

namespace calvorine_lib::git_commands {

struct RepoRebaseResult {
  std::string repo;
  std::string status;  // "rebased", "up_to_date", "conflict" or "blocked"
  std::string detail;
  std::optional<calvorine_machine::git::MergeBlocked> block;  // left out when absent
  bool operator==(const RepoRebaseResult&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoRebaseResult)

struct RebaseReport {
  bool ok = false;
  std::vector<RepoRebaseResult> repos;
  std::string message;
  bool operator==(const RebaseReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RebaseReport)

CmdResult<RebaseReport> rebase_task(AppState& state, const std::string& project_id, const std::string& task_id,
                                    const MergeProgress& progress = {});

}  // namespace calvorine_lib::git_commands
