/*
 * Rebases a task's branch onto its base in each repository of the project and reports how each one
 * went. A repository with the task's worktree is rebased there; one without is rebased on its
 * local branch through a scratch directory. Branches that moved are gathered during the loop and
 * written to the ledger after it, so git work comes first and recording second. A conflict or
 * block in one repository does not stop the others, while a hard error ends the loop but still
 * records what had moved.
 */
#include "git_commands/rebase.h"

#include <variant>

#include "tasks/branch.h"
#include "project_commands/projects.h"
#include "domain/payloads/commits_checks.h"
#include "git/rebase.h"
#include "json/record.h"
#include "store/events.h"
#include "data_dir/data_paths.h"

namespace calvorine_core::json {
using calvorine_lib::git_commands::RebaseReport;
using calvorine_lib::git_commands::RepoRebaseResult;
// `block` is left out of the JSON when unset, so only conflict and blocked entries carry it.
template <>
constexpr auto record<RepoRebaseResult> =
    record_def("RepoRebaseResult", field("repo", &RepoRebaseResult::repo), field("status", &RepoRebaseResult::status),
               field("detail", &RepoRebaseResult::detail), field("block", &RepoRebaseResult::block).omit_none());
template <>
constexpr auto record<RebaseReport> = record_def("RebaseReport", field("ok", &RebaseReport::ok),
                                                 field("repos", &RebaseReport::repos),
                                                 field("message", &RebaseReport::message));
}  // namespace calvorine_core::json

namespace calvorine_lib::git_commands {

CALVORINE_JSON_RECORD_IMPL(RepoRebaseResult)
CALVORINE_JSON_RECORD_IMPL(RebaseReport)

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;

namespace {

constexpr std::string_view kAgentWorking = "the agent is working \u2014 wait for its turn to end before rebasing";

// One repository whose branch was rebased, kept until the ledger step. The heads are optional
// because a lookup may yield none.
struct Moved {
  std::string repo, base;
  std::optional<std::string> old_head, new_head;
};

// Appends one event per moved repository, as the system, all with the same timestamp. With nothing
// moved it returns success without opening the ledger.
CmdResult<void> record_rebases(AppState& state, const std::string& project_id, const std::string& task_id,
                               const std::vector<Moved>& moved) {
  if (moved.empty()) return {};
  const std::int64_t at = commands::now_millis();
  return commands::with_project_ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<void> {
    for (const auto& m : moved) {
      payload::Rebased r;
      r.base = m.base;
      r.repo = m.repo;
      r.old_head = m.old_head;
      r.new_head = m.new_head;
      CV_TRY(events::append_event(c, task_id, Actor::system(), EventPayload(std::move(r)), at));
    }
    return {};
  });
}

// Joins the repository names for messages: moves in `api` and `web` give "api, web", and an empty
// list gives an empty string.
std::string names_of(const std::vector<Moved>& moved) {
  std::string out;
  for (const auto& m : moved) out += (out.empty() ? "" : ", ") + m.repo;
  return out;
}

}  // namespace

