/*
 * Describes a recorded merge and takes it back. A true merge commit carries both sides as its
 * parents, while a fast-forward has only the recorded onto to tell where the base stood, and most
 * functions here branch on that difference or fall back between the two. undo_merge_check gives
 * the reason against an undo; undo_merge finds both commits through undo_target, moves the base,
 * then makes sure the task branch exists. The commit list and the diff share merge_diff_point, so
 * both measure from the same commit.
 */
#include "git/undo.h"

#include "git/small_reads.h"
#include "git/status.h"
#include "git/worktree.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace {

std::string short_form(const std::string& id) { return id.substr(0, std::min<std::size_t>(7, id.size())); }

MergedAt merged_at(const std::string& dir, const RecordedMerge& merge) {
  // If git cannot shorten the id, the full one is shown in its place.
  auto shorter = git_indexed(dir, {"rev-parse", "--short", merge.sha});
  return MergedAt{merge.sha, shorter ? *shorter : merge.sha, merge.fast_forward};
}

std::string holder_dirty(const std::string& base) {
  return "the checkout holding " + base + " has uncommitted changes — commit or stash them first";
}

}  // namespace

Result<std::string> merge_diff_point(const std::string& dir, const std::string& merge, const std::optional<std::string>& onto) {
  // Worked out even when onto is used in the end, so a merge for which commit_diff_point fails is
  // an error in both cases.
  std::string own = CV_TRY(commit_diff_point(dir, merge));
  if (onto && verifies(dir, *onto + "^{commit}")) return *onto;
  return own;
}

Result<RepoCommits> list_merge_commit(const std::string& dir, const std::string& repo, const std::string& branch,
                                      const std::string& base, const RecordedMerge& merge) {
  const std::string point = CV_TRY(merge_diff_point(dir, merge.sha, merge.onto));
  // The range holds what the merge reaches and the starting point does not; --no-merges leaves out
  // the merge commit itself. A failed log gives an empty list, not an error.
  auto log = git_indexed(dir, {"log", "--no-merges", kCommitFormat, point + ".." + merge.sha});
  return RepoCommits{repo, branch, base, log ? parse_commits(*log) : std::vector<Commit>{}, false, merged_at(dir, merge)};
}

Result<RepoDiff> diff_merge_commit(const std::string& dir, const std::string& repo, const std::string& branch,
                                   const std::string& base, const RecordedMerge& merge) {
  const std::string point = CV_TRY(merge_diff_point(dir, merge.sha, merge.onto));
  auto files = CV_TRY(diff_files_indexed(dir, {point, merge.sha}));
  // Taken before the list is moved into the answer.
  const bool changed = !files.empty();
  return RepoDiff{repo, branch, base, changed, std::move(files), merged_at(dir, merge)};
}

Result<std::optional<std::string>> undo_merge_check(const std::string& dir, const std::string& base, const RecordedMerge& merge) {
  using Reason = std::optional<std::string>;
  if (!verifies(dir, merge.sha + "^{commit}")) return Reason("the merge commit (" + short_form(merge.sha) + ") no longer exists in this repo");
  if (merge.fast_forward) {
    if (!merge.onto) return Reason("the merge fast-forwarded " + base + ", so the tip it replaced was never recorded");
    // Git answers --is-ancestor through its exit status, so a failed run means that onto is not
    // behind the merge, or could not be compared with it.
    if (option_like(*merge.onto) || !git_indexed(dir, {"merge-base", "--is-ancestor", *merge.onto, merge.sha})) {
      return Reason("the tip " + base + " fast-forwarded from (" + short_form(*merge.onto) + ") is no longer behind " +
                    short_form(merge.sha));
    }
  } else if (!verifies(dir, merge.sha + "^2")) {
    // "^2" is the second parent. An ordinary commit has just one, which leaves no task tip to
    // return to.
    return Reason(short_form(merge.sha) + " is not a merge commit");
  }
  // The empty error only stands for a base that git could read as an option; the next line gives
  // it the same message as a missing branch. Both are errors of the call, not reasons against the
  // undo.
  auto head = option_like(base) ? Result<std::string>(std::unexpected(StoreError::other(""))) : git_indexed(dir, {"rev-parse", base});
  if (!head) return std::unexpected(StoreError::other("branch `" + base + "` does not exist in this repo"));
  // The base has to point at the merge itself: with one commit C on top, rev-parse prints C and
  // the undo is refused. It prints full ids, so the recorded sha must be a full id too.
  if (*head != merge.sha) return Reason("work has landed on " + base + " since this merge — undoing it now would take that work too");
  if (auto holder = worktree_for_branch(dir, base); holder && has_uncommitted(*holder)) return Reason(holder_dirty(base));
  return Reason();
}

