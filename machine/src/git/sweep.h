// Removing detached checkouts (action runs, review sessions) and sweeping the folders of owners that
// no longer exist, as start-up does once. Blocking; any thread; no shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_machine::git {

// Forced removal of the checkout from the repository, a prune, then the folder itself; the warnings.
std::vector<std::string> remove_detached_worktree(const std::string& repo, const std::filesystem::path& checkout);

// Every sub-folder of `folder` last modified strictly before `cutoff` whose name `keep` does not
// keep: each checkout inside is unregistered from the repository its ".git" file points to, then
// the sub-folder is deleted. Answers the names of the folders removed; problems go to stderr.
std::vector<std::string> sweep_orphaned_worktrees(const std::filesystem::path& folder,
                                                  std::filesystem::file_time_type cutoff,
                                                  const std::function<bool(std::string_view name)>& keep);

}  // namespace calvorine_machine::git
