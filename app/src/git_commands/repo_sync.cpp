/*
 * Compares a repository's checked-out branch with its upstream and brings the two together when
 * only one side has moved. `repo_status_of` collects the facts step by step and stops at the first
 * one that makes a comparison impossible, keeping what it has read so far. `sync_repo_at` takes
 * such a status after a fetch, turns a gap or an unsuitable state into a refusal, and otherwise
 * lets git act before it reads the status again. `sync_repo` is the entry for a project and admits
 * only paths stored with it.
 */
#include "git_commands/repo_sync.h"

#include <algorithm>

#include "git/freshness.h"
#include "git/merge.h"
#include "git/names.h"
#include "git/remotes.h"
#include "git/runner.h"
#include "git/status.h"
#include "json/record.h"

namespace calvorine_core::json {
using calvorine_lib::git_commands::RepoStatus;
using calvorine_lib::git_commands::RepoSyncReport;
// The quoted names are the JSON keys, so renaming a member is harmless while changing a string
// changes the format; `fetched_at` travels as `fetchedAt`.
template <>
constexpr auto record<RepoStatus> = record_def(
    "RepoStatus", field("path", &RepoStatus::path), field("name", &RepoStatus::name),
    field("branch", &RepoStatus::branch), field("head", &RepoStatus::head), field("upstream", &RepoStatus::upstream),
    field("ahead", &RepoStatus::ahead), field("behind", &RepoStatus::behind), field("dirty", &RepoStatus::dirty),
    field("gap", &RepoStatus::gap), field("fetchedAt", &RepoStatus::fetched_at));
template <>
constexpr auto record<RepoSyncReport> =
    record_def("RepoSyncReport", field("pulled", &RepoSyncReport::pulled), field("pushed", &RepoSyncReport::pushed),
               field("refusal", &RepoSyncReport::refusal), field("status", &RepoSyncReport::status));
}  // namespace calvorine_core::json

namespace calvorine_lib::git_commands {

CALVORINE_JSON_RECORD_IMPL(RepoStatus)
CALVORINE_JSON_RECORD_IMPL(RepoSyncReport)

namespace git = calvorine_machine::git;

namespace {

// Walks the path from its end, skipping empty parts and ".", so "/src/app/" and "/src/app/." both
// give "app". "/" leaves no part and "/src/.." ends in "..", which names no folder, so both return
// the whole path.
std::string name_of(const std::string& path) {
  std::string_view rest = path;
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    if (part.empty() || part == ".") continue;
    last = part;
    break;
  }
  if (last.empty() || last == "..") return git::lossy_utf8(path);
  return git::lossy_utf8(last);
}

}  // namespace

RepoStatus repo_status_of(const std::string& path, bool fetch) {
  RepoStatus s;
  s.path = git::lossy_utf8(path);
  s.name = name_of(path);
  // Every later question assumes a repository, so this gap leaves all other fields at their
  // defaults.
  if (!git::is_repo(path)) {
    s.gap = RepoSyncGap::NotARepo;
    return s;
  }
  if (fetch) (void)git::fetch_remotes(path);
  // Read after the optional fetch so that the time includes it.
  s.fetched_at = git::last_fetch_at(path);
  s.dirty = git::has_uncommitted(path);
  // Without a commit there is no head to abbreviate; `dirty` is already set and stays valid with
  // this gap.
  if (!git::has_commits(path)) {
    s.gap = RepoSyncGap::NoCommits;
    return s;
  }
  s.head = git::short_head(path);
  s.branch = git::current_branch(path);
  if (!s.branch) {
    s.gap = RepoSyncGap::Detached;
    return s;
  }
  const auto upstream = git::upstream_of(path, *s.branch);
  // A missing upstream and a failed count both end as NoUpstream, and `upstream` then stays null
  // even if a name was found.
  const auto counts = upstream ? git::ahead_behind(path, *s.branch, *upstream) : std::nullopt;
  if (!counts) {
    s.gap = RepoSyncGap::NoUpstream;
    return s;
  }
  s.upstream = upstream;
  s.ahead = counts->first;
  s.behind = counts->second;
  return s;
}

// Fetches first because ahead and behind are counted against what the last fetch brought.
CmdResult<RepoSyncReport> sync_repo_at(const std::string& path) {
  const RepoStatus first = repo_status_of(path, true);
  const auto refused = [&](RepoSyncRefusal why) {
    RepoSyncReport out;
    out.refusal = why;
    out.status = first;
    return out;
  };
  // The refusal's first four tags are the gap's, in the same order.
  if (first.gap) return refused(static_cast<RepoSyncRefusal>(*first.gap));
  if (!first.branch || !first.upstream) return refused(RepoSyncRefusal::NoUpstream);
  // Past this test at most one count is above zero, so only one of the two git steps below can
  // run: 0 ahead and 3 behind fast-forwards, 2 ahead and 0 behind pushes.
  if (first.ahead > 0 && first.behind > 0) return refused(RepoSyncRefusal::Diverged);
  // Local edits stop only a pull, which would change the worktree; a dirty repository that is just
  // ahead is still pushed.
  if (first.behind > 0 && first.dirty) return refused(RepoSyncRefusal::Uncommitted);
  if (first.behind > 0) CV_TRY_VOID(git::fast_forward(path, *first.upstream));
  if (first.ahead > 0) {
    const auto tracked = git::tracked_ref(path, *first.branch);
    if (!tracked) return refused(RepoSyncRefusal::NoUpstream);
    CV_TRY_VOID(git::push_tracked(path, *first.branch, tracked->first, tracked->second));
  }
  RepoSyncReport out;
  // The counts come from the status before the sync, since the one read afterwards no longer shows
  // what moved.
  out.pulled = first.behind;
  out.pushed = first.ahead;
  out.status = repo_status_of(path, false);
  return out;
}

CmdResult<RepoSyncReport> sync_repo(AppState& state, const std::string& project_id, const std::string& repo_path) {
  const Project project = CV_TRY(read_project(state, project_id));
  // Byte for byte: a path spelled another way is not taken to be the same repository.
  if (std::find(project.repo_paths.begin(), project.repo_paths.end(), repo_path) == project.repo_paths.end()) {
    return std::unexpected(StoreError::other("that repo is not part of this project"));
  }
  return sync_repo_at(repo_path);
}

}  // namespace calvorine_lib::git_commands
