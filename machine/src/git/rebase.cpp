/*
 * Runs git rebase to move a branch onto a base and turns git's result into an outcome the caller
 * can tell apart. The functions that start a rebase first refuse a checkout with uncommitted
 * changes, then test ancestry to see whether anything is left to do. rebase_branch does the plain
 * case; the variant without a worktree finds or makes a checkout for the branch and hands over to
 * it. Nothing is remembered between calls: the state is in the repository and its checkouts.
 */
#include "git/rebase.h"

#include <system_error>

#include "git/cleanup.h"
#include "git/small_reads.h"
#include "git/status.h"
#include "git/submodules.h"
#include "git/worktree.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace fs = std::filesystem;

namespace {

void report(const Progress& progress, std::string_view step) {
  if (progress) progress(step);
}

// A failed fetch is ignored, so the rebase goes on against the refs already present.
void fetch_if_remote(const std::string& repo, const Progress& progress) {
  auto remotes = git_indexed(repo, {"remote"});
  if (!remotes || remotes->empty()) return;
  report(progress, "fetching");
  GitOptions network;
  network.network = true;
  (void)git_with(repo, {"fetch", "--quiet"}, network);
}

// The answer is git's exit status, so an error such as an unknown revision also reads as "not
// contained". A commit counts as containing itself.
bool contains(const std::string& checkout, const std::string& ancestor, const std::string& of) {
  return git_indexed(checkout, {"merge-base", "--is-ancestor", ancestor, of}).has_value();
}

MergeBlock conflict_block(const std::string& checkout, const std::string& base, const StoreError& error) {
  // Must be read before the abort, which clears the unmerged entries from the index.
  auto files = conflicted_files(checkout);
  (void)git_indexed(checkout, {"rebase", "--abort"});
  return MergeBlock::listing(MergeBlockCode::RebaseConflict, base, std::move(files)).because(error);
}

}  // namespace

RebaseOutcome rebase_branch(const std::string& repo, const std::string& checkout, const std::string& base,
                            const Progress& progress) {
  if (has_uncommitted(checkout)) return Blocked{dirty_block(checkout, MergeBlockCode::DirtyWorktree, base)};
  // RebaseOutcome has no arm for a plain error, so a refused name comes back as a conflict with no
  // files and the refusal as its cause.
  if (auto refused = plain_word(base, "branch name"); !refused) {
    return Conflicted{MergeBlock::listing(MergeBlockCode::RebaseConflict, base, {}).because(refused.error())};
  }
  fetch_if_remote(repo, progress);
  if (contains(checkout, base, "HEAD")) return UpToDate{};
  report(progress, "rebasing");
  auto rebased = git_indexed(checkout, {"rebase", base});
  if (!rebased) return Conflicted{conflict_block(checkout, base, rebased.error())};
  (void)update_stale_submodules(checkout);
  return Rebased{};
}

