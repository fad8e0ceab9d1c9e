/*
 * Commits or discards what is left in a task's worktrees, or updates their submodules, and answers
 * with the task and what was done. The three commands share one path: each hands `settle` an
 * operation for a single worktree and a function that turns the records into comment text.
 * `settle` does the checks, fills the caller's facts, walks the repositories, stores the comment
 * and reads the task again. Since the comment is built from the records alone, an operation must
 * add one for whatever it changed.
 */
#include "git_commands/worktree_changes.h"

#include "git/commit.h"
#include "git/merge.h"
#include "git/submodules.h"
#include "git_commands/texts.h"
#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
using namespace calvorine_lib::git_commands;
// A specialization must be declared before anything that would instantiate it, so the definition
// for a new type belongs up here, ahead of the implementation macros.
template <>
constexpr auto record<RepoCommitRecord> = record_def(
    "RepoCommitRecord", field("repo", &RepoCommitRecord::repo), field("sha", &RepoCommitRecord::sha),
    field("shortSha", &RepoCommitRecord::short_sha), field("files", &RepoCommitRecord::files),
    field("more", &RepoCommitRecord::more));
template <>
constexpr auto record<RepoDiscardRecord> =
    record_def("RepoDiscardRecord", field("repo", &RepoDiscardRecord::repo), field("files", &RepoDiscardRecord::files),
               field("more", &RepoDiscardRecord::more));
template <>
constexpr auto record<RepoSubmoduleUpdate> = record_def(
    "RepoSubmoduleUpdate", field("repo", &RepoSubmoduleUpdate::repo), field("path", &RepoSubmoduleUpdate::path),
    field("submodules", &RepoSubmoduleUpdate::submodules));
template <>
constexpr auto record<CommitChangesResult> = record_def(
    "CommitChangesResult", field("task", &CommitChangesResult::task), field("commits", &CommitChangesResult::commits));
template <>
constexpr auto record<DiscardChangesResult> = record_def(
    "DiscardChangesResult", field("task", &DiscardChangesResult::task),
    field("discards", &DiscardChangesResult::discards));
template <>
constexpr auto record<SubmoduleUpdateResult> = record_def(
    "SubmoduleUpdateResult", field("task", &SubmoduleUpdateResult::task),
    field("updates", &SubmoduleUpdateResult::updates));
}  // namespace calvorine_core::json

namespace calvorine_lib::git_commands {

CALVORINE_JSON_RECORD_IMPL(RepoCommitRecord)
CALVORINE_JSON_RECORD_IMPL(RepoDiscardRecord)
CALVORINE_JSON_RECORD_IMPL(RepoSubmoduleUpdate)
CALVORINE_JSON_RECORD_IMPL(CommitChangesResult)
CALVORINE_JSON_RECORD_IMPL(DiscardChangesResult)
CALVORINE_JSON_RECORD_IMPL(SubmoduleUpdateResult)

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;

namespace {

// Adds the files left off the list to those on it: 20 listed and 5 more give "25 files", 1 and 0
// give "1 file".
std::string count_of(std::size_t listed, std::uint64_t more) {
  const std::uint64_t n = listed + more;
  return n == 1 ? "1 file" : std::to_string(n) + " files";
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : std::string(sep)) + i;
  return out;
}

// The shared frame: refusals, facts, the walk over present worktrees, the comment and the answer.
// `op` adds its records for one repository and answers false when git failed (the error kept).
template <class Rec, class Op, class Comment>
CmdResult<std::pair<Task, std::vector<Rec>>> settle(AppState& state, const std::string& project_id,
                                                   const std::string& task_id, std::string_view live_refusal,
                                                   std::string_view nothing_done, Facts& facts, Op&& op,
                                                   Comment&& comment) {
  // Comes before any other step, because a live session could still be writing the very files that
  // git is about to commit or discard.
  if (session_live(task_id)) return std::unexpected(StoreError::other(std::string(live_refusal)));
  // The caller's lambdas hold references to `facts`, so it has to be filled before the first call
  // of `op`.
  facts = CV_TRY(read_facts(state, project_id, task_id));
  CV_TRY_VOID(ensure_run_driver(state, project_id, facts.task));
  const fs::path workspace = CV_TRY(workspace_of(task_id));
  CV_TRY_VOID(own_worktrees(facts.project, workspace));
  std::vector<Rec> records;
  std::optional<StoreError> failed;
  for (const auto& repo : facts.project.repo_paths) {
    const fs::path wt = workspace / repo_name(repo);
    // A repository without a worktree here is passed over, so a workspace that holds only some of
    // the project's repositories can still be settled.
    if (!present(wt)) continue;
    if (auto r = op(repo, wt, records); !r) {
      // Kept instead of returned at once, because earlier repositories may already be changed and
      // still need their comment. The remaining ones are not tried.
      failed = r.error();
      break;
    }
  }
  // Without records no comment is written: the answer is git's error if there was one, otherwise
  // the caller's text for nothing to do.
  if (records.empty()) {
    if (failed) return std::unexpected(*failed);
    return std::unexpected(StoreError::other(std::string(nothing_done)));
  }
  // Written even after a failure. If the first of three repositories is committed and the second
  // fails, the comment names the first, the third is not visited, and the caller gets the second's
  // error below.
  CV_TRY(system_comment(state, project_id, task_id, comment(records), commands::now_millis()));
  commands::nudge_if_tracked(project_id, facts.task);
  if (failed) return std::unexpected(*failed);
  // Read again after the comment, since `facts.task` dates from before git ran.
  Task task = CV_TRY(read_task(state, project_id, task_id));
  return std::pair{std::move(task), std::move(records)};
}

}  // namespace

