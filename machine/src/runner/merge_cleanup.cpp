// Landing a task's branch in every writable repository, and removing its workspace.
#include <algorithm>
#include <iostream>

#include "agent/session/session_manager.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "git/freshness.h"
#include "git/merge_block.h"
#include "git/merge_journal.h"
#include "git/runner.h"
#include "json/codec.h"
#include "runner/handoff.h"
#include "runner/steps.h"
#include "util/text.h"

namespace calvorine_machine::circuit::steps {

namespace git = calvorine_machine::git;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::json::Object;

// Lands a task's branch in its writable repositories, recognises a landing that git already shows,
// and removes the task's workspace. merge goes through the repositories in order, keeps a record
// of each landing and stops at the first block. merge_landed_unseen builds the same records from
// git alone, and both hand them to record_merge. merge_strategy scans step outputs from newest to
// oldest and obeys the first mergeStrategy it meets: "fast_forward" selects that, and any other
// value, or none, gives a merge commit. A block is a normal Finish, while failed lookups come back
// as errors.
git::MergeStrategy merge_strategy(const std::vector<StepRun>& step_runs) {
  for (auto it = step_runs.rbegin(); it != step_runs.rend(); ++it) {
    if (!it->output.is_object()) continue;
    const auto* chosen = it->output.find("mergeStrategy");
    if (chosen == nullptr) continue;
    if (chosen->is_string() && chosen->as_string() == "fast_forward") return git::MergeStrategy::FastForward;
    return git::MergeStrategy::MergeCommit;
  }
  return git::MergeStrategy::MergeCommit;
}

// Ends as "blocked" or "merged", or returns an error when something could not be looked up. Both
// kinds of block also leave a comment on the task, so the reason can be read there as well as in
// the step's output.
Result<Finish> merge(Replica& replica, const std::string& project_id, const std::string& task_id) {
  // Closed before the running check and before any worktree is used, so a waiting session isn't
  // left on this task during the merge.
  session::close_standby(replica, project_id, task_id);
  if (auto* sessions = replica.sessions(); sessions != nullptr && sessions->is_running(task_id)) {
    // Said on the task as every other refusal is, so the person reads why and not a conflict.
    auto said = session::append_system_comment(
        replica, project_id, task_id,
        "Merge blocked: an agent session is still running on this task, so nothing was merged. Stop the session, or "
        "let it finish, and merge again.");
    if (!said) return std::unexpected(std::move(said).error());
    Object o;
    o.emplace_back("error", Value(std::string(runner::texts::kSessionStillRunning)));
    return Finish{"blocked", Value::object(std::move(o))};
  }
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto workspace = workspace_of(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  const auto branch = task_branch(*project, *task);
  const auto strategy = task->run ? merge_strategy(task->run->steps) : git::MergeStrategy::MergeCommit;
  const auto read_only = replica.read_only_repos(project_id);
  // Holds one folder name per repository at the same index, so the loop must keep using i for both
  // lists even when it skips entries.
  const auto folders = worktree_folders(project->repo_paths);
  std::vector<calvorine_core::domain::MergeRecord> merged;
  std::optional<git::MergeBlocked> blocked;
  // A block ends the loop, but landings before it stay in their repositories. With three
  // repositories and a block in the second, the first has landed, the third is untouched, and the
  // function returns before record_merge.
  for (std::size_t i = 0; i < project->repo_paths.size() && !blocked; ++i) {
    const auto& repo = project->repo_paths[i];
    if (std::find(read_only.begin(), read_only.end(), repo) != read_only.end()) continue;
    const auto& name = folders[i];
    auto checkout = git::merge_worktree(repo, *workspace / name, branch);
    if (!checkout) return std::unexpected(std::move(checkout).error());
    // An empty checkout is not a failure; this repository just has nothing to merge from and is
    // passed over.
    if (!*checkout) continue;
    const auto dir = (*checkout)->string();
    auto base = replica.resolve_base_branch(*task, project_id, repo);
    if (!base) return std::unexpected(std::move(base).error());
    auto ahead = git::has_commits_ahead(dir, *base);
    if (!ahead) return std::unexpected(std::move(ahead).error());
    // Being level with the base isn't enough to skip, because the worktree may hold uncommitted
    // work. With no commits ahead, a status of " M a.txt" still goes on to the merge, while blank
    // output skips the repository. A status that fails also skips it.
    if (!*ahead) {
      auto status = git::git_indexed(dir, {"status", "--porcelain"}, std::nullopt);
      if (!status || calvorine_core::util::trim(*status).empty()) continue;
    }
    auto outcome = git::merge_branch(repo, dir, branch, *base, strategy,
                                     [&](std::string_view phase) { emit_git_progress(replica, task_id, name, phase); });
    if (const auto* landed = outcome.merged()) {
      merged.push_back({name, landed->sha, landed->short_sha, landed->fast_forward, *base, landed->onto});
      continue;
    }
    // An outcome that isn't merged carries a block. The repository's folder name is added here
    // because the message below needs it, and setting blocked is what ends the loop.
    blocked = git::MergeBlock(*outcome.blocked()).in_repo(name);
  }
  // Sent with an empty repository name for blocked and merged endings alike, since it closes
  // progress for the whole merge. The error returns inside the loop leave before it.
  emit_git_progress(replica, task_id, "", "done");
  if (blocked) {
    // One sentence serves both the comment and the step's error, so the two can't differ.
    const auto sentence = "Merge blocked in " + blocked->repo + ": " + blocked->message;
    auto commented = ledger<void>(replica, project_id, [&](Connection& c) {
      return append(c, task_id, payload::CommentAdded{calvorine_core::domain::Event::new_id(), sentence, std::nullopt},
                    now_millis(replica));
    });
    if (!commented) return std::unexpected(std::move(commented).error());
    Object o;
    o.emplace_back("error", Value(sentence));
    o.emplace_back("blockCode", to_value(blocked->code));
    o.emplace_back("blocked", to_value(static_cast<const git::MergeBlocked&>(*blocked)));
    return Finish{"blocked", Value::object(std::move(o))};
  }
  // The list may be empty here, when no repository had work to land. The step then still ends as
  // "merged", with repos at 0.
  auto summary = replica.record_merge(project_id, *project, *task, merged, now_millis(replica));
  if (!summary) return std::unexpected(std::move(summary).error());
  Object o;
  o.emplace_back("summary", Value(*summary));
  o.emplace_back("repos", Value(static_cast<std::uint64_t>(merged.size())));
  return Finish{"merged", Value::object(std::move(o))};
}

// Works out from git whether the task's branch has already landed, without merging anything. An
// empty result means it can't be said to have landed. One writable repository that has the branch
// but no landing is enough for that: if A has landed and B has not, nothing is recorded for A
// either.
Result<std::optional<Finish>> merge_landed_unseen(Replica& replica, const std::string& project_id,
                                                  const std::string& task_id) {
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  const auto branch = task_branch(*project, *task);
  const auto read_only = replica.read_only_repos(project_id);
  const auto folders = worktree_folders(project->repo_paths);
  std::vector<calvorine_core::domain::MergeRecord> merged;
  for (std::size_t i = 0; i < project->repo_paths.size(); ++i) {
    const auto& repo = project->repo_paths[i];
    if (std::find(read_only.begin(), read_only.end(), repo) != read_only.end()) continue;
    if (git::option_like(branch) || !git::local_branch(repo, branch)) continue;  // no work of the task here
    auto base = replica.resolve_base_branch(*task, project_id, repo);
    if (!base) return std::unexpected(std::move(base).error());
    auto landed = git::landing_in_base(repo, branch, *base);
    if (!landed) return std::unexpected(std::move(landed).error());
    if (!*landed) return std::optional<Finish>();
    auto at = **landed;
    if (at.fast_forward) {
      // The tip on the base's own line is also a branch that never had work here: only the settled
      // record of the merge tells a fast-forward, and where it started.
      const auto settled = git::settled_landing(repo, branch);
      // Only this repository is left out when the settled record is absent or names another
      // commit. If the base shows abc, a settled abc counts as a landing and supplies its starting
      // point, while a settled def is skipped.
      if (!settled || settled->sha != at.sha) continue;
      at.onto = settled->onto;
    }
    // An empty onto is stored as no value, so readers of the record don't mistake it for a commit.
    merged.push_back({folders[i], at.sha, at.short_sha, at.fast_forward, *base,
                      at.onto.empty() ? std::nullopt : std::optional<std::string>(at.onto)});
  }
  // Without a single proven landing there is nothing to record. This differs from merge, which
  // does record an empty list.
  if (merged.empty()) return std::optional<Finish>();
  auto summary = replica.record_merge(project_id, *project, *task, merged, now_millis(replica));
  if (!summary) return std::unexpected(std::move(summary).error());
  Object o;
  o.emplace_back("summary", Value(*summary));
  o.emplace_back("repos", Value(static_cast<std::uint64_t>(merged.size())));
  return std::optional<Finish>(Finish{"merged", Value::object(std::move(o))});
}

// Closes the standby session before the workspace it may be using is removed. Problems during
// removal don't fail the step: each is logged and listed in the output, and the step still ends as
// "out".
Result<Finish> cleanup(Replica& replica, const std::string& project_id, const std::string& task_id,
                       bool delete_branch) {
  session::close_standby(replica, project_id, task_id);
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto workspace = workspace_of(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  const auto branch = task_branch(*project, *task);
  // Receives all the project's repositories, with no read-only filter as in merge. The branch name
  // is passed in either case, and delete_branch says whether it should go too.
  const auto warnings = replica.cleanup_workspace(project->repo_paths, *workspace, branch, delete_branch);
  calvorine_core::json::Array list;
  for (const auto& w : warnings) {
    std::cerr << "cleanup warning (task " << task_id << "): " << w << "\n";
    list.emplace_back(w);
  }
  // The warnings key is present even when the list is empty, so a later step can read it without
  // checking.
  Object o;
  o.emplace_back("warnings", Value(std::move(list)));
  return Finish{"out", Value::object(std::move(o))};
}

}  // namespace calvorine_machine::circuit::steps
