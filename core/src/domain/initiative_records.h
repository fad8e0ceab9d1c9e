// An initiative's read model and its sub-records (verdicts, claims, driver, park, check-ins,
// spin-offs, wakes, proposals) with their JSON forms and the questions asked of them. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/actor.h"
#include "domain/case_records.h"
#include "domain/handoff.h"
#include "domain/initiative_values.h"
#include "domain/plan_records.h"
#include "domain/review.h"
#include "json/codec.h"
#include "task_values/workflow.h"

namespace calvorine_core::domain {

// The newest verdict on one criterion; it does not name the criterion, it stands beside it.
struct CriterionVerdict {
  VerdictOutcome outcome{};
  std::int64_t at = 0;
  std::optional<std::string> evidence{};
  std::optional<std::string> commit{};
  Actor by{};
  bool operator==(const CriterionVerdict&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CriterionVerdict)

struct ClaimRejection {
  std::int64_t at = 0;
  std::string missing{};
  bool operator==(const ClaimRejection&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ClaimRejection)

// The newest Goal Claim; a rejected one stays, with its rejection on it.
struct GoalClaim {
  std::int64_t at = 0;
  Actor by{};
  std::optional<std::string> summary{};
  std::optional<std::string> changes_summary{};
  std::vector<ClaimEvidence> evidence{};
  std::optional<ClaimRejection> rejected{};
  std::optional<std::int64_t> approved_at{};
  std::optional<std::int64_t> accepted_at{};
  bool operator==(const GoalClaim&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(GoalClaim)

// The machine that drives an initiative's Steward.
struct InitiativeDriver {
  std::string replica_id{};
  std::optional<std::string> replica_label{};
  std::optional<std::string> user_id{};
  std::int64_t claimed_at = 0;
  bool operator==(const InitiativeDriver&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InitiativeDriver)

struct InitiativePark {
  ParkCause cause{};
  std::string reason{};
  std::int64_t at = 0;
  bool operator==(const InitiativePark&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InitiativePark)

struct CheckIn {
  std::int64_t at = 0;
  std::string summary{};
  bool quiet = false;
  std::optional<std::uint8_t> vaz_percent{};
  bool operator==(const CheckIn&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CheckIn)

struct SpinOff {
  std::string task_id{};
  std::string from_task_id{};
  std::int64_t filed_at = 0;
  bool triaged = false;
  bool operator==(const SpinOff&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SpinOff)

struct WakeRecord {
  std::string id{};
  std::string trigger{};
  std::int64_t started_at = 0;
  std::uint32_t landed = 0;
  std::uint32_t members = 0;
  std::optional<std::int64_t> ended_at{};
  std::optional<std::string> saw{};
  std::optional<std::string> decided{};
  std::optional<std::uint64_t> cost_cents{};
  std::optional<std::string> waiting_on{};
  bool operator==(const WakeRecord&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(WakeRecord)

struct ProposalAnswer {
  bool accepted = false;
  std::optional<std::string> reason{};
  std::int64_t at = 0;
  Actor by{};
  bool operator==(const ProposalAnswer&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProposalAnswer)

// A change the Steward proposed, with the user's answer once given.
struct Proposal {
  std::string id{};
  ProposedChange change{};
  std::string reason{};
  std::int64_t at = 0;
  Actor by{};
  std::optional<ProposalAnswer> answer{};
  bool operator==(const Proposal&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Proposal)

// A group of tasks driven toward a goal, as folded from the project stream.
struct Initiative {
  std::string id{};
  std::string name{};
  std::optional<std::string> goal{};
  std::optional<std::string> target_date{};
  std::vector<SuccessCriterion> success_criteria{};
  InitiativeState state = InitiativeState::Active;
  bool land_as_it_goes = false;
  std::optional<std::string> branch{};
  std::vector<std::optional<CriterionVerdict>> verdicts{};  // one per success criterion
  std::optional<GoalClaim> claim{};
  std::optional<StewardSettings> steward{};
  std::optional<InitiativeDriver> driver{};
  std::optional<InitiativePark> parked{};
  std::optional<CheckIn> last_check_in{};
  std::optional<std::uint64_t> spent_cents{};
  std::optional<std::uint64_t> budget_noticed{};
  std::optional<std::uint32_t> filing_limit_noticed{};
  std::vector<PlanRevision> plan_revisions{};
  std::vector<Proposal> proposals{};
  std::optional<WakeRecord> last_wake{};
  std::uint64_t wake_spent_cents = 0;
  std::vector<std::string> start_order{};
  std::vector<std::vector<std::string>> kept_apart{};
  std::vector<SpinOff> spin_offs{};
  std::vector<SignOff> sign_offs{};
  std::vector<ReviewFinding> review_findings{};

  // An initiative known only from a name in use: id "initiative:" + initiative_key(name), the
  // trimmed name, active, landing as it goes, nothing else set.
  static Initiative carried_over(std::string_view name);

  // Whether `replica_id` (exact bytes) drives it now: active, stewarded, not parked, its driver.
  bool is_driven_by(std::string_view replica_id) const;
  // Whether one kept-apart group holds both tasks; never for a task and itself.
  bool keeps_apart(std::string_view a, std::string_view b) const;
  // The newest plan revision that is not superseded; null when there is none.
  const PlanRevision* current_plan() const;
  // The current plan when it is approved; null otherwise.
  const PlanRevision* approved_plan() const;
  // The first spin-off record of `task_id`; null when the task is no spin-off.
  const SpinOff* spin_off(std::string_view task_id) const;
  // Whether `task_id` is a spin-off that no logged wake has seen yet.
  bool awaits_triage(std::string_view task_id) const;
  // The goal trimmed; none when absent or blank.
  std::optional<std::string> goal_text() const;
  // The proposals without an answer, in list order (views into `proposals`).
  std::vector<const Proposal*> open_proposals() const;
  // Whether an open "criterion" proposal would correct `criterion` (its `from` equals it).
  bool awaits_criterion_correction(const SuccessCriterion& criterion) const;
  // Whether an open "file" proposal names `task_id` with a title of the same name key as `title`.
  bool awaits_filing(std::string_view task_id, std::string_view title) const;

  bool operator==(const Initiative&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Initiative)

// The branch of an initiative: its pinned branch, else prefix + lower-cased key + "-initiative-"
// + the name's slug (or "initiative") + "-" + six hex digits of the FNV-1a hash of its id.
std::string initiative_branch_name_under(std::string_view prefix, std::string_view key, const Initiative& initiative);
// "initiative-" + sixteen hex digits of the FNV-1a hash of "{project}/{initiative}": the name of
// the initiative's shared workspace directory.
std::string initiative_workspace_key(std::string_view project_id, std::string_view initiative_id);

}  // namespace calvorine_core::domain
