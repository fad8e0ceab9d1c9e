/*
 * Counts, for each repository of a task, the commits the base has that the task's side lacks and
 * the reverse, and lists some of the missing ones. Repositories are judged one by one: git trouble
 * in one drops its row and keeps the others, while failing to read the task's facts or find its
 * workspace fails the whole call.
 */
#include "git_commands/drift.h"

#include "git/freshness.h"
#include "git/history.h"
#include "json/record.h"

namespace calvorine_core::json {
using calvorine_lib::git_commands::DriftCommit;
using calvorine_lib::git_commands::RepoBaseDrift;
template <>
constexpr auto record<DriftCommit> =
    record_def("DriftCommit", field("sha", &DriftCommit::sha), field("subject", &DriftCommit::subject));
template <>
constexpr auto record<RepoBaseDrift> = record_def(
    "RepoBaseDrift", field("repo", &RepoBaseDrift::repo), field("base", &RepoBaseDrift::base),
    field("behind", &RepoBaseDrift::behind), field("ahead", &RepoBaseDrift::ahead),
    field("commits", &RepoBaseDrift::commits));
}  // namespace calvorine_core::json

namespace calvorine_lib::git_commands {

CALVORINE_JSON_RECORD_IMPL(DriftCommit)
CALVORINE_JSON_RECORD_IMPL(RepoBaseDrift)

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;

namespace {

// Caps the list and not the count: 35 commits behind is reported as 35, with no more than 20
// listed.
constexpr std::uint64_t kListed = 20;

// A listing that failed becomes an empty one, so a row may say it is 3 behind and name no commits.
// The counts are still worth returning without it.
std::vector<DriftCommit> listed(const git::Result<std::vector<std::pair<std::string, std::string>>>& commits) {
  std::vector<DriftCommit> out;
  if (!commits) return out;
  for (const auto& [sha, subject] : *commits) out.push_back({sha, subject});
  return out;
}

}  // namespace

CmdResult<std::vector<RepoBaseDrift>> task_base_drift(AppState& state, const std::string& project_id,
                                                      const std::string& task_id) {
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  const fs::path workspace = CV_TRY(workspace_of(task_id));
  std::vector<RepoBaseDrift> out;
  for (const auto& repo : f.project.repo_paths) {
    const std::string name = repo_name(repo);
    const fs::path wt = workspace / name;
    RepoBaseDrift d;
    d.repo = name;
    d.base = base_of(f, repo);
    if (present(wt)) {
      const auto behind = git::commits_behind(wt.string(), d.base);
      const auto ahead = git::commits_ahead(wt.string(), d.base);
      // A worktree that is there but cannot be counted does not fall back to the pinned branch;
      // the repository is left out.
      if (!behind || !ahead) continue;
      d.behind = *behind;
      d.ahead = *ahead;
      if (d.behind > 0) d.commits = listed(git::commits_missing_from_head(wt.string(), d.base, kListed));
    } else if (f.task.branch) {
      const auto drift = git::branch_drift(repo, *f.task.branch, d.base);
      // Two layers are checked: the call may fail, or succeed without a drift to give. The pair
      // inside is behind first, then ahead.
      if (!drift || !*drift) continue;
      d.behind = (*drift)->first;
      d.ahead = (*drift)->second;
      if (d.behind > 0) d.commits = listed(git::commits_missing_from_branch(repo, *f.task.branch, d.base, kListed));
    } else {
      continue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace calvorine_lib::git_commands
