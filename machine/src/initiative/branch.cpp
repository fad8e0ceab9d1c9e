/*
 * Keeps one branch in step across several repositories, each with its own worktree under a common
 * folder. It adds the worktrees, rebases them onto their bases, moves member branches that sit on
 * the branch, merges it into the bases and reports on its state. refresh and land both begin with
 * rebase, which tries to put back the repositories already moved when one is blocked. refresh then
 * gives each old tip to reroot_members, and finish_refresh does so from tips taken beforehand. No
 * state is kept here: each function looks again at the worktrees or branches on disk.
 */
#include "initiative/branch.h"

#include <system_error>

#include "git/cleanup.h"
#include "git/freshness.h"
#include "git/merge.h"
#include "git/names.h"
#include "git/rebase.h"
#include "git/runner.h"
#include "git/status.h"
#include "git/worktree.h"
#include "json/record.h"
#include "project/workspace.h"

namespace calvorine_core::json {
namespace ini = calvorine_machine::initiative;
// These specialisations sit in the namespace of the primary template, as the language requires,
// and must be declared before any use that would instantiate it. The quoted names are the keys
// readers of the JSON see, so renaming a C++ member leaves them as they are.
template <>
constexpr auto record<ini::RepoRefresh> = record_def(
    "RepoRefresh", field("repo", &ini::RepoRefresh::repo), field("base", &ini::RepoRefresh::base),
    field("outcome", &ini::RepoRefresh::outcome), field("block", &ini::RepoRefresh::block).omit_none(),
    field("message", &ini::RepoRefresh::message).omit_none());
template <>
constexpr auto record<ini::MemberReroot> = record_def(
    "MemberReroot", field("taskId", &ini::MemberReroot::task_id), field("number", &ini::MemberReroot::number),
    field("title", &ini::MemberReroot::title), field("repo", &ini::MemberReroot::repo),
    field("outcome", &ini::MemberReroot::outcome), field("message", &ini::MemberReroot::message).omit_none());
template <>
constexpr auto record<ini::Refresh> =
    record_def("Refresh", field("repos", &ini::Refresh::repos), field("members", &ini::Refresh::members));
template <>
constexpr auto record<ini::RepoLanding> =
    record_def("RepoLanding", field("repo", &ini::RepoLanding::repo), field("base", &ini::RepoLanding::base),
               field("sha", &ini::RepoLanding::sha), field("shortSha", &ini::RepoLanding::short_sha));
template <>
constexpr auto record<ini::Landing::Landed> = record_def("Landed", field("repos", &ini::Landing::Landed::repos));
template <>
constexpr auto record<ini::Landing::Blocked> =
    record_def("Blocked", field("message", &ini::Landing::Blocked::message),
               field("refresh", &ini::Landing::Blocked::refresh), field("landed", &ini::Landing::Blocked::landed));
template <>
constexpr auto record<ini::RepoBranchStatus> = record_def(
    "RepoBranchStatus", field("repo", &ini::RepoBranchStatus::repo), field("base", &ini::RepoBranchStatus::base),
    field("ahead", &ini::RepoBranchStatus::ahead), field("behind", &ini::RepoBranchStatus::behind),
    field("dirty", &ini::RepoBranchStatus::dirty), field("conflicts", &ini::RepoBranchStatus::conflicts));
template <>
constexpr auto record<ini::BranchStatus> = record_def(
    "BranchStatus", field("aiRebasing", &ini::BranchStatus::ai_rebasing), field("branch", &ini::BranchStatus::branch),
    field("exists", &ini::BranchStatus::exists), field("repos", &ini::BranchStatus::repos));
}  // namespace calvorine_core::json

