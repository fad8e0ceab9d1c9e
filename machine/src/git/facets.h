// The change facets of a range between two revisions, as the review page asks for them: the range's
// ends resolved to commits, the labelling left to the code index. Never fails: trouble travels in
// the answer's "error". Any thread; runs git.
#pragma once

#include <optional>
#include <string>

#include "json/codec.h"
#include "json/value.h"

namespace calvorine_machine::git {

// Keys "repo", "facets", "error", always written.
struct RepoFacets {
  std::string repo;
  std::optional<calvorine_core::json::Value> facets;  // the code index's labels of the change's hunks
  std::optional<std::string> error;
  bool operator==(const RepoFacets&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoFacets)

// The labelling needs the code index, which this program does not carry yet, so a range whose
// ends resolve answers that text as its error.
inline constexpr const char* kNoCodeIndex = "the code index is not part of this build, so hunks cannot be labelled";

// `from`, then `to`, resolved in `dir` ("`{}` names no commit in this repo" for the first that
// does not, an option-like text included); `repo` is copied into the answer.
RepoFacets facets_range(const std::string& dir, const std::string& repo, const std::string& from,
                        const std::string& to);

}  // namespace calvorine_machine::git
