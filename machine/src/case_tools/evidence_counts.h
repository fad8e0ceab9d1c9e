// Counting the files evidence rows point at ahead of checking them, one git run per repository
// instead of one per row and repository. Free functions; any thread (each blocks on git).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "case_tools/evidence.h"

namespace calvorine_machine::mcp::case_ {

// Line counts at the tips, by worktree and path relative to it; none for what is no file there.
using TipLineCounts = std::map<std::pair<std::string, std::string>, std::optional<std::uint64_t>>;

// Every file the rows point at, counted in each repository a check would look in.
TipLineCounts count_pointed_lines(const std::vector<WorkspaceRepo>& repos, const std::vector<Evidence>& rows);
// `check_evidence`, reading the counts from `counted` and running git only for what it lacks.
Refusable<Evidence> check_evidence(const std::vector<WorkspaceRepo>& repos, std::size_t n, Evidence row,
                                   const TipLineCounts& counted);

}  // namespace calvorine_machine::mcp::case_
