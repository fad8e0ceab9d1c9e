/*
 * Fills in the submodules of a worktree by running git and then looking at the disk to see what
 * arrived. checkout_submodules takes the paths from ".gitmodules", drops those already present,
 * sorts the rest by the state of the main checkout's copy and passes each group to
 * update_submodules with a reference folder, a depth of 1 or neither. Errors are held back until
 * every group has had its turn, so one failing submodule does not stop the others.
 * update_stale_submodules is a separate path that updates in one run whatever dirty_checkout
 * reports as stale.
 */
#include "git/submodules.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "git/status.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace fs = std::filesystem;

namespace {

// A ".git" file counts as much as a ".git" folder, since a submodule normally has a file there. A
// path that cannot be examined reads as having none.
bool has_git_entry(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / ".git", ec);
}

std::string comma_joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

Result<std::string> update_submodules(const std::string& dir, const std::vector<std::string>& paths,
                                      const std::optional<std::string>& reference, bool shallow) {
  std::vector<std::string> args = {"submodule", "update", "--recursive"};
  if (reference) {
    args.push_back("--reference");
    args.push_back(*reference);
  }
  if (shallow) {
    args.push_back("--depth");
    args.push_back("1");
  }
  // Ends the options, so a submodule path that begins with a dash is still taken as a path.
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  GitOptions options;
  options.network = true;  // a submodule without a borrowable copy is fetched from its remote
  return git_with(dir, args, options);
}

Result<std::vector<std::string>> checkout_submodules(const std::string& repo, const std::string& worktree) {
  std::error_code ec;
  if (!fs::exists(fs::path(worktree) / ".gitmodules", ec)) return std::vector<std::string>{};
  // With -z each record ends in a NUL and a newline parts key from value, so spaces in a path need
  // no unquoting. A failed run, which is also git's answer when no key matches, leaves the text
  // empty and nothing pending.
  auto listed = git_raw(worktree, {"config", "-z", "--file", ".gitmodules", "--get-regexp", "^submodule\\..*\\.path$"});
  const std::string out = listed ? lossy_utf8(*listed) : std::string();
  std::vector<std::string> pending;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    const std::string_view record = std::string_view(out).substr(start, end - start);
    start = end + 1;
    // The value is what follows the first newline: "submodule.lib.path\nlibs/a" yields "libs/a". A
    // record without one is a key with no value and is skipped.
    const auto lf = record.find('\n');
    if (lf == std::string_view::npos) continue;
    std::string path = calvorine_core::util::trim(record.substr(lf + 1));
    if (!path.empty() && !has_git_entry(fs::path(worktree) / path)) pending.push_back(std::move(path));
  }
  if (pending.empty()) return pending;

  std::vector<std::pair<std::string, std::string>> borrowable;  // path, reference folder
  std::vector<std::string> shallow, absent;
  for (const auto& path : pending) {
    const fs::path main_copy = fs::path(repo) / path;
    if (!has_git_entry(main_copy)) {
      absent.push_back(path);
      continue;
    }
    // Git does not accept a shallow repository as a reference, so such copies form their own
    // group. When the question itself fails the copy counts as borrowable, and the retry without a
    // reference covers a wrong guess.
    auto is_shallow = git_indexed(main_copy.string(), {"rev-parse", "--is-shallow-repository"});
    if (is_shallow && *is_shallow == "true") {
      shallow.push_back(path);
    } else {
      borrowable.emplace_back(path, main_copy.string());
    }
  }

  std::optional<StoreError> first_error;
  auto keep = [&](const Result<std::string>& ran) {
    if (!ran && !first_error) first_error = ran.error();
  };
  // These run one by one because each needs its own reference folder. Only the error of the second
  // try, without a reference, is kept.
  for (const auto& [path, reference] : borrowable) {
    if (update_submodules(worktree, {path}, reference, false)) continue;
    keep(update_submodules(worktree, {path}, std::nullopt, false));
  }
  // Depth 1 can fail when the recorded commit is not at a tip the remote offers, so the whole
  // group is then tried again with full history.
  if (!shallow.empty() && !update_submodules(worktree, shallow, std::nullopt, true)) {
    keep(update_submodules(worktree, shallow, std::nullopt, false));
  }
  if (!absent.empty()) keep(update_submodules(worktree, absent, std::nullopt, false));

  std::vector<std::string> done, missing;
  // The disk decides what is done, not the exit status, because a run over several paths can fail
  // after filling in some of them.
  for (const auto& path : pending) (has_git_entry(fs::path(worktree) / path) ? done : missing).push_back(path);
  if (!first_error) return done;

  // A run can fail with every ".git" entry in place, for example inside a nested submodule; the
  // message then names all the pending paths instead of none.
  if (missing.empty()) missing = pending;
  const std::string name = worktree_name(repo);
  std::string text = "the submodule" + std::string(missing.size() == 1 ? "" : "s") + " " + comma_joined(missing) + " of " + name +
                     " could not be checked out into the worktree";
  std::vector<std::string> shallow_missing;
  for (const auto& path : missing) {
    if (std::find(shallow.begin(), shallow.end(), path) != shallow.end()) shallow_missing.push_back(path);
  }
  if (!shallow_missing.empty()) {
    const bool one = shallow_missing.size() == 1;
    text += ". " + comma_joined(shallow_missing) + (one ? " is" : " are") + " a shallow clone in " + name +
            ", which a worktree cannot borrow from; running `git fetch --unshallow` inside " + (one ? "it" : "each") +
            " lets the worktree reuse its objects instead of cloning";
  }
  return std::unexpected(StoreError::other(text + ": " + first_error->display()));
}

Result<std::vector<std::string>> update_stale_submodules(const std::string& checkout) {
  // The list is read before the update and returned after it, since a successful run leaves
  // nothing stale to list.
  std::vector<std::string> stale = dirty_checkout(checkout).stale_submodules;
  if (stale.empty()) return stale;
  std::vector<std::string> args = {"submodule", "update", "--init", "--recursive", "--"};
  args.insert(args.end(), stale.begin(), stale.end());
  GitOptions options;
  options.network = true;
  CV_TRY_VOID(git_with(checkout, args, options));
  return stale;
}

}  // namespace calvorine_machine::git
