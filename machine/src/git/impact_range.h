// The code impact and the contract delta of a range between two revisions, as the review page asks
// for them: both ends resolved to commits, the answer computed by the code index and kept in a
// small process-wide memo per view (each behind its own mutex, held for lookup and store only). Never fails: trouble travels in "error". Any
// thread; runs git and opens the repository's code index.
#pragma once

#include <optional>
#include <string>

#include "json/codec.h"
#include "json/value.h"

namespace calvorine_machine::git {

// A code index answer as its own JSON text, so its keys keep their order.
struct ImpactText {
  std::string json;
  bool operator==(const ImpactText&) const = default;
};
void write_json(std::string& out, const ImpactText& v);
calvorine_core::json::Value to_value(const ImpactText& v);
calvorine_core::json::Result<void> read_json(calvorine_core::json::Source& src, ImpactText& out);

// Keys "repo", "impact", "error", always written.
struct RepoImpact {
  std::string repo;
  std::optional<ImpactText> impact;
  std::optional<std::string> error;
  bool operator==(const RepoImpact&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoImpact)

// `from`, then `to`, resolved in `dir` ("`{}` names no commit in this repo" for the first that
// does not, an option-like text included); `repo` is copied into the answer.
RepoImpact impact_range(const std::string& dir, const std::string& repo, const std::string& from, const std::string& to);
// The impact of the commits a worktree's HEAD made since it left `base` (its fork point from the
// base, then "HEAD"); a base that does not exist is the record's error and nothing is resolved.
RepoImpact impact_worktree(const std::string& worktree, const std::string& repo, const std::string& base);

// Keys "repo", "contract", "error", always written.
struct RepoContract {
  std::string repo;
  std::optional<ImpactText> contract;  // the code index's contract delta
  std::optional<std::string> error;
  bool operator==(const RepoContract&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoContract)

RepoContract contract_range(const std::string& dir, const std::string& repo, const std::string& from,
                            const std::string& to);

// Most ranges each memo keeps; the longest stored goes first.
inline constexpr std::size_t kImpactMemo = 24;
void clear_impact_memo_for_tests();
// The facets memo as well (facets.cpp).
void clear_facets_memo_for_tests();

}  // namespace calvorine_machine::git