namespace calvorine_machine::initiative {

using calvorine_core::store::StoreError;

CALVORINE_JSON_RECORD_IMPL(RepoRefresh)
CALVORINE_JSON_RECORD_IMPL(MemberReroot)
CALVORINE_JSON_RECORD_IMPL(Refresh)
CALVORINE_JSON_RECORD_IMPL(RepoLanding)
CALVORINE_JSON_RECORD_IMPL(Landing::Landed)
CALVORINE_JSON_RECORD_IMPL(Landing::Blocked)
CALVORINE_JSON_RECORD_IMPL(RepoBranchStatus)
CALVORINE_JSON_RECORD_IMPL(BranchStatus)

namespace {
constexpr std::string_view kOutcomeTags[] = {"landed", "blocked"};
constexpr calvorine_core::json::TaggedDef kOutcomeDef{"outcome", "Landing", kOutcomeTags};

// A linked worktree has a .git file and a main checkout a .git folder, so only the presence of the
// entry is tested, not its kind.
bool has_git_entry(const fs::path& dir) {
  std::error_code ec;
  (void)fs::symlink_status(dir / ".git", ec);
  return !ec;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

git::Progress tagged(const ProgressSink& progress, const std::string& repo_label) {
  // Both values are captured by copy, because the returned function may be called after the
  // arguments are gone. An empty sink is accepted and makes each call do nothing.
  return [progress, repo_label](std::string_view stage) {
    if (progress) progress(repo_label, stage);
  };
}

// Deepest chain of members rooted on members that follows a rebase.
constexpr int kMaxDepth = 9;
}  // namespace

CALVORINE_JSON_TAGGED_IMPL(Landing, kOutcomeDef)

std::string label(const std::string& repo) { return git::worktree_name(repo); }

// Pairs each repository with its folder, in the order of repos. One without a worktree is left out
// silently, so callers that loop over the result work only on what exists on disk.
std::vector<std::pair<std::string, fs::path>> worktrees(const std::vector<std::string>& repos, const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& repo : repos) {
    fs::path wt = dir / label(repo);
    if (has_git_entry(wt)) out.emplace_back(repo, std::move(wt));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> branch_tips(const Workspace& ws) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [repo, wt] : worktrees(ws.repos, ws.dir)) {
    // The full ref keeps a tag of the same name from being taken for the branch. A repository
    // where the branch does not resolve gets no entry, which finish_refresh then treats as not
    // moved.
    if (auto tip = git::rev_parse(repo, "refs/heads/" + ws.branch)) out.emplace_back(repo, *tip);
  }
  return out;
}

Result<void> add_missing_worktrees(const Workspace& ws, const BaseResolver& base, const ProgressSink& progress) {
  // The name is checked before anything is created or handed to git.
  CV_TRY_VOID(git::plain_word(ws.branch, "branch name"));
  std::error_code ec;
  fs::create_directories(ws.dir, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  for (const auto& repo : ws.repos) {
    const std::string name = label(repo);
    // Existing worktrees are passed over, so the call can be repeated. After a failure part-way,
    // the next call goes on with those still missing.
    if (has_git_entry(ws.dir / name)) continue;
    // Resolved only for a repository that needs a worktree, so a base that cannot be resolved does
    // no harm to one already set up.
    const std::string b = CV_TRY(base(repo));
    if (progress) progress(name, "worktree");
    CV_TRY(git::add_worktree(repo, ws.dir, ws.branch, b));
  }
  return {};
}

// Takes the repositories in turn and stops at the first that is blocked. With A, B and C, where A
// moves and B is blocked, the result has A as "undone", B as "blocked", no entry for C, and an
// empty moved list.
Result<Rebased> rebase(const Workspace& ws, const BaseResolver& base, const ProgressSink& progress) {
  CV_TRY_VOID(git::plain_word(ws.branch, "branch name"));
  // What is needed to put a repository back, and, if all goes well, to tell the caller which tips
  // moved.
  struct Kept {
    std::string repo;
    fs::path worktree;
    std::string before;
    std::string after;
  };
  Rebased out;
  std::vector<Kept> kept;
  bool was_blocked = false;
  for (const auto& [repo, wt] : worktrees(ws.repos, ws.dir)) {
    const std::string name = label(repo);
    const std::string b = CV_TRY(base(repo));
    const auto outcome = CV_TRY(git::rebase_onto_base(repo, wt.string(), b, tagged(progress, name)));
    if (std::holds_alternative<git::UpToDate>(outcome)) {
      out.repos.push_back({name, b, "up_to_date", std::nullopt, std::nullopt});
    } else if (const auto* moved = std::get_if<git::BaseRebased>(&outcome)) {
      // Kept aside rather than written to out.moved, since a later repository may still be blocked
      // and this move taken back.
      kept.push_back({repo, wt, moved->from, moved->to});
      out.repos.push_back({name, b, "rebased", std::nullopt, std::nullopt});
    } else {
      const auto& block = std::get<git::Blocked>(outcome).block;
      out.repos.push_back({name, b, "blocked", block, name + ": " + block.message()});
      was_blocked = true;
      // Repositories after the blocked one are not touched, so they need no undoing and get no
      // entry.
      break;
    }
  }
  if (!was_blocked) {
    // moved is filled only here, so after a block refresh finds nothing to re-root and the members
    // stay where they are.
    for (auto& k : kept) out.moved.push_back({k.repo, k.before, k.after});
    return out;
  }
  // One repository could not take its base: the others go back, so every repository stays on one base.
  for (const auto& k : kept) {
    const std::string name = label(k.repo);
    RepoRefresh* entry = nullptr;
    // Entries carry the label and not the repository path, so the match goes by label.
    for (auto& r : out.repos) {
      if (r.repo == name) {
        entry = &r;
        break;
      }
    }
    if (entry == nullptr) continue;
    // reset --keep moves the branch back but keeps uncommitted changes in the worktree; git
    // refuses it when such a change is in a file the reset would have to alter.
    if (auto reset = git::git_indexed(k.worktree.string(), {"reset", "--keep", k.before}); reset) {
      entry->outcome = "undone";
      entry->message = name + ": put back where it was, so every repo stays on one base";
    } else {
      // The outcome stays "rebased", which is still true of this repository, and the message names
      // the commit it should have gone back to.
      entry->message =
          name + ": rebased, and could not be put back where it was (" + k.before + "): " + reset.error().display();
    }
  }
  return out;
}

// Moves the members whose base is branch, then calls itself for the members based on those.
// old_tip is where branch stood before it moved, which marks where a member's own commits begin.
// Results go to out parent first, each followed by its dependents.
void reroot_members(const std::string& repo, const std::vector<Member>& members, const std::string& branch,
                    const std::string& old_tip, int depth, const ProgressSink& progress,
                    std::vector<MemberReroot>& out) {
  // Depth 0 holds the members directly on the branch, so levels 0 to 9 are moved. The bound also
  // ends the recursion should base branches ever form a loop.
  if (depth > kMaxDepth) return;
  const std::string name = label(repo);
  for (const auto& m : members) {
    if (m.ended || m.base_branch != branch) continue;
    auto dir = project::workspace_dir(m.id);
    if (!dir) continue;
    const fs::path wt = *dir / name;
    // A member need not have a worktree for this repository; without one there is nothing to move
    // and no record is written.
    if (!has_git_entry(wt)) continue;
    const auto own = git::current_branch(wt.string());
    // Must be read before the move: head is the old tip that the next level needs, and after the
    // re-root HEAD points at the new commits.
    const auto head = git::rev_parse(wt.string(), "HEAD");
    if (!own || !head) continue;
    // Starts as "moved"; the branches below turn it into "left" with a reason when the member
    // could not follow.
    MemberReroot record{m.id, m.number, m.title, name, "moved", std::nullopt};
    auto moved = git::reroot_branch(repo, wt.string(), old_tip, branch, tagged(progress, name));
    if (!moved) {
      record.outcome = "left";
      record.message = moved.error().display();
      out.push_back(std::move(record));
      // A member left behind keeps its tip, so those based on it still fit and are not visited;
      // the same holds for the two cases below.
      continue;
    }
    // Nothing moved, so there is nothing to report and nothing for its dependents to follow.
    if (std::holds_alternative<git::Unchanged>(*moved)) continue;
    if (const auto* failed = std::get_if<git::RerootFailed>(&*moved)) {
      record.outcome = "left";
      record.message = failed->message;
      out.push_back(std::move(record));
      continue;
    }
    if (const auto* refused = std::get_if<git::RerootRefused>(&*moved)) {
      record.outcome = "left";
      record.message = refused->message;
      out.push_back(std::move(record));
      continue;
    }
    out.push_back(std::move(record));
    // The moved member now plays the part of the base. If N is based on M's branch, N is re-rooted
    // onto that branch, with M's earlier head as the old tip.
    reroot_members(repo, members, *own, *head, depth + 1, progress, out);
  }
}

Result<Refresh> refresh(const std::vector<Member>& members, const Workspace& ws, const BaseResolver& base,
                        const ProgressSink& progress) {
  Rebased rebased = CV_TRY(rebase(ws, base, progress));
  Refresh out;
  out.repos = std::move(rebased.repos);
  // Runs after all repositories took their base, so no member follows a move that is later undone.
  for (const auto& m : rebased.moved) reroot_members(m.repo, members, ws.branch, m.before, 0, progress, out.members);
  return out;
}

// The second half of a refresh whose rebase happened outside this function: it compares the tips
// taken before with the present ones and lets the members follow where they differ.
Result<Refresh> finish_refresh(const std::vector<Member>& members, const Workspace& ws,
                               const std::vector<std::pair<std::string, std::string>>& tips_before,
                               const BaseResolver& base, const ProgressSink& progress) {
  Refresh out;
  for (const auto& [repo, wt] : worktrees(ws.repos, ws.dir)) {
    const std::string name = label(repo);
    const std::string b = CV_TRY(base(repo));
    std::optional<std::string> before;
    // The tips are matched by path, not by position, because branch_tips leaves out repositories
    // without a tip.
    for (const auto& [path, tip] : tips_before) {
      // Component by component, so "a/b/" and "a/b" are one repository.
      if (fs::path(path).lexically_normal() == fs::path(repo).lexically_normal()) {
        before = tip;
        break;
      }
    }
    const auto now = git::rev_parse(repo, "refs/heads/" + ws.branch);
    // Without an earlier or a present tip no move can be shown, so the repository is reported as
    // up to date and its members are not touched.
    if (before && now && *before != *now) {
      reroot_members(repo, members, ws.branch, *before, 0, progress, out.members);
      out.repos.push_back({name, b, "rebased", std::nullopt, std::nullopt});
    } else {
      out.repos.push_back({name, b, "up_to_date", std::nullopt, std::nullopt});
    }
  }
  return out;
}

Result<void> remove_workspace(const Workspace& ws, const std::function<void(const std::string&)>& warn) {
  // All worktrees are checked before any is removed, so one with uncommitted changes stops the
  // call while everything is still in place.
  for (const auto& [repo, wt] : worktrees(ws.repos, ws.dir)) {
    const auto dirty = git::uncommitted_files(wt.string());
    if (dirty.empty()) continue;
    return std::unexpected(StoreError::other("the initiative's worktree at " + wt.string() +
                                             " has uncommitted changes (" + joined(dirty) +
                                             ") \u2014 commit or discard them first"));
  }
  // Called after the check and before the cleanup, while the folder still exists; it is not called
  // when the removal is refused.
  if (ws.before_removal) ws.before_removal(ws.dir);
  // Problems during the cleanup go to warn and do not fail the call.
  for (const auto& w : git::cleanup_workspace(ws.repos, ws.dir, ws.branch, false)) {
    if (warn) warn(w);
  }
  return {};
}

Result<Landing> land(const Workspace& ws, const BaseResolver& base, const ProgressSink& progress,
                     const std::function<void(const std::string&)>& warn) {
  // Comes first so that conflicts with a base show up in the rebase, before anything has been
  // merged.
  Rebased rebased = CV_TRY(rebase(ws, base, progress));
  for (const auto& r : rebased.repos) {
    // Only a blocked entry carries a block. The landed list returned here is empty, as no merge
    // has begun.
    if (!r.block) continue;
    return Landing{Landing::Blocked{"the initiative branch could not take " + r.base + " \u2014 " + r.message.value_or(""),
                                    rebased.repos, {}}};
  }
  std::vector<RepoLanding> landed;
  for (const auto& [repo, wt] : worktrees(ws.repos, ws.dir)) {
    const std::string name = label(repo);
    const std::string b = CV_TRY(base(repo));
    if (progress) progress(name, "merging");
    // Always a merge commit: the base's history shows where the initiative came in.
    const auto merged = git::merge_into_base(repo, ws.branch, b, git::MergeStrategy::MergeCommit);
    for (const auto& w : merged.warnings) {
      if (warn) warn(w);
    }
    if (const auto* block = merged.blocked()) {
      // Merges made in earlier repositories are not taken back. landed lists them, so the caller
      // can tell which bases already have the work.
      return Landing{Landing::Blocked{name + ": " + block->message(), rebased.repos, std::move(landed)}};
    }
    const auto* done = merged.merged();
    landed.push_back({name, b, done->sha, done->short_sha});
  }
  // Runs only after each worktree's repository has merged, because it takes away the folders and a
  // blocked landing needs them for another try.
  CV_TRY_VOID(remove_workspace(ws, warn));
  return Landing{Landing::Landed{std::move(landed)}};
}

// Without a branch name the reply only tells whether any worktree exists; the counts need a branch
// to compare.
Result<BranchStatus> status(const std::vector<std::string>& repos, const fs::path& dir,
                            const std::optional<std::string>& branch, const BaseResolver& base) {
  if (branch) CV_TRY_VOID(git::plain_word(*branch, "branch name"));
  BranchStatus out;
  const auto trees = worktrees(repos, dir);
  out.branch = branch;
  out.exists = !trees.empty();
  if (!branch) return out;
  for (const auto& [repo, wt] : trees) {
    RepoBranchStatus s;
    s.repo = label(repo);
    s.base = CV_TRY(base(repo));
    // If the comparison fails, ahead and behind keep their initial values.
    if (auto counts = git::ahead_behind(repo, *branch, s.base)) std::tie(s.ahead, s.behind) = *counts;
    // With nothing behind, the base has no commits to bring in, so an empty list is given without
    // running the preview.
    s.conflicts = s.behind > 0 ? git::merge_conflicts_preview(repo, *branch, s.base)
                               : std::optional<std::vector<std::string>>(std::vector<std::string>{});
    s.dirty = git::uncommitted_files(wt.string()).size();
    out.repos.push_back(std::move(s));
  }
  return out;
}

// Walks the repositories and not the worktrees, so a branch whose worktree is gone still shows its
// changes.
Result<std::vector<git::RepoDiff>> diff(const std::vector<std::string>& repos, const std::string& branch,
                                        const BaseResolver& base) {
  CV_TRY_VOID(git::plain_word(branch, "branch name"));
  std::vector<git::RepoDiff> out;
  for (const auto& repo : repos) {
    // A repository that never got the branch is left out before its base is resolved, so a failure
    // there cannot spoil the reply.
    if (!git::local_branches(repo).contains(branch)) continue;
    const std::string b = CV_TRY(base(repo));
    out.push_back(CV_TRY(git::diff_branch(repo, label(repo), branch, b)));
  }
  return out;
}

// Gives at most one reason for each repository, the first that applies; an empty list means each
// worktree's branch has all of its base.
Result<std::vector<std::string>> not_on_base(const Workspace& ws, const BaseResolver& base) {
  CV_TRY_VOID(git::plain_word(ws.branch, "branch name"));
  std::vector<std::string> out;
  for (const auto& [repo, wt] : worktrees(ws.repos, ws.dir)) {
    const std::string name = label(repo);
    const std::string b = CV_TRY(base(repo));
    // Tested before the uncommitted files, because a rebase that stopped part-way usually leaves
    // such files too and would then be reported under the wrong reason.
    if (git::rebase_in_progress(wt.string())) {
      out.push_back(name + ": a rebase onto " + b + " was left stopped part-way");
      continue;
    }
    if (const auto dirty = git::uncommitted_files(wt.string()); !dirty.empty()) {
      out.push_back(name + ": uncommitted changes (" + joined(dirty) + ")");
      continue;
    }
    const auto counts = git::ahead_behind(repo, ws.branch, b);
    // A failed comparison counts as a reason, so an unknown state is not taken for being on the
    // base.
    if (!counts) {
      out.push_back(name + ": could not compare " + ws.branch + " with " + b);
      continue;
    }
    // second is the number of commits behind, as status unpacks it. One gives "still 1 commit
    // behind main" and three "still 3 commits behind main"; being ahead is no reason.
    if (counts->second > 0) {
      out.push_back(name + ": still " + std::to_string(counts->second) + " commit" + (counts->second == 1 ? "" : "s") +
                    " behind " + b);
    }
  }
  return out;
}

}  // namespace calvorine_machine::initiative
