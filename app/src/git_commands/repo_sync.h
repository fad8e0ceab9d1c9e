// A repository's status against its upstream, and syncing the checked-out branch with it: a
// fast-forward when it is only behind, a push when it only has commits of its own, a refusal with
// its reason for everything else. Blocking (runs git and fetches); any thread; no state of its
// own, and the application's lock is held only to read the project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "git_commands/frame.h"
#include "json/codec.h"

namespace calvorine_lib::git_commands {

// Why a repository cannot be compared with its remote at all.
enum class RepoSyncGap : std::uint8_t { NotARepo, NoCommits, Detached, NoUpstream };
CALVORINE_JSON_ENUM(RepoSyncGap, "not_a_repo", "no_commits", "detached", "no_upstream")

// Why a sync did nothing; the first four are the gaps, in the same order.
enum class RepoSyncRefusal : std::uint8_t { NotARepo, NoCommits, Detached, NoUpstream, Diverged, Uncommitted };
CALVORINE_JSON_ENUM(RepoSyncRefusal, "not_a_repo", "no_commits", "detached", "no_upstream", "diverged", "uncommitted")

// JSON: every key always written, absent values as null.
struct RepoStatus {
  std::string path;
  std::string name;  // the path's last part, or the whole path without one
  std::optional<std::string> branch;
  std::optional<std::string> head;      // abbreviated
  std::optional<std::string> upstream;  // git's short form
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool dirty = false;
  std::optional<RepoSyncGap> gap;
  std::optional<std::int64_t> fetched_at;  // milliseconds
  bool operator==(const RepoStatus&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoStatus)

struct RepoSyncReport {
  std::uint64_t pulled = 0;
  std::uint64_t pushed = 0;
  std::optional<RepoSyncRefusal> refusal;
  RepoStatus status;
  bool operator==(const RepoSyncReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoSyncReport)

// Never fails: trouble shows as the gap, null fields and zero counts. `fetch` fetches all remotes
// first (a failed fetch is ignored).
RepoStatus repo_status_of(const std::string& path, bool fetch);
// Fetches, then pulls or pushes; a refusal is an answer, a failed fast-forward or push the error.
CmdResult<RepoSyncReport> sync_repo_at(const std::string& path);
// The project's repository spelled exactly as stored, else "that repo is not part of this project".
CmdResult<RepoSyncReport> sync_repo(AppState& state, const std::string& project_id, const std::string& repo_path);

}  // namespace calvorine_lib::git_commands
