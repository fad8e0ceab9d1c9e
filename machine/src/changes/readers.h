// The git readers change analysis is built on: plain runs, ranges and rev-lists, one commit as the
// changes view shows it, the parsers of one file's unified diff and of incremental blame, a
// commit's stable patch id, the content fingerprint sign-offs are matched by, and blame at a
// revision. No state; any thread (each call blocks until its git runs end).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "changes/records.h"
#include "store/error.h"

namespace calvorine_machine::changes {

using calvorine_core::store::Result;
using calvorine_core::store::StoreError;

// git -C `dir` `args`: standard output untrimmed (ill-formed UTF-8 replaced) on status 0; none
// when git cannot start or fails.
std::optional<std::string> raw_git(const std::string& dir, const std::vector<std::string>& args);
// "base..tip" as written when `base` names a commit, else `tip` alone (its whole history).
std::string range(const std::string& dir, const std::string& base, const std::string& tip);
// The lines of git rev-list `args`, trimmed, blank ones dropped; empty on any failure.
std::vector<std::string> rev_list(const std::string& dir, const std::vector<std::string>& args);
// The first repository of `repo_paths` whose worktree name is `repo`, then `commit_in` there.
Result<CommitChanges> commit(const std::vector<std::string>& repo_paths, const std::string& repo,
                             const std::string& commit_text);
Result<CommitChanges> commit_in(const std::string& dir, const std::string& commit_text);
// Never fails: lines it does not recognise are skipped.
ParsedFile parse_file_diff(std::string_view diff);
// Paths that differ between two revisions, a rename as both of its paths; empty on failure.
std::set<std::string> changed_paths(const std::string& dir, const std::string& from, const std::string& to);
// The stable patch id of the commit's change against its first parent; none for a root commit, an
// empty change or any failure.
std::optional<std::string> patch_id(const std::string& dir, const std::string& commit_text);
// "v1:" and 32 hex digits; blind to hunk positions and context, sensitive to every edited line,
// path, status and survival count.
std::string content_fingerprint(const std::vector<FileChange>& files, const std::vector<SliceHunk>& hunks);
// The origin of every line of `path` at `at`, looking no further back than `since`.
std::vector<Origin> blame_at(const std::string& dir, const std::string& since, const std::string& at,
                             const std::string& path);
// The same where the caller already knows whether `since` resolves in the repository, so a run of
// many blames checks it once rather than once each.
std::vector<Origin> blame_at(const std::string& dir, const std::string& since, bool since_resolves,
                             const std::string& at, const std::string& path);
// The origins of a file as it stands at `since` itself: every line is its own, n of them.
std::vector<Origin> own_lines(const std::string& at, const std::string& path, std::uint64_t n);
std::vector<Origin> parse_incremental_blame(std::string_view output);

// The lines of `text` cut at "\n" with a "\r" before it removed; a last line without "\n" counts.
std::vector<std::string_view> diff_lines(std::string_view text);
// Lower-case hex of a SHA-256 digest's first `bytes` bytes.
std::string sha256_hex(std::string_view data, std::size_t bytes = 32);

}  // namespace calvorine_machine::changes
