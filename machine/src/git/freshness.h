// How far branches and their bases have moved apart: counts both ways, a task branch's drift, the
// commits one side lacks, branch lists and tips; and the records the branch views report them in.
// Blocking; any thread; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/initiative_values.h"
#include "git/runner.h"
#include "json/codec.h"
#include "task_values/workflow.h"

namespace calvorine_machine::git {

struct TaskBranchState {
  std::string task_id;
  std::int64_t task_number = 0;
  bool task_number_pending = false;
  std::string task_title;
  calvorine_core::domain::TaskState task_state{};
  std::string branch;
  std::string base;
  std::string tip;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool has_worktree = false;
  bool has_uncommitted = false;
  bool operator==(const TaskBranchState&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TaskBranchState)

struct InitiativeBranchState {
  std::string initiative_id;
  std::string name;
  calvorine_core::domain::InitiativeState initiative_state{};
  std::string branch;
  std::string base;
  std::string tip;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool has_worktree = false;
  bool has_uncommitted = false;
  bool operator==(const InitiativeBranchState&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InitiativeBranchState)

struct RepoBaseState {
  std::string branch;
  std::string tip;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool operator==(const RepoBaseState&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoBaseState)

// (commits of `a` only, commits of `b` only); none on any failure.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ahead_behind(const std::string& dir, const std::string& a,
                                                                    const std::string& b);
// (behind, ahead) of a local branch against its base; none when the branch is not local.
Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> branch_drift(const std::string& dir, const std::string& branch,
                                                                           const std::string& base);
Result<std::uint64_t> commits_ahead(const std::string& dir, const std::string& base);
Result<std::uint64_t> commits_behind(const std::string& dir, const std::string& base);
Result<bool> has_commits_ahead(const std::string& dir, const std::string& base);
// Ids reachable from `tip` but not from `other`, newest first, at most `max`; empty on failure.
std::vector<std::string> commits_ahead_of(const std::string& dir, const std::string& tip, const std::string& other,
                                          std::size_t max);
std::set<std::string> local_branches(const std::string& dir);
std::map<std::string, std::string> local_branch_tips(const std::string& dir);
// Local and origin branch names, once each, sorted; origin/HEAD left out.
std::vector<std::string> list_branches(const std::string& dir);

}  // namespace calvorine_machine::git
