/*
 * Lands a branch by running git one step at a time and answering with either the merged commit or
 * a block naming the step that stopped. merge_branch rebases in the task's checkout, then passes
 * to into_base_noted, which picks or prepares the checkout for the base, and finish_noted runs the
 * merge itself. The three public landings first settle interrupted merges, then run those helpers
 * with the base lock held. They share a MergeNote, rewritten before the risky steps, from which a
 * later run can settle a landing that a crash cut off.
 */
#include "git/merge.h"

#include <algorithm>
#include <system_error>

#include "git/base_lock.h"
#include "git/merge_journal.h"
#include "git/small_reads.h"
#include "git/status.h"
#include "git/submodules.h"
#include "git/worktree.h"
#include "json/record.h"
#include "util/log.h"
#include "util/pause_point.h"

namespace calvorine_core::json {
using calvorine_machine::git::MergedAt;
// The JSON keys are spelled out here, so renaming a member leaves the written format as it was;
// changing a string does not.
template <>
constexpr auto record<MergedAt> = record_def("MergedAt", field("sha", &MergedAt::sha),
                                             field("shortSha", &MergedAt::short_sha),
                                             field("fastForward", &MergedAt::fast_forward));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(MergedAt)

namespace fs = std::filesystem;

namespace {

// A failing status run counts as clean, as the merge expects.
bool dirty(const std::string& dir) { return has_uncommitted(dir); }

MergeOutcome blocked(MergeBlock block) { return MergeOutcome{std::move(block), {}}; }

// Refused before git sees it; answered as the block the step would have given.
std::optional<StoreError> refuse_words(const std::string& branch, const std::string& base) {
  if (auto r = plain_word(branch, "branch name"); !r) return r.error();
  if (auto r = plain_word(base, "branch name"); !r) return r.error();
  return std::nullopt;
}

}  // namespace

// Finds a checkout for the branch in a fixed order: the folder if it exists, then a worktree
// already holding the branch, then a new worktree in the folder. An empty optional means there is
// no such local branch or its name reads as an option; an error means a filesystem or git step
// failed.
Result<std::optional<fs::path>> merge_worktree(const std::string& repo, const fs::path& folder, const std::string& branch) {
  std::error_code ec;
  if (fs::exists(folder, ec)) return std::optional<fs::path>(folder);
  if (option_like(branch) || !local_branch(repo, branch)) return std::optional<fs::path>();
  // git refuses to check out one branch in two worktrees, so an existing holder is reused before
  // adding another.
  if (auto found = worktree_for_branch(repo, branch)) return std::optional<fs::path>(fs::path(*found));
  // The return value is false for a parent that already exists, so only the error code tells a
  // failure.
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  CV_TRY_VOID(git_indexed(repo, {"worktree", "add", lossy_utf8(folder.string()), branch}));
  CV_TRY_VOID(checkout_submodules(repo, lossy_utf8(folder.string())));
  return std::optional<fs::path>(folder);
}

namespace {

// Whether git can name who makes a commit here; a merge or rebase without it fails in a way that
// reads like a conflict.
bool has_identity(const std::string& dir) {
  // `git var` fails when it cannot build the identity. Both are asked because a commit records an
  // author and a committer, and each can be configured separately.
  return git_indexed(dir, {"var", "GIT_COMMITTER_IDENT"}).has_value() &&
         git_indexed(dir, {"var", "GIT_AUTHOR_IDENT"}).has_value();
}

// MERGE_HEAD exists while a merge is open, and `--verify --quiet` turns its absence into a plain
// failure.
bool merge_in_progress(const std::string& dir) {
  return git_indexed(dir, {"rev-parse", "--verify", "--quiet", "MERGE_HEAD"}).has_value();
}

// Used for the paths in the note: a later process reads them and may have another working
// directory. A path that cannot be resolved is kept as given.
std::string absolute(const std::string& dir) {
  std::error_code ec;
  auto c = fs::canonical(dir, ec);
  return ec ? dir : c.string();
}

// The block a refused lock answers.
MergeBlock lock_block(const BaseLockRefusal& refusal, const std::string& repo, const std::string& base) {
  // A busy lock gets its own code and carries no error text; another refusal is reported as a
  // failed checkout with its error.
  if (refusal.busy) return MergeBlock::listing(MergeBlockCode::BaseBusy, base, {}).at(repo);
  return MergeBlock::listing(MergeBlockCode::CheckoutFailed, base, {}).at(repo).because(refusal.error());
}

// A note that could not be written does not stop the landing; it only adds a warning to the
// outcome.
void keep_problem(MergeOutcome& outcome, const MergeNote& note) {
  if (note.problem()) outcome.warnings.push_back(*note.problem());
}

// Merges in a checkout that must already stand on the base: nothing here switches branches or
// looks for uncommitted work. The caller holds the base lock.
MergeOutcome finish_noted(const std::string& base_checkout, const std::string& branch, const std::string& base,
                          MergeStrategy strategy, MergeNote& note) {
  if (auto refused = refuse_words(branch, base)) {
    return blocked(MergeBlock::listing(MergeBlockCode::MergeConflict, base, {}).because(*refused));
  }
  // Both heads are read before the merge moves the base, since the result is later judged against
  // them. A failed read gives an empty string.
  const std::string tip = or_empty(git_indexed(base_checkout, {"rev-parse", branch}));
  const std::string before = or_empty(git_indexed(base_checkout, {"rev-parse", "HEAD"}));
  const std::string message = "Merge " + branch + " into " + base;
  // A merge left open here is someone else's: a failure of ours must not abort it.
  const bool open_before = merge_in_progress(base_checkout);
  // Written before git starts, because settling compares the checkout's head with `before` and
  // `tip` to tell whether the merge landed. `previous` is left alone here, so the way back
  // recorded by into_base_noted survives this rewrite.
  note.record().base_checkout = absolute(base_checkout);
  note.record().phase = "merging";
  note.record().before = before;
  note.record().tip = tip;
  note.note();
  // After a rebase the base is an ancestor of the branch and a plain merge would fast-forward;
  // `--no-ff` forces the merge commit. `--ff-only` fails instead of making one.
  auto merged = strategy == MergeStrategy::FastForward
                    ? git_indexed(base_checkout, {"merge", "--ff-only", branch})
                    : git_indexed(base_checkout, {"merge", "--no-ff", "-m", message, branch});
  if (!merged) {
    // The conflicts and MERGE_HEAD are read before the abort, which clears both.
    auto files = conflicted_files(base_checkout);
    const std::string merge_head = or_empty(git_indexed(base_checkout, {"rev-parse", "--verify", "--quiet", "MERGE_HEAD"}));
    // Aborts only a merge that was not open before and whose MERGE_HEAD is our tip. If git refused
    // before starting, there is no MERGE_HEAD and nothing to abort.
    if (!open_before && !merge_head.empty() && merge_head == tip) (void)git_indexed(base_checkout, {"merge", "--abort"});
    // Conflicting files already explain the failure, so a missing identity is looked for only when
    // there are none.
    if (files.empty() && !has_identity(base_checkout)) {
      return blocked(MergeBlock::listing(MergeBlockCode::NoIdentity, base, {}).at(base_checkout).because(merged.error()));
    }
    return blocked(MergeBlock::listing(MergeBlockCode::MergeConflict, base, std::move(files)).because(merged.error()));
  }
  Merged done;
  done.sha = or_empty(git_indexed(base_checkout, {"rev-parse", "HEAD"}));
  done.short_sha = or_empty(git_indexed(base_checkout, {"rev-parse", "--short", "HEAD"}));
  done.onto = before;
  // Judged from the heads, not from the strategy. With `before` A and `tip` C, a new head C is a
  // fast-forward and a new merge commit M is not; if the base already stood at C, nothing moved
  // and this is false.
  done.fast_forward = !tip.empty() && done.sha == tip && done.sha != before;
  return MergeOutcome{std::move(done), {}};
}

// Merges in the worktree holding the base if there is one; otherwise switches the repository's
// checkout to the base, merges there and switches back. Needs the base lock held by the caller.
MergeOutcome into_base_noted(const std::string& repo, const std::string& branch, const std::string& base,
                             MergeStrategy strategy, MergeNote& note) {
  if (auto refused = refuse_words(branch, base)) {
    return blocked(MergeBlock::listing(MergeBlockCode::CheckoutFailed, base, {}).at(repo).because(*refused));
  }
  // Recorded before the first status check: a git killed there leaves its lock behind too.
  note.note();
  const auto holder = worktree_for_branch(repo, base);
  // A merge left open there would make git refuse ours with words about conflicts.
  if (const std::string& target = holder ? *holder : repo; merge_in_progress(target)) {
    return blocked(MergeBlock::listing(MergeBlockCode::MergeInProgress, base, {}).at(target));
  }
  if (holder) {
    if (dirty(*holder)) return blocked(dirty_block(*holder, MergeBlockCode::DirtyBase, base).at(*holder));
    return finish_noted(*holder, branch, base, strategy, note);
  }
  if (dirty(repo)) return blocked(dirty_block(repo, MergeBlockCode::DirtyRepo, base).at(repo));
  // Read before the switch, which would lose the name of the branch to return to.
  const std::string previous = or_empty(git_indexed(repo, {"rev-parse", "--abbrev-ref", "HEAD"}));
  // Recorded before the switch, so a crash in between still finds the way back.
  note.record().base_checkout = absolute(repo);
  note.record().phase = "merging";
  // Empty tells settling that there is no branch to switch back to: the checkout was on the base
  // already, or `--abbrev-ref` printed "HEAD" for a detached one.
  note.record().previous = previous == base || previous == "HEAD" ? std::string() : previous;
  // Asked by name because HEAD is not on the base yet; finish_noted reads it again from HEAD after
  // the switch.
  note.record().before = or_empty(git_indexed(repo, {"rev-parse", base}));
  note.record().tip = or_empty(git_indexed(repo, {"rev-parse", branch}));
  note.note();
  auto switched = git_indexed(repo, {"checkout", base});
  if (!switched) {
    return blocked(MergeBlock::listing(MergeBlockCode::CheckoutFailed, base, {}).at(repo).because(switched.error()));
  }
  // Kept rather than returned at once, so the switch back is tried after a blocked merge as well
  // as a landed one.
  MergeOutcome outcome = finish_noted(repo, branch, base, strategy, note);
  if (!previous.empty() && previous != base) {
    // The merge stands either way; the user must hear that their checkout stayed on the base.
    if (auto back = git_indexed(repo, {"checkout", previous}); !back) {
      std::string warning = "the main checkout at " + repo + " stays on " + base + ": switching it back to " + previous +
                            " failed: " + back.error().display();
      calvorine_core::util::warn(warning);
      outcome.warnings.push_back(std::move(warning));
    }
  }
  return outcome;
}

}  // namespace

// For a checkout that already has the base checked out; the merge starts without a status check or
// a switch.
MergeOutcome finish_merge(const std::string& base_checkout, const std::string& branch, const std::string& base,
                          MergeStrategy strategy) {
  (void)settle_interrupted_merges();
  auto lock = lock_base(base_checkout);
  if (!lock) return blocked(lock_block(lock.error(), base_checkout, base));
  // Declared after the lock and so destroyed before it: the note's file is gone by the time the
  // lock is let go.
  MergeNote note(base_checkout, branch, base);
  auto outcome = finish_noted(base_checkout, branch, base, strategy, note);
  keep_problem(outcome, note);
  return outcome;
}

// The landing without a rebase: the branch is merged as it stands, in whichever checkout
// into_base_noted chooses.
MergeOutcome merge_into_base(const std::string& repo, const std::string& branch, const std::string& base,
                             MergeStrategy strategy) {
  (void)settle_interrupted_merges();
  auto lock = lock_base(repo);
  if (!lock) return blocked(lock_block(lock.error(), repo, base));
  MergeNote note(repo, branch, base);
  auto outcome = into_base_noted(repo, branch, base, strategy, note);
  keep_problem(outcome, note);
  return outcome;
}

// Each early return destroys the note, which removes its file, so a landing that was answered is
// not settled again later. Only a crash leaves the record behind.
MergeOutcome merge_branch(const std::string& repo, const std::string& checkout, const std::string& branch,
                          const std::string& base, MergeStrategy strategy, const Progress& progress) {
  auto report = [&](std::string_view step) {
    if (progress) progress(step);
  };
  // A merge a crash cut off is settled first: its leftovers would read as this merge's refusal.
  (void)settle_interrupted_merges();
  if (auto refused = refuse_words(branch, base)) {
    return blocked(MergeBlock::listing(MergeBlockCode::RebaseConflict, base, {}).because(*refused));
  }
  // Recorded before the status check, whose git takes the worktree's index lock.
  MergeNote note(repo, branch, base);
  // The "rebasing" phase with this path lets settling abort a rebase that was cut off in the
  // task's checkout.
  note.record().task_checkout = absolute(checkout);
  note.record().phase = "rebasing";
  note.note();
  if (dirty(checkout)) return blocked(dirty_block(checkout, MergeBlockCode::DirtyWorktree, base));
  calvorine_core::util::pause_point("merge-checked");
  // Held from the rebase on, so the branch is rebased onto the base it is merged into.
  auto lock = lock_base(repo);
  if (!lock) return blocked(lock_block(lock.error(), repo, base));
  calvorine_core::util::pause_point("merge-locked");
  // `git remote` prints nothing when no remote is set up, and then the fetch is skipped. A failed
  // fetch is ignored, as the rebase uses the local base and can go on offline.
  if (auto remotes = git_indexed(repo, {"remote"}); remotes && !remotes->empty()) {
    report("fetching");
    GitOptions network;
    network.network = true;
    (void)git_with(repo, {"fetch", "--quiet"}, network);
  }
  report("rebasing");
  // This rewrites the branch's commits, so its tip is read only afterwards, in into_base_noted.
  auto rebased = git_indexed(checkout, {"rebase", base});
  if (!rebased) {
    // Listed before the abort, which would empty the list.
    auto files = conflicted_files(checkout);
    (void)git_indexed(checkout, {"rebase", "--abort"});
    if (files.empty() && !has_identity(checkout)) {
      return blocked(MergeBlock::listing(MergeBlockCode::NoIdentity, base, {}).at(checkout).because(rebased.error()));
    }
    return blocked(MergeBlock::listing(MergeBlockCode::RebaseConflict, base, std::move(files)).because(rebased.error()));
  }
  (void)update_stale_submodules(checkout);
  report("merging");
  auto outcome = into_base_noted(repo, branch, base, strategy, note);
  keep_problem(outcome, note);
  return outcome;
}

Result<std::optional<Merged>> landing_in_base(const std::string& repo, const std::string& branch,
                                              const std::string& base) {
  CV_TRY_VOID(plain_word(branch, "branch name"));
  CV_TRY_VOID(plain_word(base, "branch name"));
  const auto ref = local_branch(repo, branch);
  if (!ref) return std::optional<Merged>();
  // `^{commit}` makes git resolve the name to a commit or fail; an empty answer ends the search as
  // not found.
  const std::string tip = or_empty(git_indexed(repo, {"rev-parse", "--verify", "--quiet", *ref + "^{commit}"}));
  if (tip.empty()) return std::optional<Merged>();
  // Each line is read as a commit's id followed by its parents' ids. The closing `--` keeps git
  // from taking the base for a path.
  const auto line = CV_TRY(git_indexed(repo, {"rev-list", "--first-parent", "--parents",
                                              "--max-count=" + std::to_string(kLandingLookBack), base, "--"}));
  std::size_t start = 0;
  while (start < line.size()) {
    auto end = line.find('\n', start);
    if (end == std::string::npos) end = line.size();
    std::vector<std::string> ids;
    for (std::size_t at = start; at < end;) {
      auto space = line.find(' ', at);
      if (space == std::string::npos || space > end) space = end;
      if (space > at) ids.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    // Moved on before the checks below, so that `continue` reaches the next line instead of
    // reading this one forever.
    start = end + 1;
    if (ids.empty()) continue;
    // For a line "M A T" with tip T, M is the merge and A the base's head before it. The search
    // starts at the third id, so a tip that is only the first parent does not count as merged by
    // this commit.
    const bool merge_of_tip = ids.size() >= 3 && std::find(ids.begin() + 2, ids.end(), tip) != ids.end();
    if (!merge_of_tip && ids[0] != tip) continue;
    Merged found;
    found.sha = ids[0];
    found.short_sha = or_empty(git_indexed(repo, {"rev-parse", "--short", ids[0]}));
    found.fast_forward = !merge_of_tip;
    if (merge_of_tip) found.onto = ids[1];
    return std::optional<Merged>(std::move(found));
  }
  return std::optional<Merged>();
}

// Picks the base's checkout by the same rule as into_base_noted, so the two must change together.
std::vector<std::string> merge_checkouts(const std::string& repo, const std::string& checkout, const std::string& base) {
  return {checkout, worktree_for_branch(repo, base).value_or(repo)};
}

// Moves the branch checked out there along with its files; git refuses if the histories have
// diverged.
Result<void> fast_forward(const std::string& checkout, const std::string& revision) {
  CV_TRY_VOID(plain_word(revision));
  CV_TRY_VOID(git_indexed(checkout, {"merge", "--ff-only", "--quiet", revision}));
  return {};
}

Result<void> fast_forward_ref(const std::string& repo, const std::string& branch, const std::string& source) {
  CV_TRY_VOID(plain_word(source));
  // The name becomes part of a refspec, where a character such as ':' would change its meaning;
  // git's ref name rules exclude it.
  if (!valid_ref_name(branch)) return std::unexpected(StoreError::other("`" + branch + "` is not a branch name git accepts"));
  GitOptions unhooked;
  unhooked.hooks = false;
  // Fetching from "." updates the local ref without a checkout. With no leading '+', git refuses
  // an update that is not a fast-forward. For source `abc` and branch `topic` the refspec is
  // `abc:refs/heads/topic`.
  CV_TRY_VOID(git_with(repo, {"fetch", "--quiet", ".", source + ":refs/heads/" + branch}, unhooked));
  return {};
}

}  // namespace calvorine_machine::git