std::string commit_comment(const std::vector<RepoCommitRecord>& records, const std::string& message) {
  std::vector<std::string> parts;
  // One entry reads, for example, "api (3 files, 1a2b3c4)".
  for (const auto& r : records) parts.push_back(r.repo + " (" + count_of(r.files.size(), r.more) + ", " + r.short_sha + ")");
  return "Committed uncommitted changes in " + joined(parts, ", ") + ": \"" + message + "\"";
}

std::string discard_comment(const std::vector<RepoDiscardRecord>& records) {
  std::vector<std::string> parts;
  std::vector<std::string> paths;
  for (const auto& r : records) {
    parts.push_back(r.repo + " (" + count_of(r.files.size(), r.more) + ")");
    for (const auto& p : r.files) {
      // The limit of ten spans all repositories in record order: with 7 files in the first and 8
      // in the second, 7 and 3 are named, while the counts in brackets still say 7 and 8.
      if (paths.size() < 10) paths.push_back(p);
    }
  }
  if (paths.empty()) return "Discarded uncommitted changes in " + joined(parts, ", ") + ".";
  return "Discarded uncommitted changes in " + joined(parts, ", ") + ": " + joined(paths, ", ");
}

std::string submodule_comment(const std::vector<RepoSubmoduleUpdate>& records) {
  std::vector<std::string> parts;
  // The folder stands in brackets because one repository can add several records, one for each
  // checkout, which its name would not tell apart.
  for (const auto& r : records) parts.push_back(joined(r.submodules, ", ") + " (" + r.path + ")");
  return "Updated submodules to their recorded commits: " + joined(parts, "; ");
}

CmdResult<CommitChangesResult> commit_task_changes(AppState& state, const std::string& project_id,
                                                   const std::string& task_id, const std::optional<std::string>& message) {
  Facts facts;
  std::string used;
  // The default text needs the project key and task number, which `facts` holds only once `settle`
  // has read them, so the choice waits until the first operation runs. Key "ABC" and number 12
  // give "ABC-12: commit remaining changes".
  auto pick_message = [&] {
    used = message ? calvorine_core::util::trim(*message) : std::string();
    if (used.empty()) used = facts.project.key + "-" + std::to_string(facts.task.number) + ": commit remaining changes";
  };
  auto op = [&](const std::string& repo, const fs::path& wt, std::vector<RepoCommitRecord>& out) -> CmdResult<void> {
    // Chosen once and then kept, so every repository's commit and the comment carry the same
    // message.
    if (used.empty()) pick_message();
    auto made = CV_TRY(git::commit_all(wt.string(), used));
    // Nothing committed means no record; if that holds for every worktree, `settle` answers with
    // kNothingUncommitted.
    if (made) out.push_back({repo_name(repo), made->sha, made->short_sha, made->files, made->more});
    return {};
  };
  auto settled = CV_TRY(settle<RepoCommitRecord>(state, project_id, task_id, texts::kStopBeforeCommit,
                                                 texts::kNothingUncommitted, facts, op,
                                                 [&](const auto& recs) { return commit_comment(recs, used); }));
  return CommitChangesResult{std::move(settled.first), std::move(settled.second)};
}

CmdResult<DiscardChangesResult> discard_task_changes(AppState& state, const std::string& project_id,
                                                     const std::string& task_id) {
  Facts facts;
  auto op = [&](const std::string& repo, const fs::path& wt, std::vector<RepoDiscardRecord>& out) -> CmdResult<void> {
    auto gone = CV_TRY(git::discard_all(wt.string()));
    if (gone) out.push_back({repo_name(repo), gone->files, gone->more});
    return {};
  };
  auto settled = CV_TRY(settle<RepoDiscardRecord>(state, project_id, task_id, texts::kStopBeforeDiscard,
                                                  texts::kNothingUncommitted, facts, op,
                                                  [](const auto& recs) { return discard_comment(recs); }));
  return DiscardChangesResult{std::move(settled.first), std::move(settled.second)};
}

CmdResult<SubmoduleUpdateResult> update_task_submodules(AppState& state, const std::string& project_id,
                                                        const std::string& task_id) {
  Facts facts;
  auto op = [&](const std::string& repo, const fs::path& wt, std::vector<RepoSubmoduleUpdate>& out) -> CmdResult<void> {
    const std::string base = base_of(facts, repo);
    // One worktree can lead to several checkouts. If a later one fails, the records already added
    // stay in `out`, so `settle` still comments on them before it returns the error.
    for (const auto& checkout : git::merge_checkouts(repo, wt.string(), base)) {
      auto updated = CV_TRY(git::update_stale_submodules(checkout));
      if (!updated.empty()) out.push_back({repo_name(repo), checkout, std::move(updated)});
    }
    return {};
  };
  auto settled = CV_TRY(settle<RepoSubmoduleUpdate>(state, project_id, task_id, texts::kStopBeforeSubmodules,
                                                    texts::kNoStaleSubmodule, facts, op,
                                                    [](const auto& recs) { return submodule_comment(recs); }));
  return SubmoduleUpdateResult{std::move(settled.first), std::move(settled.second)};
}

}  // namespace calvorine_lib::git_commands