Result<std::optional<RebaseOutcome>> rebase_branch_without_worktree(const std::string& repo, const std::string& branch,
                                                                    const std::string& base, const fs::path& scratch,
                                                                    const Progress& progress) {
  using Answer = std::optional<RebaseOutcome>;
  // An empty optional within a successful Result, which keeps "no such branch" apart from a git
  // failure.
  if (option_like(branch) || !local_branch(repo, branch)) return Answer();
  ensure_base_ref(repo, base);
  // Git refuses to check out a branch a second time, so one that already has a worktree is rebased
  // there.
  if (auto holder = worktree_for_branch(repo, branch)) {
    RebaseOutcome out = rebase_branch(repo, *holder, base, progress);
    // The caller named no checkout, so the block is changed to point at the one holding the
    // uncommitted changes.
    if (auto* blocked = std::get_if<Blocked>(&out); blocked && blocked->block.code == MergeBlockCode::DirtyWorktree) {
      blocked->block.code = MergeBlockCode::DirtyRepo;
      blocked->block = std::move(blocked->block).at(*holder);
    }
    return Answer(std::move(out));
  }
  (void)remove_scratch_worktree(repo, scratch);
  std::error_code ec;
  fs::create_directories(scratch.parent_path(), ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  const std::string folder = lossy_utf8(scratch.string());
  // Checks out the branch itself, not a detached commit, so the rebase moves the branch and its
  // result outlives the scratch checkout.
  CV_TRY_VOID(git_indexed(repo, {"worktree", "add", "--quiet", folder, branch}));
  RebaseOutcome out = rebase_branch(repo, folder, base, progress);
  (void)remove_scratch_worktree(repo, scratch);
  return Answer(std::move(out));
}

Result<BaseRebaseOutcome> rebase_onto_base(const std::string& repo, const std::string& checkout, const std::string& base,
                                           const Progress& progress) {
  if (has_uncommitted(checkout)) return Blocked{dirty_block(checkout, MergeBlockCode::DirtyWorktree, base)};
  CV_TRY_VOID(plain_word(base, "branch name"));
  fetch_if_remote(repo, progress);
  if (contains(checkout, base, "HEAD")) return UpToDate{};
  const std::string from = CV_TRY(git_indexed(checkout, {"rev-parse", "HEAD"}));
  report(progress, "rebasing");
  // A merge that brought in work the base already has cannot be replayed onto it: line it up instead.
  bool plain = false;
  // If this listing fails, plain stays false and the merges are kept.
  if (auto merges = git_indexed(checkout, {"rev-list", "--merges", "--parents", base + "..HEAD"})) {
    std::size_t start = 0;
    const std::string& text = *merges;
    while (!plain && start <= text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::vector<std::string> words;
      for (std::size_t i = start; i < end;) {
        const auto w = text.find_first_not_of(" \t\r", i);
        if (w == std::string::npos || w >= end) break;
        const auto e = std::min(text.find_first_of(" \t\r", w), end);
        words.push_back(text.substr(w, e - w));
        i = e;
      }
      // A line reads commit, first parent, then merged-in parents, hence the start at index 2: for
      // "m p q", only q is tested, and plain is set when the base contains q.
      for (std::size_t k = 2; !plain && k < words.size(); ++k) plain = contains(checkout, words[k], base);
      start = end + 1;
    }
  }
  // A plain rebase drops merge commits and replays the remaining commits in a line;
  // --rebase-merges recreates the merges.
  auto rebased = plain ? git_indexed(checkout, {"rebase", base}) : git_indexed(checkout, {"rebase", "--rebase-merges", base});
  if (!rebased) return Blocked{conflict_block(checkout, base, rebased.error())};
  (void)update_stale_submodules(checkout);
  const std::string to = CV_TRY(git_indexed(checkout, {"rev-parse", "HEAD"}));
  return BaseRebased{from, to};
}

Result<RerootOutcome> reroot_branch(const std::string& repo, const std::string& checkout, const std::string& old_base,
                                    const std::string& new_base, const Progress& progress) {
  if (has_uncommitted(checkout)) return RerootRefused{"the worktree has uncommitted changes — commit or discard them first"};
  report(progress, "fetching");
  ensure_base_ref(repo, new_base);
  const auto n = resolve_rev(checkout, new_base);
  if (!n) return std::unexpected(missing_base(new_base));
  const auto o = resolve_rev(checkout, old_base);
  if (!o) return std::unexpected(missing_base(old_base));
  const std::string n_id = CV_TRY(git_indexed(checkout, {"rev-parse", *n}));
  const std::string o_id = CV_TRY(git_indexed(checkout, {"rev-parse", *o}));
  // Compared as commit ids, so two names for one commit count as no move.
  if (n_id == o_id) return Unchanged{};
  // Holding the new base is not enough to stop: the branch may still carry old-base commits that
  // the new base lacks. With history A, B, C, new base A, old base B and HEAD at C, both checks
  // below fail, and the rebase replays only C onto A, leaving B out.
  if (contains(checkout, *n, "HEAD")) {
    if (!contains(checkout, *o, "HEAD")) return Unchanged{};
    if (contains(checkout, *o, *n)) return Unchanged{};
  }
  report(progress, "rebasing");
  auto moved = git_indexed(checkout, {"rebase", "--onto", *n, *o});
  if (moved) return Moved{};
  (void)git_indexed(checkout, {"rebase", "--abort"});
  return RerootFailed{"moving the branch onto " + new_base + " failed (likely a conflict): " + moved.error().display()};
}

// Succeeds without running the abort when no rebase is under way, so it can be called again.
Result<void> abort_rebase(const std::string& checkout) {
  if (!rebase_in_progress(checkout)) return {};
  CV_TRY_VOID(git_indexed(checkout, {"rebase", "--abort"}));
  return {};
}

}  // namespace calvorine_machine::git
