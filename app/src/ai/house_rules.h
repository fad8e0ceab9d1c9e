// Deriving a project's candidate house rules from what its reviews and checks keep finding: the
// evidence read from the ledger, the model's user turn, the lenient reading of its reply and the
// `derive_house_rules` command. The command runs on the job pool; no lock is held while the model answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/common.h"
#include "state/state.h"
#include "domain/review.h"
#include "registry/house_rules.h"

namespace calvorine_lib::ai::house_rules {

using calvorine_core::domain::ReviewCommentStatus;
using calvorine_core::domain::ReviewSeverity;
using commands::AppState;
using commands::CmdResult;
using store::house_rules::HouseRule;

// At most this many rules are proposed and taken from one reply.
inline constexpr std::size_t kMaxCandidates = 8;
// The findings' lines the user turn carries, most recent first, in bytes.
inline constexpr std::size_t kFindingsBudget = 60'000;

struct FindingRecord {
  std::string text;
  std::optional<std::string> file;
  std::optional<ReviewSeverity> severity;
  ReviewCommentStatus status = ReviewCommentStatus::Open;
  bool operator==(const FindingRecord&) const = default;
};

struct CheckFailureRecord {
  std::string repo;
  std::string name;
  std::uint64_t failed_runs = 0;
  std::string last_command;
  std::string last_output;  // trimmed, its last 400 characters
  bool operator==(const CheckFailureRecord&) const = default;
};

struct DeriveOutcome {
  std::vector<HouseRule> candidates;
  std::uint64_t findings = 0;
  std::uint64_t check_failures = 0;
};
void write_json(std::string& out, const DeriveOutcome& o);

extern const char* const kDerivationPreamble;

// Each repository's name: the last component of its path, or "repo" when it has none.
std::vector<std::string> repo_names(const std::vector<std::string>& repo_paths);

// One record per finding in the order first recorded, with its latest status.
CmdResult<std::vector<FindingRecord>> review_corpus(commands::sqlite::Connection& conn);
// One record per (repository, check) that failed at least once: no exit code, timed out or non-zero.
CmdResult<std::vector<CheckFailureRecord>> check_failure_corpus(commands::sqlite::Connection& conn);

std::string build_derivation_prompt(const std::vector<FindingRecord>& findings,
                                    const std::vector<CheckFailureRecord>& failures,
                                    const std::vector<HouseRule>& existing, const std::vector<std::string>& repos);
// Up to eight candidates with fresh ids; anything unreadable gives none.
std::vector<HouseRule> parse_rule_candidates(std::string_view reply, const std::vector<std::string>& repos);

CmdResult<DeriveOutcome> derive_house_rules(AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::ai::house_rules
