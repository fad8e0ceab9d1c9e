// The git-backed branch commands of a task: pinning its branch (re-cutting a started task's
// worktrees), its base branch, whether that base is behind its remote or stale, pulling it, and a
// project's branch list. Git runs from argument lists, never under the application state's lock:
// each command reads what it needs under the lock, runs git, then writes. Any thread (blocking).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "json/codec.h"
#include "project/workspace.h"

namespace calvorine_lib::commands {

enum class PullBlock : std::uint8_t { Diverged, Uncommitted };
CALVORINE_JSON_ENUM(PullBlock, "diverged", "uncommitted")

struct BasePullOutcome {
  std::string repo;
  std::string base_branch;
  std::uint64_t pulled = 0;
  std::optional<PullBlock> block;
  std::optional<std::string> error;
  bool operator==(const BasePullOutcome&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BasePullOutcome)

struct BehindBaseRepo {
  std::string repo;
  std::string base_branch;
  std::string upstream;
  std::uint64_t behind = 0;
  std::uint64_t ahead = 0;
  std::optional<PullBlock> block;
  bool operator==(const BehindBaseRepo&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BehindBaseRepo)

struct BehindBaseReport {
  std::vector<BehindBaseRepo> repos;
  std::uint64_t behind = 0;
  std::uint64_t pullable = 0;
  std::uint64_t checked = 0;
  std::optional<std::int64_t> fetched_at;
  bool operator==(const BehindBaseReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BehindBaseReport)

enum class StaleReason : std::uint8_t { Missing, Merged };
CALVORINE_JSON_ENUM(StaleReason, "missing", "merged")

struct StaleBaseReport {
  std::string base_branch;
  StaleReason reason = StaleReason::Missing;
  std::string fallback;
  std::uint64_t behind = 0;
  std::vector<std::string> repos;
  bool operator==(const StaleBaseReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StaleBaseReport)

// Refuses a name git could read as an option or that is no valid branch name, HEAD, and a name
// with hidden characters (util::has_hidden_char).
CmdResult<void> check_branch_name(const std::string& name);
// The one check of a branch name that enters a task (creation, templates, base and branch edits):
// trimmed, blank as none, anything else through check_branch_name.
CmdResult<std::optional<std::string>> checked_branch_name(const std::optional<std::string>& name);
// The base the task's checkout of `repo_path` starts from: the task's own base when the repository
// has it, else the repository's configured base when it exists, else its default branch. Takes the
// state's lock for the registry read, and runs git after it.
CmdResult<std::string> resolve_base_branch(const Task& task, const std::string& repo_path, AppState& state,
                                           const std::string& project_id);
// True when the task's workspace holds a checkout of any repository.
using calvorine_machine::project::has_any_worktree;
// The data directory's "workspaces/<task id>"; a task id that is not one path segment is not found.
using calvorine_machine::project::workspace_dir;
// The base rule on what was read already: `own_base` when the repository has it, else `configured`
// when it has that, else its default branch; each fallback is one stderr line. Runs git, no lock.
std::string pick_base_branch(const std::string& task_id, const std::optional<std::string>& own_base,
                             const std::optional<std::string>& configured, const std::string& repo);
// The same rule without the stderr lines, for a pick made again later that tells them then.
std::string pick_base_branch_untold(const std::string& task_id, const std::optional<std::string>& own_base,
                                    const std::optional<std::string>& configured, const std::string& repo);
// The task's base in one repository on a registry connection the caller holds: its own base when
// the repository has it, else the repository's configured base when that exists, else the
// repository's default branch. A registry read error is the result.
CmdResult<std::string> resolve_base_branch_in(sqlite::Connection& registry, const Task& task,
                                              const std::string& repo_path, const std::string& project_id);
// The task's checkout of `repo` at `worktree` on `branch`: the branch itself when it exists, else a
// new branch cut from `base`. Refuses a repository without commits.
CmdResult<void> add_task_worktree(const std::string& repo, const std::filesystem::path& worktree,
                                  const std::string& branch, const std::string& base);

// The blank name unpins; a started task whose branch changes gets its worktrees re-cut first.
CmdResult<Task> set_task_branch(AppState& state, const std::string& project_id, const std::string& task_id,
                                const std::optional<std::string>& branch);
CmdResult<std::vector<BasePullOutcome>> pull_task_base(AppState& state, const std::string& project_id,
                                                       const std::string& task_id);
// None once the task has a worktree, or when no base is behind.
CmdResult<std::optional<BehindBaseReport>> check_base_freshness(AppState& state, const std::string& project_id,
                                                                const std::string& task_id);
// None once the task has a worktree, without a base branch of its own, or when that base lives.
CmdResult<std::optional<StaleBaseReport>> check_task_base_branch(AppState& state, const std::string& project_id,
                                                                 const std::string& task_id);
// Every local branch of the project's repositories, once each, by name.
CmdResult<std::vector<std::string>> list_project_branches(AppState& state, const std::string& project_id);
// Refused while the task's agent session runs; existing worktrees are moved onto the new base.
CmdResult<Task> set_task_base_branch(AppState& state, const std::string& project_id, const std::string& task_id,
                                     const std::optional<std::string>& base_branch);

}  // namespace calvorine_lib::commands
