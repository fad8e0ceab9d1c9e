// Landing a task branch on its base: rebased in the task's checkout, then merged (a merge commit or
// a fast-forward) in whichever checkout holds the base, or blocked with the reason, a failed rebase
// or a merge of its own aborted first; and the fast-forwards other commands use. Blocking; any
// thread; each landing holds the repository's base lock (git/base_lock.h) from its rebase on.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git/merge_block.h"
#include "git/runner.h"
#include "json/codec.h"

namespace calvorine_machine::git {

enum class MergeStrategy : std::uint8_t { MergeCommit, FastForward };
CALVORINE_JSON_ENUM(MergeStrategy, "merge_commit", "fast_forward")

// Where a landed merge is.
struct MergedAt {
  std::string sha;
  std::string short_sha;
  bool fast_forward = false;
  bool operator==(const MergedAt&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MergedAt)

struct Merged {
  std::string sha;        // the base's new head; empty when unreadable
  std::string short_sha;
  std::string onto;       // the base's head before the merge
  bool fast_forward = false;
  bool operator==(const Merged&) const = default;
};

struct MergeOutcome {
  std::variant<Merged, MergeBlock> value;
  // What went wrong after the answer was settled (the main checkout left on the base branch).
  std::vector<std::string> warnings;
  const Merged* merged() const { return std::get_if<Merged>(&value); }
  const MergeBlock* blocked() const { return std::get_if<MergeBlock>(&value); }
};

// Called with "fetching", "rebasing" and "merging" as each step starts.
using Progress = std::function<void(std::string_view step)>;

Result<std::optional<std::filesystem::path>> merge_worktree(const std::string& repo, const std::filesystem::path& folder,
                                                            const std::string& branch);
MergeOutcome merge_branch(const std::string& repo, const std::string& checkout, const std::string& branch,
                          const std::string& base, MergeStrategy strategy, const Progress& progress);
MergeOutcome merge_into_base(const std::string& repo, const std::string& branch, const std::string& base,
                             MergeStrategy strategy);
MergeOutcome finish_merge(const std::string& base_checkout, const std::string& branch, const std::string& base,
                          MergeStrategy strategy);
// Where a branch already stands in its base after a merge nobody saw end (the program was killed
// while git finished it alone): the merge commit on the base's first-parent line whose second
// parent is the branch's tip (`onto` its first parent), or the tip itself on that line, a
// fast-forward whose starting point is not known then. None when the tip is not found among the
// base's newest first parents; refused for a name git could read as an option.
inline constexpr int kLandingLookBack = 200;
Result<std::optional<Merged>> landing_in_base(const std::string& repo, const std::string& branch, const std::string& base);
// The task's checkout, then the checkout holding the base (or the repository).
std::vector<std::string> merge_checkouts(const std::string& repo, const std::string& checkout, const std::string& base);
Result<void> fast_forward(const std::string& checkout, const std::string& revision);
// Moves `branch` (not checked out) forward to `source` with hooks off: the commits are a cloud
// branch's, and nobody has read them yet.
Result<void> fast_forward_ref(const std::string& repo, const std::string& branch, const std::string& source);

}  // namespace calvorine_machine::git