Result<UndoneMerge> undo_target(const std::string& dir, const RecordedMerge& merge) {
  CV_TRY_VOID(plain_word(merge.sha));
  UndoneMerge out;
  // After a fast-forward the recorded commit is itself the task's tip, and onto is the old base.
  // For a merge commit M with parents B and T, the base goes back to B and the task tip is T.
  if (merge.fast_forward && merge.onto) {
    CV_TRY_VOID(plain_word(*merge.onto));
    out.base_head = CV_TRY(git_indexed(dir, {"rev-parse", *merge.onto}));
    out.task_tip = CV_TRY(git_indexed(dir, {"rev-parse", merge.sha}));
  } else {
    out.base_head = CV_TRY(git_indexed(dir, {"rev-parse", merge.sha + "^1"}));
    out.task_tip = CV_TRY(git_indexed(dir, {"rev-parse", merge.sha + "^2"}));
  }
  return out;
}

Result<UndoneMerge> undo_merge(const std::string& dir, const std::string& branch, const std::string& base,
                               const RecordedMerge& merge) {
  if (!valid_ref_name(branch)) return std::unexpected(StoreError::other("`" + branch + "` is not a branch name git accepts"));
  CV_TRY_VOID(plain_word(base, "branch name"));
  // Both commits are resolved before anything moves, so a failure up to here leaves the repository
  // as it was.
  const UndoneMerge out = CV_TRY(undo_target(dir, merge));
  if (auto holder = worktree_for_branch(dir, base)) {
    // The check ran earlier; work written since then would be lost to the hard reset.
    if (has_uncommitted(*holder)) return std::unexpected(StoreError::other(holder_dirty(base)));
    // Git refuses "branch -f" on a branch that a worktree has checked out, so the reset runs
    // inside that worktree and brings its files along.
    CV_TRY_VOID(git_indexed(*holder, {"reset", "--hard", out.base_head}));
  } else {
    CV_TRY_VOID(git_indexed(dir, {"branch", "-f", base, out.base_head}));
  }
  // The base has already moved by now, so an error from this step means that only the task branch
  // is lacking.
  CV_TRY_VOID(keep_task_branch(dir, branch, out.task_tip));
  return out;
}

bool base_stands_at(const std::string& dir, const std::string& base, const std::string& head) {
  if (!valid_ref_name(base) || head.empty()) return false;
  // The full ref name keeps a tag or remote branch called the same from answering for the local
  // branch.
  auto found = resolve_names(dir, {"refs/heads/" + base});
  return found && found->size() == 1 && (*found)[0] == head;
}

Result<void> keep_task_branch(const std::string& dir, const std::string& branch, const std::string& tip) {
  if (!valid_ref_name(branch)) return std::unexpected(StoreError::other("`" + branch + "` is not a branch name git accepts"));
  CV_TRY_VOID(plain_word(tip));
  // An existing branch stays wherever it points and tip is ignored, so a repeated call changes
  // nothing.
  if (!git_indexed(dir, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch})) {
    CV_TRY_VOID(git_indexed(dir, {"branch", branch, tip}));
  }
  return {};
}

std::optional<std::uint64_t> merged_into(const std::string& dir, const std::string& a, const std::string& b) {
  auto ra = resolve_rev(dir, a);
  auto rb = resolve_rev(dir, b);
  if (!ra || !rb) return std::nullopt;
  // No value covers both "not contained" and "git could not tell". Two equal revisions count as
  // contained, with a count of 0.
  if (!git_indexed(dir, {"merge-base", "--is-ancestor", *ra, *rb})) return std::nullopt;
  auto out = git_indexed(dir, {"rev-list", "--count", *ra + ".." + *rb});
  if (!out) return std::nullopt;
  std::string_view digits = *out;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so stoull
  // below cannot throw for range.
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::stoull(std::string(digits));
}

}  // namespace calvorine_machine::git
