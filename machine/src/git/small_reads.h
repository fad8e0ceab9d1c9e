// The small reads several git commands of this folder share: whether a name resolves, a read's
// text or nothing, and the refusals for a missing base branch and a bad branch name. Only this
// folder's .cpp files include it; any thread (`verifies` runs git).
#pragma once

#include <string>

#include "git/runner.h"

namespace calvorine_machine::git {

// `rev` resolves in `dir` (never for text that would read as an option).
inline bool verifies(const std::string& dir, const std::string& rev) {
  if (option_like(rev)) return false;
  return git_indexed(dir, {"rev-parse", "--verify", "--quiet", rev}).has_value();
}

inline std::string or_empty(const Result<std::string>& r) { return r ? *r : std::string(); }

inline StoreError missing_base(const std::string& base) {
  return StoreError::other("base branch `" + base + "` does not exist in this repo, so its work cannot be compared against it");
}

inline Result<void> refuse_bad_branch(const std::string& name) {
  if (valid_ref_name(name)) return {};
  return std::unexpected(StoreError::other("`" + name + "` is not a branch name git accepts"));
}

}  // namespace calvorine_machine::git
