// The git work on an initiative's branch in its shared workspace: adding the worktrees, rebasing the
// branch onto its base everywhere or nowhere, moving the members' branches after it, landing it,
// its status, diff and what keeps it off its base. Blocking; any thread; callers keep two
// operations on one workspace apart.
//
// The room `machine/src/initiative` as a whole owns the git work on an initiative's branch in its
// shared workspace: adding its worktrees, rebasing it onto its base in every repository or none,
// moving the members' branches after it, landing it with a merge commit, removing the workspace,
// its status, diff and what keeps it off its base (`initiative/branch.h`), and running its
// objective success criteria there as commands or declared checks, with the table of running
// evaluations and their stop flags (`initiative/criteria.h`; a command text runs only once the
// person allowed it here).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "git/diff.h"
#include "git/merge_block.h"
#include "json/codec.h"
#include "store/error.h"

namespace calvorine_machine::initiative {

using calvorine_core::store::Result;
namespace fs = std::filesystem;

// Repository path → the base branch the initiative branch is cut from and lands on there.
using BaseResolver = std::function<Result<std::string>(const std::string& repo)>;
// (repository label, stage word) while git runs.
using ProgressSink = std::function<void(std::string_view repo, std::string_view stage)>;

// What one operation works on: the project's repositories in their order, the initiative's
// workspace folder and its branch.
struct Workspace {
  std::vector<std::string> repos;
  fs::path dir;
  std::string branch;
  // Told the folder once a removal has found it clean, before its worktrees go: what runs in it
  // (the editor's language servers) is stopped there. None by default.
  std::function<void(const fs::path&)> before_removal{};
};

// A member task as rerooting reads it.
struct Member {
  std::string id;
  std::int64_t number = 0;
  std::string title;
  bool ended = false;  // done or canceled
  std::optional<std::string> base_branch;
};

struct RepoRefresh {
  std::string repo;
  std::string base;
  std::string outcome;  // "rebased", "up_to_date", "blocked", "undone"
  std::optional<git::MergeBlock> block;
  std::optional<std::string> message;
  bool operator==(const RepoRefresh&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoRefresh)

struct MemberReroot {
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  std::string repo;
  std::string outcome;  // "moved", "left"
  std::optional<std::string> message;
  bool operator==(const MemberReroot&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MemberReroot)

struct Refresh {
  std::vector<RepoRefresh> repos;
  std::vector<MemberReroot> members;
  bool operator==(const Refresh&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Refresh)

struct MovedTip {
  std::string repo;
  std::string before;
  std::string after;
};
struct Rebased {
  std::vector<RepoRefresh> repos;
  std::vector<MovedTip> moved;  // empty after an undo
};

struct RepoLanding {
  std::string repo;
  std::string base;
  std::string sha;
  std::string short_sha;
  bool operator==(const RepoLanding&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoLanding)

// Tagged by "outcome".
struct Landing {
  struct Landed {
    std::vector<RepoLanding> repos;
    bool operator==(const Landed&) const = default;
  };
  struct Blocked {
    std::string message;
    std::vector<RepoRefresh> refresh;
    std::vector<RepoLanding> landed;
    bool operator==(const Blocked&) const = default;
  };
  std::variant<Landed, Blocked> v;
  bool operator==(const Landing&) const = default;
  const Blocked* blocked() const { return std::get_if<Blocked>(&v); }
  const Landed* landed() const { return std::get_if<Landed>(&v); }
};
CALVORINE_JSON_RECORD_CODEC(Landing::Landed)
CALVORINE_JSON_RECORD_CODEC(Landing::Blocked)
CALVORINE_JSON_CODEC(Landing)

struct RepoBranchStatus {
  std::string repo;
  std::string base;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  std::uint64_t dirty = 0;
  std::optional<std::vector<std::string>> conflicts;  // null when it could not be told
  bool operator==(const RepoBranchStatus&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoBranchStatus)

struct BranchStatus {
  bool ai_rebasing = false;
  std::optional<std::string> branch;
  bool exists = false;
  std::vector<RepoBranchStatus> repos;
  bool operator==(const BranchStatus&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BranchStatus)

// The repository's folder name inside any workspace ("repo" when its path has no last part).
std::string label(const std::string& repo);
// (repository path, worktree path) of each repository whose worktree in `dir` has a ".git" entry.
std::vector<std::pair<std::string, fs::path>> worktrees(const std::vector<std::string>& repos, const fs::path& dir);
// The branch's tip in each repository that has a worktree and where it resolves.
std::vector<std::pair<std::string, std::string>> branch_tips(const Workspace& ws);

// Adds the worktree of every repository that lacks one, on the branch (made from the base when new);
// the folder is made first.
Result<void> add_missing_worktrees(const Workspace& ws, const BaseResolver& base, const ProgressSink& progress);

// Every repository or none: after a block the repositories already rebased are put back.
Result<Rebased> rebase(const Workspace& ws, const BaseResolver& base, const ProgressSink& progress);
// Moves each member rooted on `branch` (and those rooted on them, ten levels down) from `old_tip`.
void reroot_members(const std::string& repo, const std::vector<Member>& members, const std::string& branch,
                    const std::string& old_tip, int depth, const ProgressSink& progress,
                    std::vector<MemberReroot>& out);
// Rebase, then reroot the members in each repository that moved.
Result<Refresh> refresh(const std::vector<Member>& members, const Workspace& ws, const BaseResolver& base,
                        const ProgressSink& progress);
// Reroot after the branch was rebased by other means, against the tips taken before.
Result<Refresh> finish_refresh(const std::vector<Member>& members, const Workspace& ws,
                               const std::vector<std::pair<std::string, std::string>>& tips_before,
                               const BaseResolver& base, const ProgressSink& progress);

// Refuses a dirty worktree before removing anything; the branch stays. Warnings go to `warn`.
Result<void> remove_workspace(const Workspace& ws, const std::function<void(const std::string&)>& warn);
// Rebase, then a merge commit into every repository's base; the workspace removed when all merged.
Result<Landing> land(const Workspace& ws, const BaseResolver& base, const ProgressSink& progress,
                     const std::function<void(const std::string&)>& warn);

// `branch` none when the initiative has no branch of its own (then no repositories).
Result<BranchStatus> status(const std::vector<std::string>& repos, const fs::path& dir,
                            const std::optional<std::string>& branch, const BaseResolver& base);
// One diff per repository whose clone has the branch.
Result<std::vector<git::RepoDiff>> diff(const std::vector<std::string>& repos, const std::string& branch,
                                        const BaseResolver& base);
// Empty when the branch sits on its base in every workspace repository.
Result<std::vector<std::string>> not_on_base(const Workspace& ws, const BaseResolver& base);

}  // namespace calvorine_machine::initiative
