#include "agent/session/fence.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "agent/push_guard.h"
#include "agent/read_only.h"
#include "data_dir/data_paths.h"
#include "git/names.h"

namespace calvorine_machine::agent::session {

namespace fs = std::filesystem;

namespace {

std::string fence_text(const fs::path& p) { return git::lossy_utf8(p.native()); }

void fence_add(std::vector<std::string>& out, std::string place) {
  if (std::find(out.begin(), out.end(), place) == out.end()) out.push_back(std::move(place));
}

// The shells whose start-up files count: the one the program's discovery runs ($SHELL) and the
// person's login shell.
std::vector<std::string> login_shells() {
  std::vector<std::string> out;
  if (const char* s = std::getenv("SHELL"); s && *s) out.emplace_back(s);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) fence_add(out, pw->pw_shell);
  return out;
}

}  // namespace

calvorine_core::store::Result<std::vector<std::string>> fence_prefix(const FenceAsk& ask) {
  // The program's own files are read-only to the agent: one that could write the registry could
  // clear the marks that fence it. Its own worktrees and places stay writable (not every task's:
  // another's work under way is not this run's), their git records and git's configuration
  // read-only: the program's own git follows them after the run.
  read_only::Sealed sealed;
  if (auto data = store::paths::data_dir()) sealed.folders.push_back(fence_text(*data));
  sealed.reopened.push_back(fence_text(ask.cwd));
  for (const auto& dir : ask.worktrees) fence_add(sealed.reopened, dir);
  for (const auto& dir : ask.writable) fence_add(sealed.reopened, dir);
  sealed.worktrees.push_back(fence_text(ask.cwd));
  for (const auto& dir : ask.worktrees) fence_add(sealed.worktrees, dir);
  for (const auto& file : read_only::git_config_files()) sealed.git_configs.push_back(fence_text(file));
  std::vector<std::string> checkouts = ask.repositories;
  checkouts.insert(checkouts.end(), sealed.worktrees.begin(), sealed.worktrees.end());
  for (const auto& checkout : checkouts) {
    if (auto shared = push_guard::common_dir(checkout)) fence_add(sealed.git_folders, fence_text(*shared));
  }
  if (auto own = read_only::git_own_folder()) sealed.pinned_folders.push_back(fence_text(*own));
  for (const auto& file : read_only::shell_start_files(login_shells())) sealed.pinned.push_back(fence_text(file));
  // Another checkout of a denied repository is as denied as the repository; the run's own are not.
  std::vector<std::string> own;
  for (const auto& dir : sealed.worktrees) own.push_back(fence_text(read_only::resolve(dir)));
  std::vector<std::string> denied = ask.denied;
  for (const auto& place : ask.denied) {
    for (const auto& other : read_only::linked_worktrees(place)) {
      const std::string text = fence_text(read_only::resolve(other));
      if (std::find(own.begin(), own.end(), text) == own.end()) fence_add(denied, text);
    }
  }
  return read_only::write_fence(denied, ask.keep_writable, read_only::kBubblewrap, sealed);
}

}  // namespace calvorine_machine::agent::session
