// Talking to a repository's remotes: fetching (plainly, or within a time limit for many
// repositories at once), when it last fetched, comparing and naming remote URLs, and pushing.
// Blocking; any thread. A fetch that overruns is handed to a detached thread that ends its
// process group; nothing else is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/runner.h"

namespace calvorine_machine::git {

// How a limited fetch is watched and stopped; tests shorten them.
struct FetchTiming {
  std::chrono::milliseconds poll{25};
  std::chrono::milliseconds grace{2'000};  // between TERM and KILL to the fetch's process group
};

bool fetch_remotes(const std::string& dir);
bool fetch_remotes_within(const std::string& dir, std::chrono::nanoseconds limit, const FetchTiming& timing = {});
void fetch_all_within(const std::vector<std::string>& dirs, std::chrono::nanoseconds limit, const FetchTiming& timing = {});
// Milliseconds since the epoch of the latest FETCH_HEAD of the checkout's and the shared git folder.
std::optional<std::int64_t> last_fetch_at(const std::string& dir);

std::string normalized_remote(std::string_view url);
bool same_remote(std::string_view a, std::string_view b);
std::optional<std::string> remote_repo_name(std::string_view url);

// "push -u origin <branch>".
Result<void> push_branch(const std::string& dir, const std::string& branch);
// "push --quiet <remote> <branch>:<remote_ref>".
Result<void> push_tracked(const std::string& dir, const std::string& branch, const std::string& remote,
                          const std::string& remote_ref);

}  // namespace calvorine_machine::git
