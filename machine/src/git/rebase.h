// Moving branches onto their base on their own: a task branch in its checkout or in a scratch
// checkout, an initiative branch keeping the shape of its merges, re-rooting from an old base onto
// a new one, and ending a half-finished rebase. Every failed rebase is aborted before the answer.
// Blocking; any thread; callers keep work on one checkout apart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "git/merge.h"
#include "git/merge_block.h"
#include "git/runner.h"

namespace calvorine_machine::git {

struct Rebased {};
struct UpToDate {};
struct Conflicted {
  MergeBlock block;
};
struct Blocked {
  MergeBlock block;
};
using RebaseOutcome = std::variant<Rebased, UpToDate, Conflicted, Blocked>;

struct BaseRebased {
  std::string from;
  std::string to;
};
using BaseRebaseOutcome = std::variant<UpToDate, BaseRebased, Blocked>;

struct Moved {};
struct Unchanged {};
struct RerootFailed {
  std::string message;
};
struct RerootRefused {
  std::string message;
};
using RerootOutcome = std::variant<Moved, Unchanged, RerootFailed, RerootRefused>;

RebaseOutcome rebase_branch(const std::string& repo, const std::string& checkout, const std::string& base,
                            const Progress& progress);
// None when the branch does not exist locally.
Result<std::optional<RebaseOutcome>> rebase_branch_without_worktree(const std::string& repo, const std::string& branch,
                                                                    const std::string& base,
                                                                    const std::filesystem::path& scratch,
                                                                    const Progress& progress);
Result<BaseRebaseOutcome> rebase_onto_base(const std::string& repo, const std::string& checkout, const std::string& base,
                                           const Progress& progress);
Result<RerootOutcome> reroot_branch(const std::string& repo, const std::string& checkout, const std::string& old_base,
                                    const std::string& new_base, const Progress& progress);
Result<void> abort_rebase(const std::string& checkout);

}  // namespace calvorine_machine::git
