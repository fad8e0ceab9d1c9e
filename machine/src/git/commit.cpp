/*
 * Commits, discards or snapshots everything uncommitted in a checkout by running git step by step,
 * stopping at the first step that fails. Committing and discarding refuse to start during a rebase
 * and list the affected paths before changing anything. The snapshot stages into a separate index
 * and writes a commit object directly, so neither the branch nor the staged state moves.
 */
#include "git/commit.h"

#include <system_error>

#include "git/repository_command.h"
#include "git/status.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace {

// The snapshot identity's address: fixed (it is part of every snapshot's id) and no mailbox.
constexpr const char* kSnapshotEmail = "snapshot@calvorine.invalid";
// Fixed because a commit's id covers its dates: with the real time, each snapshot of unchanged
// edits would get a new id.
constexpr const char* kSnapshotDate = "1970-01-01T00:00:00Z";

// Of 25 paths the first 20 stay and `more` is 5; with 20 or fewer `more` is 0.
std::pair<std::vector<std::string>, std::uint64_t> first_paths(std::vector<std::string> paths) {
  std::uint64_t more = 0;
  if (paths.size() > kListedPaths) {
    more = paths.size() - kListedPaths;
    paths.resize(kListedPaths);
  }
  return {std::move(paths), more};
}

}  // namespace

Result<std::optional<WorktreeCommit>> commit_all(const std::string& dir, const std::string& message) {
  if (rebase_in_progress(dir)) {
    return std::unexpected(StoreError::other("a rebase is half-finished in this worktree — finish or abort it before committing"));
  }
  if (!has_uncommitted(dir)) return std::optional<WorktreeCommit>();
  WorktreeCommit done;
  // The paths must be read before the commit, after which they no longer count as uncommitted.
  std::tie(done.files, done.more) = first_paths(uncommitted_files(dir));
  CV_TRY_VOID(git_indexed(dir, {"add", "-A"}));
  CV_TRY_VOID(git_indexed(dir, {"commit", "-m", message}));
  done.sha = CV_TRY(git_indexed(dir, {"rev-parse", "HEAD"}));
  done.short_sha = CV_TRY(git_indexed(dir, {"rev-parse", "--short", "HEAD"}));
  return std::optional<WorktreeCommit>(std::move(done));
}

Result<std::optional<DiscardedFiles>> discard_all(const std::string& dir) {
  if (rebase_in_progress(dir)) {
    return std::unexpected(StoreError::other("a rebase is half-finished in this worktree — finish or abort it before discarding"));
  }
  if (!has_uncommitted(dir)) return std::optional<DiscardedFiles>();
  DiscardedFiles gone;
  std::tie(gone.files, gone.more) = first_paths(uncommitted_files(dir));
  CV_TRY_VOID(git_indexed(dir, {"reset", "--hard", "HEAD"}));
  // The reset restores tracked files and the index; untracked files and directories need this
  // second step. Without -x, ignored files stay.
  CV_TRY_VOID(git_indexed(dir, {"clean", "-fd"}));
  return std::optional<DiscardedFiles>(std::move(gone));
}

Result<std::optional<std::string>> snapshot_worktree(const std::string& dir) {
  // HEAD is resolved once, so the tree compared and the parent recorded belong to the same commit
  // even if HEAD moves meanwhile. A repository without commits fails here.
  const std::string head = CV_TRY(git_indexed(dir, {"rev-parse", "--verify", "HEAD^{commit}"}));
  auto index = IntentIndex::create(dir);
  if (!index) return std::unexpected(StoreError::other("could not copy the worktree's index"));
  CV_TRY_VOID(git_indexed(dir, {"add", "-A", "--", "."}, index->index_path));
  const std::string tree = CV_TRY(git_indexed(dir, {"write-tree"}, index->index_path));
  const std::string head_tree = CV_TRY(git_indexed(dir, {"rev-parse", head + "^{tree}"}));
  if (tree == head_tree) return std::optional<std::string>();

  namespace process = calvorine_core::process;
  process::Command cmd = repository_command("git");
  cmd.argv.insert(cmd.argv.end(), {"-C", dir, "-c", "user.name=Calvorine", "-c", std::string("user.email=") + kSnapshotEmail,
                                   "commit-tree", tree, "-p", head, "-m", "Uncommitted edits"});
  cmd.env = {{"GIT_AUTHOR_DATE", kSnapshotDate}, {"GIT_COMMITTER_DATE", kSnapshotDate}};
  // These variables would take precedence over the user.name and user.email given with -c, and the
  // snapshot's id would then vary with the caller's environment.
  cmd.unset = {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"};
  cmd.timeout = kGitTimeLimit;
  auto ran = process::run(cmd);
  if (!ran) {
    if (ran.error().code() != 0) return std::unexpected(StoreError::io(std::error_code(ran.error().code(), std::generic_category())));
    return std::unexpected(StoreError::other(ran.error().message()));
  }
  if (!ran->success()) {
    return std::unexpected(StoreError::other("git commit-tree failed: " + calvorine_core::util::trim(lossy_utf8(ran->err))));
  }
  return std::optional<std::string>(calvorine_core::util::trim(lossy_utf8(ran->out)));
}

}  // namespace calvorine_machine::git
