// Event payload kinds of initiative definition, review and goal claims.
// Plain values; built by whoever records the change, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "domain/case_records.h"
#include "domain/initiative_values.h"
#include "domain/review.h"

namespace calvorine_core::domain::payload {

// `initiative_described`: sets the description of the initiative whose name is `initiative` (its
// name, not its id), or clears it when the description is none.
struct InitiativeDescribed {
  static constexpr std::size_t kIndex = 112;
  std::string initiative;
  std::optional<std::string> description;
  bool operator==(const InitiativeDescribed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeDescribed)

// `initiative_created`: a new initiative with its id, its name, the state it starts in and
// whether its work lands as it goes.
struct InitiativeCreated {
  static constexpr std::size_t kIndex = 113;
  std::string initiative_id;
  std::string name;
  InitiativeState state{};
  bool land_as_it_goes = false;
  bool operator==(const InitiativeCreated&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeCreated)

// `initiative_renamed`: the initiative's new name.
struct InitiativeRenamed {
  static constexpr std::size_t kIndex = 114;
  std::string initiative_id;
  std::string name;
  bool operator==(const InitiativeRenamed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeRenamed)

// `initiative_goal_set`: the initiative's goal text, or none to clear it.
struct InitiativeGoalSet {
  static constexpr std::size_t kIndex = 115;
  std::string initiative_id;
  std::optional<std::string> goal;
  bool operator==(const InitiativeGoalSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeGoalSet)

// `initiative_target_date_set`: the initiative's target date, a calendar date written "YYYY-MM-
// DD", or none to clear it.
struct InitiativeTargetDateSet {
  static constexpr std::size_t kIndex = 116;
  std::string initiative_id;
  std::optional<std::string> target_date;
  bool operator==(const InitiativeTargetDateSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeTargetDateSet)

// `initiative_criteria_set`: the whole list of the initiative's success criteria, replacing the
// list it had.
struct InitiativeCriteriaSet {
  static constexpr std::size_t kIndex = 117;
  std::string initiative_id;
  std::vector<SuccessCriterion> criteria;
  bool operator==(const InitiativeCriteriaSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeCriteriaSet)

// `initiative_state_changed`: the state the initiative moves to.
struct InitiativeStateChanged {
  static constexpr std::size_t kIndex = 118;
  std::string initiative_id;
  InitiativeState state{};
  bool operator==(const InitiativeStateChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeStateChanged)

// `initiative_landing_set`: whether the initiative's work lands as it goes.
struct InitiativeLandingSet {
  static constexpr std::size_t kIndex = 119;
  std::string initiative_id;
  bool land_as_it_goes = false;
  bool operator==(const InitiativeLandingSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeLandingSet)

// `initiative_branch_pinned`: the name of the branch pinned as the initiative's branch.
struct InitiativeBranchPinned {
  static constexpr std::size_t kIndex = 120;
  std::string initiative_id;
  std::string branch;
  bool operator==(const InitiativeBranchPinned&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeBranchPinned)

// `initiative_commented`: a free-text comment on the initiative;
struct InitiativeCommented {
  static constexpr std::size_t kIndex = 121;
  std::string initiative_id;
  std::string body;
  bool operator==(const InitiativeCommented&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeCommented)

// `initiative_signed_off`: a sign-off on the initiative's changes, with the repository commits it
// covers and a fingerprint of the content signed.
struct InitiativeSignedOff {
  static constexpr std::size_t kIndex = 122;
  std::string initiative_id;
  std::vector<CaseTip> tips;
  std::string content_fingerprint;
  bool operator==(const InitiativeSignedOff&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeSignedOff)

// `initiative_review_comment_added`: review comment `commentId` on the initiative's changes: its
// body, the file and lines it points at, its severity and kind, and further ranges.
struct InitiativeReviewCommentAdded {
  static constexpr std::size_t kIndex = 123;
  std::string initiative_id;
  std::string comment_id;
  std::string body;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<ReviewSeverity> severity;
  ReviewCommentKind kind{};
  std::vector<ReviewRange> ranges;
  bool operator==(const InitiativeReviewCommentAdded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeReviewCommentAdded)

// `initiative_review_comment_status_changed`: the new status of the initiative's review comment
// `commentId`.
struct InitiativeReviewCommentStatusChanged {
  static constexpr std::size_t kIndex = 124;
  std::string initiative_id;
  std::string comment_id;
  ReviewCommentStatus status{};
  bool operator==(const InitiativeReviewCommentStatusChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeReviewCommentStatusChanged)

// `initiative_criterion_verdict`: the verdict on one of the initiative's success criteria: the
// criterion, its outcome ("passing" or "failing" for a command or check criterion, which is run;
struct InitiativeCriterionVerdict {
  static constexpr std::size_t kIndex = 125;
  std::string initiative_id;
  SuccessCriterion criterion{};
  VerdictOutcome outcome{};
  std::optional<std::string> evidence;
  std::optional<std::string> commit;
  bool operator==(const InitiativeCriterionVerdict&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeCriterionVerdict)

// `initiative_goal_claimed`: a claim that the initiative's goal is reached, with a summary, a
// summary of the changes and the evidence given for success criteria.
struct InitiativeGoalClaimed {
  static constexpr std::size_t kIndex = 126;
  std::string initiative_id;
  std::optional<std::string> summary;
  std::optional<std::string> changes_summary;
  std::vector<ClaimEvidence> evidence;
  bool operator==(const InitiativeGoalClaimed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeGoalClaimed)

// `initiative_claim_rejected`: the waiting goal claim is rejected;
struct InitiativeClaimRejected {
  static constexpr std::size_t kIndex = 127;
  std::string initiative_id;
  std::string missing;
  bool operator==(const InitiativeClaimRejected&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeClaimRejected)

// `initiative_claim_approved`: the waiting goal claim is approved;
struct InitiativeClaimApproved {
  static constexpr std::size_t kIndex = 128;
  std::string initiative_id;
  bool operator==(const InitiativeClaimApproved&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeClaimApproved)

// `initiative_claim_accepted`: the goal claim is accepted, and the initiative counts as reached.
struct InitiativeClaimAccepted {
  static constexpr std::size_t kIndex = 129;
  std::string initiative_id;
  bool operator==(const InitiativeClaimAccepted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeClaimAccepted)

}  // namespace calvorine_core::domain::payload
