/*
 * Builds the answer for a landing that stopped and turns it into a sentence telling the user what
 * to do next. A block starts in listing, which caps the file list, gains a path and git's own
 * words through at and because, and may end in in_repo as the flat record with its message. The
 * remaining functions fill such blocks by asking git about uncommitted, unmerged or would-be
 * conflicting files.
 */
#include "git/merge_block.h"

#include "git/base_lock.h"

#include "git/repository_command.h"
#include "git/commit.h"
#include "git/runner.h"
#include "git/status.h"
#include "json/record.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_machine::git::MergeBlock;
using calvorine_machine::git::MergeBlockCode;
using calvorine_machine::git::MergeBlocked;
template <>
constexpr auto record<MergeBlock> = record_def(
    "MergeBlock", field("code", &MergeBlock::code), field("base", &MergeBlock::base), field("files", &MergeBlock::files),
    field("more", &MergeBlock::more), field("path", &MergeBlock::path), field("detail", &MergeBlock::detail));
// The inherited members need explicit template arguments: `&MergeBlocked::code` has the type of a
// pointer into MergeBlock, so MergeBlocked would not be deduced from it. A field added to
// MergeBlock must be listed in both records to appear in both.
template <>
constexpr auto record<MergeBlocked> = record_def(
    "MergeBlocked", field("repo", &MergeBlocked::repo), field<MergeBlocked, MergeBlockCode>("code", &MergeBlocked::code),
    field<MergeBlocked, std::string>("base", &MergeBlocked::base),
    field<MergeBlocked, std::vector<std::string>>("files", &MergeBlocked::files),
    field<MergeBlocked, std::uint64_t>("more", &MergeBlocked::more),
    field<MergeBlocked, std::optional<std::string>>("path", &MergeBlocked::path),
    field<MergeBlocked, std::optional<std::string>>("detail", &MergeBlocked::detail),
    field("message", &MergeBlocked::message));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(MergeBlock)
CALVORINE_JSON_RECORD_IMPL(MergeBlocked)

namespace {

// Counts the left-out files too: 20 listed and 5 more read as "25 files".
std::string count_phrase(const MergeBlock& b) {
  const std::uint64_t n = b.files.size() + b.more;
  return n == 1 ? "1 file" : std::to_string(n) + " files";
}

}  // namespace

MergeBlock MergeBlock::listing(MergeBlockCode code, std::string base, std::vector<std::string> paths) {
  MergeBlock b;
  b.code = code;
  b.base = std::move(base);
  // The surplus is counted before the list is cut. With a limit of 20, 23 paths leave 20 names and
  // `more` at 3; exactly 20 leave `more` at 0.
  if (paths.size() > kListedPaths) {
    b.more = paths.size() - kListedPaths;
    paths.resize(kListedPaths);
  }
  b.files = std::move(paths);
  return b;
}

// Callable only on a temporary or moved block, so a chain such as
// `listing(...).at(...).because(...)` hands one block along by moves.
MergeBlock MergeBlock::at(const std::filesystem::path& where) && {
  path = lossy_utf8(where.string());
  return std::move(*this);
}

MergeBlock MergeBlock::because(const calvorine_core::store::StoreError& error) && {
  std::string text = calvorine_core::util::trim(error.display());
  // Blank error text leaves `detail` unset, so that message() falls back to its own wording
  // instead of ending in nothing.
  if (!text.empty()) detail = std::move(text);
  return std::move(*this);
}

MergeBlocked MergeBlock::in_repo(std::string repo) && {
  MergeBlocked out;
  // The sentence is built first, because the next line moves the strings it is made from.
  out.message = message();
  static_cast<MergeBlock&>(out) = std::move(*this);
  out.repo = std::move(repo);
  return out;
}

// Gives "a.txt, b.txt", or "a.txt, b.txt and 3 more" when files were left out.
std::string MergeBlock::file_phrase() const {
  std::string names;
  for (const auto& f : files) names += (names.empty() ? "" : ", ") + f;
  if (more != 0) return names + " and " + std::to_string(more) + " more";
  return names;
}

