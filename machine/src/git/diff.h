// A task's changes file by file: a branch against the fork point of its base, a checkout's
// current state (untracked files included), one commit; where a task's work begins; and small
// queries around diffs. Blocking; any thread; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git/merge.h"
#include "git/runner.h"
#include "json/codec.h"

namespace calvorine_machine::git {

struct FileChange {
  std::string path;
  std::string status;  // "A", "M", "D", "R", "C", "T", "U", or empty
  std::string diff;
  bool operator==(const FileChange&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FileChange)

struct RepoDiff {
  std::string repo;
  std::string branch;
  std::string base;
  bool has_changes = false;
  std::vector<FileChange> files;
  std::optional<MergedAt> merged;
  bool operator==(const RepoDiff&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoDiff)

inline constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// The merge base of `tip` and the resolved base, moved forward to later shared history with
// origin's base or the default branch. Never fails.
std::string fork_point(const std::string& dir, const std::string& base, const std::string& resolved, const std::string& tip);
Result<std::string> diff_point(const std::string& dir, const std::string& base);
Result<std::string> branch_diff_point(const std::string& dir, const std::string& tip, const std::string& base);
Result<std::string> commit_diff_point(const std::string& dir, const std::string& commit);
// What one file's patch may bring into memory. A file whose patch is longer keeps its header lines
// and, in place of its hunks, a line that gives the patch's size in bytes.
inline constexpr std::size_t kMaxFilePatchBytes = 16 * 1024 * 1024;

// Name-status then the whole patch cut per file (or one run per file when they disagree), read as
// git prints it so that only kMaxFilePatchBytes of each file is ever held.
Result<std::vector<FileChange>> diff_files_indexed(const std::string& dir, const std::vector<std::string>& revisions,
                                                   const std::optional<std::string>& index_file = std::nullopt);
// The patch text cut at each "diff --git " line, trailing white space removed.
std::vector<std::string> split_diff_by_file(std::string_view text);
Result<RepoDiff> diff_branch(const std::string& dir, const std::string& label, const std::string& branch,
                             const std::string& base);
Result<RepoDiff> diff_worktree(const std::string& dir, const std::string& label, const std::string& branch,
                               const std::string& base);
Result<std::vector<FileChange>> commit_diff(const std::string& dir, const std::string& commit);
// (left count, right count, the first `max` left ids).
std::optional<std::tuple<std::uint64_t, std::uint64_t, std::vector<std::string>>> divergence(const std::string& dir,
                                                                                           const std::string& a,
                                                                                           const std::string& b,
                                                                                           std::size_t max);
std::vector<std::string> list_files(const std::string& dir);
std::optional<std::uint64_t> line_count_at(const std::string& dir, const std::string& revision, const std::string& path);

}  // namespace calvorine_machine::git
