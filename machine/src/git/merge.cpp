#include "git/merge.h"

#include <system_error>

#include "git/status.h"
#include "git/submodules.h"
#include "git/worktree.h"
#include "json/record.h"
#include "util/log.h"

namespace calvorine_core::json {
using calvorine_machine::git::MergedAt;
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

std::string or_empty(const Result<std::string>& r) { return r ? *r : std::string(); }

MergeOutcome blocked(MergeBlock block) { return MergeOutcome{std::move(block), {}}; }

// Refused before git sees it; answered as the block the step would have given.
std::optional<StoreError> refuse_words(const std::string& branch, const std::string& base) {
  if (auto r = plain_word(branch, "branch name"); !r) return r.error();
  if (auto r = plain_word(base, "branch name"); !r) return r.error();
  return std::nullopt;
}

}  // namespace

Result<std::optional<fs::path>> merge_worktree(const std::string& repo, const fs::path& folder, const std::string& branch) {
  std::error_code ec;
  if (fs::exists(folder, ec)) return std::optional<fs::path>(folder);
  if (option_like(branch) || !local_branch(repo, branch)) return std::optional<fs::path>();
  if (auto found = worktree_for_branch(repo, branch)) return std::optional<fs::path>(fs::path(*found));
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  CV_TRY_VOID(git_indexed(repo, {"worktree", "add", lossy_utf8(folder.string()), branch}));
  CV_TRY_VOID(checkout_submodules(repo, lossy_utf8(folder.string())));
  return std::optional<fs::path>(folder);
}

MergeOutcome finish_merge(const std::string& base_checkout, const std::string& branch, const std::string& base,
                          MergeStrategy strategy) {
  if (auto refused = refuse_words(branch, base)) {
    return blocked(MergeBlock::listing(MergeBlockCode::MergeConflict, base, {}).because(*refused));
  }
  const std::string tip = or_empty(git_indexed(base_checkout, {"rev-parse", branch}));
  const std::string before = or_empty(git_indexed(base_checkout, {"rev-parse", "HEAD"}));
  const std::string message = "Merge " + branch + " into " + base;
  auto merged = strategy == MergeStrategy::FastForward
                    ? git_indexed(base_checkout, {"merge", "--ff-only", branch})
                    : git_indexed(base_checkout, {"merge", "--no-ff", "-m", message, branch});
  if (!merged) {
    auto files = conflicted_files(base_checkout);
    (void)git_indexed(base_checkout, {"merge", "--abort"});
    return blocked(MergeBlock::listing(MergeBlockCode::MergeConflict, base, std::move(files)).because(merged.error()));
  }
  Merged done;
  done.sha = or_empty(git_indexed(base_checkout, {"rev-parse", "HEAD"}));
  done.short_sha = or_empty(git_indexed(base_checkout, {"rev-parse", "--short", "HEAD"}));
  done.onto = before;
  done.fast_forward = !tip.empty() && done.sha == tip && done.sha != before;
  return MergeOutcome{std::move(done), {}};
}

MergeOutcome merge_into_base(const std::string& repo, const std::string& branch, const std::string& base,
                             MergeStrategy strategy) {
  if (auto refused = refuse_words(branch, base)) {
    return blocked(MergeBlock::listing(MergeBlockCode::CheckoutFailed, base, {}).at(repo).because(*refused));
  }
  if (auto holder = worktree_for_branch(repo, base)) {
    if (dirty(*holder)) return blocked(dirty_block(*holder, MergeBlockCode::DirtyBase, base).at(*holder));
    return finish_merge(*holder, branch, base, strategy);
  }
  if (dirty(repo)) return blocked(dirty_block(repo, MergeBlockCode::DirtyRepo, base).at(repo));
  const std::string previous = or_empty(git_indexed(repo, {"rev-parse", "--abbrev-ref", "HEAD"}));
  auto switched = git_indexed(repo, {"checkout", base});
  if (!switched) {
    return blocked(MergeBlock::listing(MergeBlockCode::CheckoutFailed, base, {}).at(repo).because(switched.error()));
  }
  MergeOutcome outcome = finish_merge(repo, branch, base, strategy);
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

MergeOutcome merge_branch(const std::string& repo, const std::string& checkout, const std::string& branch,
                          const std::string& base, MergeStrategy strategy, const Progress& progress) {
  auto report = [&](std::string_view step) {
    if (progress) progress(step);
  };
  if (dirty(checkout)) return blocked(dirty_block(checkout, MergeBlockCode::DirtyWorktree, base));
  if (auto refused = refuse_words(branch, base)) {
    return blocked(MergeBlock::listing(MergeBlockCode::RebaseConflict, base, {}).because(*refused));
  }
  if (auto remotes = git_indexed(repo, {"remote"}); remotes && !remotes->empty()) {
    report("fetching");
    GitOptions network;
    network.network = true;
    (void)git_with(repo, {"fetch", "--quiet"}, network);
  }
  report("rebasing");
  auto rebased = git_indexed(checkout, {"rebase", base});
  if (!rebased) {
    auto files = conflicted_files(checkout);
    (void)git_indexed(checkout, {"rebase", "--abort"});
    return blocked(MergeBlock::listing(MergeBlockCode::RebaseConflict, base, std::move(files)).because(rebased.error()));
  }
  (void)update_stale_submodules(checkout);
  report("merging");
  return merge_into_base(repo, branch, base, strategy);
}

std::vector<std::string> merge_checkouts(const std::string& repo, const std::string& checkout, const std::string& base) {
  return {checkout, worktree_for_branch(repo, base).value_or(repo)};
}

Result<void> fast_forward(const std::string& checkout, const std::string& revision) {
  CV_TRY_VOID(plain_word(revision));
  CV_TRY_VOID(git_indexed(checkout, {"merge", "--ff-only", "--quiet", revision}));
  return {};
}

Result<void> fast_forward_ref(const std::string& repo, const std::string& branch, const std::string& source) {
  CV_TRY_VOID(plain_word(source));
  if (!valid_ref_name(branch)) return std::unexpected(StoreError::other("`" + branch + "` is not a branch name git accepts"));
  CV_TRY_VOID(git_indexed(repo, {"fetch", "--quiet", ".", source + ":refs/heads/" + branch}));
  return {};
}

}  // namespace calvorine_machine::git
