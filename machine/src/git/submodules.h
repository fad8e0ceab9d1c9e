// Filling in a checkout's submodules, borrowing objects from the main checkout's copies, and
// bringing submodules that merely lag behind up to date. Blocking; any thread; calls for one
// checkout must not overlap.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/runner.h"

namespace calvorine_machine::git {

// The submodules this call checked out in `worktree` (those still missing before it).
Result<std::vector<std::string>> checkout_submodules(const std::string& repo, const std::string& worktree);
// "submodule update --recursive [--reference R] [--depth 1] -- paths…" in `dir` (no "--init").
Result<std::string> update_submodules(const std::string& dir, const std::vector<std::string>& paths,
                                      const std::optional<std::string>& reference, bool shallow);
// The stale submodules (Part of `dirty_checkout`) it updated; empty when none lagged.
Result<std::vector<std::string>> update_stale_submodules(const std::string& checkout);

}  // namespace calvorine_machine::git