// Returns an error when the rebase can't run or breaks off. Conflicts and blocks are a successful
// result with `ok` false, so callers must check both.
CmdResult<RebaseReport> rebase_task(AppState& state, const std::string& project_id, const std::string& task_id,
                                    const MergeProgress& progress) {
  // Checked before anything is read or touched, since a rebase would change the files under a
  // working agent.
  if (session_live(task_id)) return std::unexpected(StoreError::other(std::string(kAgentWorking)));
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  CV_TRY_VOID(ensure_run_driver(state, project_id, f.task));
  const fs::path workspace = CV_TRY(workspace_of(task_id));
  CV_TRY_VOID(own_worktrees(f.project, workspace));
  const std::string branch = commands::task_branch_name(f.project, f.task);
  auto tell = [&](const std::string& repo, const std::string& step) {
    if (progress) progress(repo, step);
  };

  RebaseReport report;
  std::vector<Moved> moved;
  std::string summary_base;
  std::optional<StoreError> failed;
  for (const auto& repo : f.project.repo_paths) {
    const std::string name = repo_name(repo);
    const fs::path wt = workspace / name;
    const std::string base = base_of(f, repo);
    const git::Progress step = [&](std::string_view s) { tell(name, std::string(s)); };
    std::optional<std::string> old_head;
    git::RebaseOutcome outcome;
    const bool in_worktree = present(wt);
    if (in_worktree) {
      old_head = git::branch_head(wt.string());
      outcome = git::rebase_branch(repo, wt.string(), base, step);
    } else {
      // A branch name that git could take for an option is never passed to rev_parse; the old head
      // then stays empty.
      old_head = git::option_like(branch) ? std::nullopt : git::rev_parse(repo, branch);
      auto data = commands::core_data_dir();
      if (!data) {
        failed = data.error();
        // Breaks instead of returning, so that repositories already rebased still reach the ledger
        // below.
        break;
      }
      auto ran = git::rebase_branch_without_worktree(repo, branch, base,
                                                     calvorine_machine::store::paths::rebase_scratch_dir(*data, task_id) / name, step);
      if (!ran) {
        failed = ran.error();
        break;
      }
      // Skipped without a report entry; if every repository ends here, the empty report becomes
      // the "nothing to rebase" error.
      if (!*ran) continue;  // no local branch of the task here
      outcome = **ran;
    }
    summary_base = base;
    RepoRebaseResult r;
    r.repo = name;
    if (std::holds_alternative<git::Rebased>(outcome)) {
      // The worktree is looked for again after the rebase, and the branch itself is read if it is
      // absent.
      const auto new_head = present(wt) ? git::branch_head(wt.string()) : git::rev_parse(repo, branch);
      moved.push_back({name, base, old_head, new_head});
      r.status = "rebased";
      r.detail = "Rebased onto " + base + ".";
    } else if (std::holds_alternative<git::UpToDate>(outcome)) {
      r.status = "up_to_date";
      r.detail = "Already up to date with " + base + ".";
    } else {
      const bool conflict = std::holds_alternative<git::Conflicted>(outcome);
      // Neither rebased nor up to date leaves two outcomes, and both carry a block whose message
      // becomes the detail.
      git::MergeBlock block = conflict ? std::get<git::Conflicted>(outcome).block : std::get<git::Blocked>(outcome).block;
      r.block = std::move(block).in_repo(name);
      r.status = conflict ? "conflict" : "blocked";
      r.detail = r.block->message;
    }
    report.repos.push_back(std::move(r));
  }
  tell("", "done");
  // If recording fails too, the original git error is returned alone, without claiming that
  // anything was recorded.
  if (failed) {
    // What did move is recorded, and the failure says so.
    if (moved.empty() || !record_rebases(state, project_id, task_id, moved)) return std::unexpected(*failed);
    return std::unexpected(StoreError::other(failed->display() + " (already rebased and recorded: " + names_of(moved) + ")"));
  }
  if (report.repos.empty()) {
    return std::unexpected(StoreError::other("nothing to rebase: this task has no worktree, and no repo has a local "
                                             "branch named `" + branch +
                                             "`. Start the task, or set its branch to one that exists."));
  }
  // Holds pointers into `report.repos`, so that vector must not grow or be reassigned while they
  // are in use.
  std::vector<const RepoRebaseResult*> stopped;
  for (const auto& r : report.repos) {
    if (r.status == "blocked" || r.status == "conflict") stopped.push_back(&r);
  }
  report.ok = stopped.empty();
  // Runs even when some repositories stopped, because the branches that did move have already
  // changed in git.
  CV_TRY_VOID(record_rebases(state, project_id, task_id, moved));
  if (report.ok) {
    report.message = moved.empty() ? "Branch is up to date with " + summary_base + "."
                                   : "Branch rebased onto " + summary_base + ".";
    return report;
  }
  // True when every stopped repository has this block code. An empty list would also pass, but the
  // `ok` return above rules that out.
  auto all = [&](git::MergeBlockCode code) {
    for (const auto* r : stopped) {
      if (!r->block || r->block->code != code) return false;
    }
    return true;
  };
  if (all(git::MergeBlockCode::DirtyWorktree)) {
    report.message = "Rebase blocked \u2014 nothing conflicts, but the worktree has uncommitted changes.";
  } else if (all(git::MergeBlockCode::StaleSubmodules)) {
    report.message = "Rebase blocked \u2014 nothing conflicts, but submodules are checked out behind their recorded commits.";
  } else {
    // Also reached with mixed causes: one dirty worktree plus one conflict matches neither test
    // above.
    report.message = "Rebase blocked \u2014 resolve the conflicts and try again.";
  }
  if (!moved.empty()) report.message += " (already rebased and recorded: " + names_of(moved) + ")";
  return report;
}

}  // namespace calvorine_lib::git_commands
