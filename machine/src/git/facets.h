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

// `from`, then `to`, resolved in `dir` ("`{}` names no commit in this repo" for the first that
// does not, an option-like text included); `repo` is copied into the answer. A range that resolves
// answers the code index's facets of its hunks, or the index's error text.
RepoFacets facets_range(const std::string& dir, const std::string& repo, const std::string& from,
                        const std::string& to);

}  // namespace calvorine_machine::git
