// One repository's impact between two revisions as the code index's own record, through the same
// process-wide memo as the review page's impact view (impact_range.cpp, one mutex held for lookup
// and store only). Never fails: trouble travels in `error`. Any thread; runs git and the index.
#pragma once

#include <optional>
#include <string>

#include "impact/records.h"
#include "store/error.h"

namespace calvorine_machine::git {

struct ImpactBetween {
  std::string repo;
  std::optional<calvorine_index::impact::Impact> impact;
  std::optional<std::string> error;

  // `from` is a revision, or the trouble met while finding one (then nothing is resolved and its
  // text is the answer's error); `from`, then `to`, are resolved to commits in `dir`.
  static ImpactBetween between(const std::string& dir, const std::string& repo,
                               const calvorine_core::store::Result<std::string>& from, const std::string& to);
};

}  // namespace calvorine_machine::git