std::string MergeBlock::message() const {
  const std::string why = detail.value_or("git did not say why");
  switch (code) {
    case MergeBlockCode::DirtyWorktree:
      return "the task's worktree has uncommitted changes in " + count_phrase(*this) + " (" + file_phrase() +
             "). Commit or discard them, then merge again.";
    case MergeBlockCode::RebaseConflict:
      // Without conflicting files the failure had another cause, so git's words are given; with
      // files, the list takes their place.
      if (files.empty()) return "rebasing the branch onto " + base + " failed: " + why;
      return "rebasing the branch onto " + base + " hit conflicts in " + count_phrase(*this) + " (" + file_phrase() +
             "). Resolve the conflicts, then merge again.";
    case MergeBlockCode::DirtyBase:
      return "the base branch '" + base + "' is checked out at " + path.value_or("another worktree") +
             " with uncommitted changes in " + count_phrase(*this) + " (" + file_phrase() +
             "). Commit or stash them there, then merge again.";
    case MergeBlockCode::DirtyRepo:
      return "the main repository at " + path.value_or("its checkout") + " has uncommitted changes in " +
             count_phrase(*this) + " (" + file_phrase() + "). Commit or stash them, then merge again.";
    case MergeBlockCode::CheckoutFailed:
      return "could not check out the base branch '" + base + "' in " + path.value_or("the main repository") + ": " + why;
    case MergeBlockCode::MergeConflict:
      if (files.empty()) return "merging the branch into " + base + " failed: " + why;
      return "merging the branch into " + base + " hit conflicts in " + count_phrase(*this) + " (" + file_phrase() +
             "). Resolve the conflicts, then merge again.";
    case MergeBlockCode::StaleSubmodules:
      return "nothing conflicts, but the checkout at " + path.value_or("the checkout") +
             " has submodules left behind the commits its branch records (" + file_phrase() +
             "). Run `git submodule update` there, then merge again.";
    case MergeBlockCode::MergeInProgress:
      return "a merge is already in progress in " + path.value_or("the base branch's checkout") + ", where '" + base +
             "' is checked out. Commit it or run `git merge --abort` there, then merge again.";
    case MergeBlockCode::NoIdentity:
      return "git has no identity to make the commits with in " + path.value_or("this repository") +
             ". Set user.name and user.email with `git config`, then merge again.";
    case MergeBlockCode::BaseBusy:
      return base_busy_sentence(path.value_or("this repository"));
  }
  // Each code returns above, so only a value outside the enum gets here. A new code needs its own
  // case, or its sentence would be empty.
  return {};
}

MergeBlock dirty_block(const std::string& checkout, MergeBlockCode code, const std::string& base) {
  DirtyCheckout state = dirty_checkout(checkout);
  // Stale submodules get their own code because the way out is `git submodule update`, not a
  // commit. If ordinary files are dirty as well, the caller's code is used.
  if (!state.stale_submodules.empty() && state.dirty_files.empty()) {
    return MergeBlock::listing(MergeBlockCode::StaleSubmodules, base, std::move(state.stale_submodules)).at(checkout);
  }
  // Leaves `path` unset; callers whose sentence names the checkout add it with at().
  return MergeBlock::listing(code, base, uncommitted_files(checkout));
}

// Reads the index's unmerged entries, so it must run before the failed merge or rebase is aborted.
std::vector<std::string> conflicted_files(const std::string& checkout) {
  std::vector<std::string> paths;
  auto out = git_indexed(checkout, {"diff", "--name-only", "--diff-filter=U"});
  if (!out) return paths;
  std::size_t start = 0;
  // Text after the last newline is handled as a line too: `end` becomes the size, and `start` then
  // passes it and ends the loop. Blank lines are dropped, so empty output gives an empty list.
  while (start <= out->size()) {
    auto end = out->find('\n', start);
    if (end == std::string::npos) end = out->size();
    std::string line = calvorine_core::util::trim(std::string_view(*out).substr(start, end - start));
    if (!line.empty()) paths.push_back(std::move(line));
    start = end + 1;
  }
  return paths;
}

// `merge-tree --write-tree` merges in the object store alone, leaving index and working files
// untouched. Its exit code is the answer: 0 for no conflicts, 1 for conflicts, and anything else
// or a timeout for no answer.
std::optional<std::vector<std::string>> merge_conflicts_preview(const std::string& repo, const std::string& a,
                                                                const std::string& b) {
  // Both names go to git as bare arguments, where a leading dash would be read as an option.
  if (option_like(a) || option_like(b)) return std::nullopt;
  auto cmd = repository_command("git");
  cmd.argv.insert(cmd.argv.end(), {"-C", repo, "merge-tree", "--write-tree", "--name-only", "--no-messages", a, b});
  cmd.timeout = kGitTimeLimit;
  auto ran = calvorine_core::process::run(cmd);
  if (!ran || !ran->exit_code || ran->timed_out) return std::nullopt;
  if (*ran->exit_code == 0) return std::vector<std::string>{};
  if (*ran->exit_code != 1) return std::nullopt;
  const std::string out = lossy_utf8(ran->out);
  std::vector<std::string> files;
  // Conflicts come after the merged tree's id. git 2.39 also exits with 1 for a revision it cannot
  // find, printing nothing here: that is no answer, not a clean merge.
  std::size_t start = out.find('\n');
  const std::string tree = calvorine_core::util::trim(std::string_view(out).substr(0, start));
  // Output counts as a real answer only if its first line is a hexadecimal object id: 40 digits
  // with SHA-1, 64 with SHA-256.
  if (tree.size() < 40 || tree.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  // A tree id with no line after it names no files, and stepping past a missing newline would wrap
  // the position round to 0.
  if (start == std::string::npos) return files;
  ++start;
  while (start <= out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = calvorine_core::util::trim(std::string_view(out).substr(start, end - start));
    if (!line.empty()) files.push_back(std::move(line));
    start = end + 1;
  }
  return files;
}

}  // namespace calvorine_machine::git
