// Reading the change set between two commits from git's name-status listing and its zero-context
// patch. Plain blocking functions without shared state; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "facade/index.h"
#include "impact/change_set.h"

namespace calvorine_index::impact {

// The full commit id a revision names; "git rev-parse {rev}: `{rev}` names no commit" otherwise.
Result<std::string> commit(const std::string& repo, const std::string& revision);
// The changed files between two commits with their hunks.
Result<ChangeSet> between(const std::string& repo, const std::string& base, const std::string& head);

// A comment, attribute or decorator line that stands in front of a definition.
bool is_lead_in(std::string_view line);

// `diff --name-status -z` output into files without hunks.
std::vector<ChangedFile> parse_name_status(std::string_view listing);
// The [start, end) byte ranges of each "diff --git " section of a patch.
std::vector<std::pair<std::size_t, std::size_t>> split_patch(std::string_view patch);
// One side of a hunk header ("12,3" or "12") into start and count.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_hunk_header(std::string_view side);
// The hunks of one patch section.
std::vector<Hunk> read_hunks(std::string_view section);

}  // namespace calvorine_index::impact
