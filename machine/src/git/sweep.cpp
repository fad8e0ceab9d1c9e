/*
 * Removes worktrees together with the records their repositories keep of them, one at a time or by
 * the folder. The sweep first gathers the sub-folders that are old enough and not kept, then
 * passes each checkout inside them to remove_detached_worktree, and deletes the sub-folder last. A
 * failure becomes a warning or a log line, and the sweep goes on with the next folder.
 */
#include "git/sweep.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "git/names.h"
#include "git/runner.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace fs = std::filesystem;

std::vector<std::string> remove_detached_worktree(const std::string& repo, const fs::path& checkout) {
  std::vector<std::string> warnings;
  // Absolute, so the path can never reach git looking like an option.
  const fs::path path = fs::absolute(checkout);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // something to remove.
  if (fs::exists(fs::symlink_status(path, ec))) {
    auto removed = git_indexed(repo, {"worktree", "remove", "--force", path.string()});
    if (!removed) warnings.push_back("worktree remove failed: " + removed.error().display());
  }
  (void)git_indexed(repo, {"worktree", "prune"});
  // Whatever git left standing, for instance because it does not know the folder as a worktree, is
  // deleted directly. One call can therefore return two warnings.
  if (fs::exists(fs::symlink_status(path, ec))) {
    fs::remove_all(path, ec);
    if (ec) warnings.push_back("worktree dir remove failed: " + ec.message());
  }
  return warnings;
}

namespace {

// The repository a checkout belongs to, from its ".git" file ("gitdir: <repo>/.git/worktrees/<id>").
std::optional<fs::path> owning_repository(const fs::path& child) {
  std::ifstream in(child / ".git", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  const std::string trimmed = calvorine_core::util::trim(text.str());
  constexpr std::string_view kPrefix = "gitdir:";
  if (!std::string_view(trimmed).starts_with(kPrefix)) return std::nullopt;
  const fs::path private_dir = calvorine_core::util::trim(std::string_view(trimmed).substr(kPrefix.size()));
  if (!private_dir.has_parent_path() || !private_dir.parent_path().has_parent_path()) return std::nullopt;
  // Two levels up from the private folder: "/r/.git/worktrees/w1" gives "/r/.git", and the answer
  // is "/r". From "/r.git/worktrees/w1" it is "/r.git" itself.
  const fs::path git_dir = private_dir.parent_path().parent_path();
  std::error_code ec;
  // When the repository is gone there is nothing to unregister from, and the sweep simply deletes
  // the checkout with its folder.
  if (!fs::is_directory(git_dir, ec)) return std::nullopt;
  if (git_dir.filename() != ".git") return git_dir;  // a bare repository
  if (!git_dir.has_parent_path()) return std::nullopt;
  return git_dir.parent_path();
}

}  // namespace

std::vector<std::string> sweep_orphaned_worktrees(const fs::path& folder, fs::file_time_type cutoff,
                                                  const std::function<bool(std::string_view name)>& keep) {
  std::vector<std::string> removed;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return removed;
  // Gathered in full before anything is deleted, because removing entries during the walk would
  // leave it open which ones the iterator still shows.
  std::vector<fs::path> candidates;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    if (!entry.is_directory(entry_ec) || entry_ec) continue;
    const auto modified = entry.last_write_time(entry_ec);
    // A folder modified exactly at the cutoff stays, and so does one whose time cannot be read.
    if (entry_ec || !(modified < cutoff)) continue;
    // With an empty keep function, age alone decides.
    if (keep && keep(lossy_utf8(entry.path().filename().string()))) continue;
    candidates.push_back(entry.path());
  }
  for (const auto& candidate : candidates) {
    std::error_code list_ec;
    for (fs::directory_iterator child(candidate, list_ec), end; !list_ec && child != end; child.increment(list_ec)) {
      const auto repo = owning_repository(child->path());
      if (!repo) continue;
      for (const auto& warning : remove_detached_worktree(repo->string(), child->path())) {
        calvorine_core::util::log_line("worktree sweep (" + child->path().string() + "): " + warning);
      }
    }
    std::error_code rm_ec;
    // Must follow the loop above, which needs the ".git" files to find the repositories. It also
    // takes the children that led to none.
    fs::remove_all(candidate, rm_ec);
    if (rm_ec) {
      calvorine_core::util::log_line("worktree sweep: could not remove " + candidate.string() + ": " + rm_ec.message());
      continue;
    }
    removed.push_back(lossy_utf8(candidate.filename().string()));
  }
  return removed;
}

}  // namespace calvorine_machine::git
