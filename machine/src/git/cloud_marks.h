// The marks of fetched cloud work: a ref per fetched branch under "refs/calvorine/fetched/" in the
// checkout's own repository, holding the fetched commit until a person has read it, and the
// questions asked of them before anything runs in a checkout. Blocking; any thread; all state is
// in git refs (git's ref locking keeps each update whole).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/runner.h"

namespace calvorine_machine::git {

inline constexpr std::string_view kFetchedMarkPrefix = "refs/calvorine/fetched";

// Points the branch's mark at `commit`, creating or moving it.
Result<void> record_fetched(const std::string& dir, const std::string& branch, const std::string& commit);
// The commit the branch's mark holds; none without a mark or when git fails.
std::optional<std::string> unreviewed(const std::string& dir, const std::string& branch);
// Removes the branch's mark when it still holds `shown`; refuses when it moved since.
Result<void> acknowledge_fetched(const std::string& dir, const std::string& branch, const std::string& shown);
// The refusal to run anything in `dir` while its current commit contains a marked commit.
std::optional<std::string> unread_cloud_work_refusal(const std::string& dir);
// The files changed from the merge base of `base` and `head` up to `head` that would run on their
// own, in git's order; empty when git fails.
std::vector<std::string> self_running_changes(const std::string& dir, const std::string& base,
                                              const std::string& head);
bool runs_on_its_own(std::string_view path);
bool is_ancestor(const std::string& dir, const std::string& commit, const std::string& descendant);

}  // namespace calvorine_machine::git
