// A landed merge: what it brought (commits and file changes against where the base stood),
// whether it can still be undone, undoing it, and whether one revision is contained in another.
// Blocking; any thread; callers hold the repository's base lock (git/base_lock.h) around a check
// and the undo it allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "git/diff.h"
#include "git/history.h"
#include "git/runner.h"

namespace calvorine_machine::git {

// What the task's records keep of one repository's merge.
struct RecordedMerge {
  std::string sha;
  bool fast_forward = false;
  std::optional<std::string> onto;  // the base's head before it
};

struct UndoneMerge {
  std::string base_head;  // where the base was set back to
  std::string task_tip;   // where the task branch points
  bool operator==(const UndoneMerge&) const = default;
};

Result<std::string> merge_diff_point(const std::string& dir, const std::string& merge, const std::optional<std::string>& onto);
Result<RepoCommits> list_merge_commit(const std::string& dir, const std::string& repo, const std::string& branch,
                                      const std::string& base, const RecordedMerge& merge);
Result<RepoDiff> diff_merge_commit(const std::string& dir, const std::string& repo, const std::string& branch,
                                   const std::string& base, const RecordedMerge& merge);
// None when the merge can be undone; else the reason in plain words.
Result<std::optional<std::string>> undo_merge_check(const std::string& dir, const std::string& base, const RecordedMerge& merge);
// Where undoing `merge` sets the base back to and where the task branch is left, read without a change.
Result<UndoneMerge> undo_target(const std::string& dir, const RecordedMerge& merge);
Result<UndoneMerge> undo_merge(const std::string& dir, const std::string& branch, const std::string& base,
                               const RecordedMerge& merge);
// Whether the local branch `base` stands at `head` (an undo cut off after setting it back).
bool base_stands_at(const std::string& dir, const std::string& base, const std::string& head);
// Makes `branch` at `tip` when the repository has no such branch.
Result<void> keep_task_branch(const std::string& dir, const std::string& branch, const std::string& tip);
// How many commits `b` has that `a` lacks, when `a` is contained in `b`.
std::optional<std::uint64_t> merged_into(const std::string& dir, const std::string& a, const std::string& b);

}  // namespace calvorine_machine::git
