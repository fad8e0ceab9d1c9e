// Why landing or rebasing a branch stopped in one repository, as a record with its plain-language
// sentence (a refusal, not an error; stored in step records, so its JSON is a kept format), and the
// shared readers of conflicts. Plain values; the functions block and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "store/error.h"

namespace calvorine_machine::git {

enum class MergeBlockCode : std::uint8_t {
  DirtyWorktree, RebaseConflict, DirtyBase, DirtyRepo, CheckoutFailed, MergeConflict, StaleSubmodules,
  MergeInProgress,  // the base's checkout is in the middle of a merge nobody here began
  NoIdentity,       // git has no name and e-mail to make the commits with
  BaseBusy,         // another landing into the repository kept its lock past the wait
};
CALVORINE_JSON_ENUM(MergeBlockCode, "dirty_worktree", "rebase_conflict", "dirty_base", "dirty_repo", "checkout_failed",
                    "merge_conflict", "stale_submodules", "merge_in_progress", "no_identity", "base_busy")

struct MergeBlocked;

struct MergeBlock {
  MergeBlockCode code = MergeBlockCode::MergeConflict;
  std::string base;
  std::vector<std::string> files;  // the first 20
  std::uint64_t more = 0;          // how many were left out
  std::optional<std::string> path;
  std::optional<std::string> detail;  // git's own account, trimmed

  // A block listing `paths` (the first 20, the rest counted).
  static MergeBlock listing(MergeBlockCode code, std::string base, std::vector<std::string> paths);
  MergeBlock at(const std::filesystem::path& where) &&;
  MergeBlock because(const calvorine_core::store::StoreError& error) &&;
  MergeBlocked in_repo(std::string repo) &&;
  std::string message() const;
  std::string file_phrase() const;
  bool operator==(const MergeBlock&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MergeBlock)

// A block as the interface and step records see it: written as one flat object, "repo" first,
// the block's keys, then "message".
struct MergeBlocked : MergeBlock {
  std::string repo;
  std::string message;
  bool operator==(const MergeBlocked&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MergeBlocked)

// The checkout's uncommitted work as a block of `code`, or of "stale_submodules" (with the path)
// when stale submodules are all there is. Never fails.
MergeBlock dirty_block(const std::string& checkout, MergeBlockCode code, const std::string& base);
// The unmerged paths git reports; empty on any failure.
std::vector<std::string> conflicted_files(const std::string& checkout);
// The files merging `a` and `b` would conflict in (empty when clean), touching no checkout; none
// when it could not be told.
std::optional<std::vector<std::string>> merge_conflicts_preview(const std::string& repo, const std::string& a,
                                                                const std::string& b);

}  // namespace calvorine_machine::git
