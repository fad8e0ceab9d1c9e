/*
 * Turns a folder into a git repository with one commit, or explains why it will not. init_repo
 * first runs its checks, which include refuse_to_init, and a refusal there returns before anything
 * on disk changes. After them the order matters: the folder must exist before git init, staging
 * comes before counting, and counting before the commit. A failed step returns at once and undoes
 * nothing, so what earlier steps made stays on disk.
 */
#include "git/init.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "json/record.h"
#include "data_dir/data_paths.h"
#include "util/text.h"

namespace calvorine_core::json {
namespace g = calvorine_machine::git;
// The JSON keys are written out here, so renaming a member does not change what readers of the
// report see.
template <>
constexpr auto record<g::InitReport> =
    record_def("InitReport", field("path", &g::InitReport::path), field("branch", &g::InitReport::branch),
               field("files", &g::InitReport::files), field("createdFolder", &g::InitReport::created_folder),
               field("existingRepo", &g::InitReport::existing_repo));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(InitReport)

namespace fs = std::filesystem;
using calvorine_core::util::trim;

namespace {

// The named components of a path: "/home/u/" and "/home/./u" are the same folder as "/home/u".
std::vector<std::string> components(const fs::path& p) {
  // The comparison is by spelling: ".." stays a component and symlinks are not followed.
  // "/home/u/" iterates as "/", "home", "u" and an empty last part, which is dropped.
  std::vector<std::string> out;
  for (const auto& part : p) {
    if (part.empty() || part == ".") continue;
    out.push_back(part.string());
  }
  return out;
}

// Entries of `dir` that are repositories themselves, at most `limit` of them; unreadable ones are
// passed over.
std::vector<std::string> repositories_inside(const fs::path& dir, std::size_t limit) {
  // A folder that does not exist yet gives an empty list through the error code instead of
  // throwing, so a path still to be created passes this check. An error midway keeps the names
  // found so far.
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code probe;
    // Either a .git folder or a .git file counts, the latter being what linked worktrees and
    // submodules have.
    if (!fs::exists(it->path() / ".git", probe) || probe) continue;
    names.push_back(lossy_utf8(it->path().filename().string()));
    // Tested after the push, so the limit has to be at least 1.
    if (names.size() == limit) break;
  }
  return names;
}

}  // namespace

std::optional<std::string> refuse_to_init(const std::string& path) {
  const fs::path p(path);
  // "/" has a root but nothing after it. An empty path has no relative part either and is turned
  // away here too.
  if (!p.has_relative_path()) return path + " is a filesystem root \u2014 pick a folder for the project instead.";
  if (auto home = store::paths::home_dir(); home && components(p) == components(*home)) {
    return path +
           " is your home directory. A repository there would take in every file in it \u2014 pick a folder for the "
           "project instead.";
  }
  auto names = repositories_inside(p, 3);
  if (names.empty()) return std::nullopt;
  // Sorting steadies the order in the message, but which three names are found still depends on
  // the directory's listing order.
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const auto& n : names) listed += (listed.empty() ? "" : ", ") + n;
  return path + " already holds git repositories (" + listed +
         ") \u2014 it looks like the folder your projects live in rather than a project. Bind one of them, or pick a "
         "new folder inside it.";
}

Result<InitReport> init_repo(const std::string& path) {
  const fs::path p(path);
  std::error_code ec;
  if (fs::exists(p, ec) && !fs::is_directory(p, ec)) return std::unexpected(StoreError::other(path + " is a file, not a folder"));
  if (auto refusal = refuse_to_init(path)) return std::unexpected(StoreError::other(std::move(*refusal)));

  InitReport report;
  // symlink_status looks at the .git entry itself, so even a symlink with a missing target counts
  // as present.
  if (fs::exists(fs::symlink_status(p / ".git", ec))) {
    if (has_commits(path)) return std::unexpected(StoreError::other(path + " is already a git repository with commits"));
    report.existing_repo = true;
  } else if (auto top = enclosing_repo(p)) {
    return std::unexpected(StoreError::other(path + " is inside the git repository at " + *top +
                                             " \u2014 initializing here would nest one repo inside another. Bind that "
                                             "repository instead, or pick a folder outside it."));
  }

  // Created after every refusal above, so a refused path leaves no new folder behind.
  if (!fs::is_directory(p, ec)) {
    // Missing parents too; the umask trims the mode as for any folder the user makes.
    fs::create_directories(p, ec);
    if (ec) return std::unexpected(StoreError::io(ec));
    report.created_folder = true;
  }

  if (!report.existing_repo) {
    auto configured = git_indexed(path, {"config", "--get", "init.defaultBranch"});
    // A branch the user chose for new repositories wins; otherwise "main", whatever git's own default.
    auto made = configured && !trim(*configured).empty() ? git_indexed(path, {"init"})
                                                         : git_indexed(path, {"init", "-b", "main"});
    if (!made) return std::unexpected(made.error());
  }
  if (auto added = git_indexed(path, {"add", "-A"}); !added) return std::unexpected(added.error());
  // With no commit yet, the cached diff lists every staged path; after the commit it would list
  // none. If the diff fails, files stays 0 and the work goes on.
  if (auto staged = git_indexed(path, {"diff", "--cached", "--name-only"})) {
    std::size_t at = 0;
    // For "a\nb\n" the passes start at 0, 2 and 4; the last sees an empty piece, which is not
    // counted, and files ends at 2.
    while (at <= staged->size()) {
      std::size_t end = staged->find('\n', at);
      if (end == std::string::npos) end = staged->size();
      if (!trim(std::string_view(*staged).substr(at, end - at)).empty()) ++report.files;
      at = end + 1;
    }
  }
  // --allow-empty: an empty folder needs a commit too, or no task can branch from it.
  if (auto committed = git_indexed(path, {"commit", "--allow-empty", "-m", "Initial commit"}); !committed) {
    // The repository and its staged files stay, so a second call takes the existing_repo path,
    // skips git init and tries the commit again.
    return std::unexpected(StoreError::other("the repository at " + path +
                                             " was created, but its initial commit failed \u2014 a Task cannot start "
                                             "in a repo with no commits. " +
                                             committed.error().display()));
  }
  // Asked of git because an existing repository may already sit on a branch other than the
  // configured default.
  auto branch = git_indexed(path, {"symbolic-ref", "--short", "HEAD"});
  report.branch = branch ? *branch : default_branch(path);
  const fs::path canonical = fs::canonical(p, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  report.path = lossy_utf8(canonical.string());
  return report;
}

}  // namespace calvorine_machine::git
