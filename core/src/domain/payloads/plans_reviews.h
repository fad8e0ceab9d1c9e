// Event payload kinds of plans, cases, evidence, tours, probes, hand-offs, findings and reviews.
// Plain values; built by whoever records the change, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "domain/case_records.h"
#include "domain/handoff.h"
#include "domain/review.h"

namespace calvorine_core::domain::payload {

// `plan_proposed`: a new revision `revisionId` of the task's plan, with the plan text, the agent
// session and the plan file it came with, and whether the user wrote it.
struct PlanProposed {
  static constexpr std::size_t kIndex = 35;
  std::string revision_id;
  std::string text;
  std::optional<std::string> session_id;
  std::optional<std::string> plan_file;
  bool user_authored = false;
  bool operator==(const PlanProposed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PlanProposed)

// `plan_superseded`: plan revision `revisionId` was superseded, with the feedback that was given
// on it.
struct PlanSuperseded {
  static constexpr std::size_t kIndex = 36;
  std::string revision_id;
  std::string feedback;
  bool operator==(const PlanSuperseded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PlanSuperseded)

// `plan_approved`: plan revision `revisionId` was approved.
struct PlanApproved {
  static constexpr std::size_t kIndex = 37;
  std::string revision_id;
  bool operator==(const PlanApproved&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PlanApproved)

// `plan_split`: plan revision `revisionId` is to be split into sub-tasks instead of being carried
// out in this task.
struct PlanSplit {
  static constexpr std::size_t kIndex = 38;
  std::string revision_id;
  bool operator==(const PlanSplit&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PlanSplit)

// `plan_set_aside`: plan revision `revisionId` was set aside.
struct PlanSetAside {
  static constexpr std::size_t kIndex = 39;
  std::string revision_id;
  bool operator==(const PlanSetAside&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(PlanSetAside)

// `case_submitted`: revision `revisionId` of the case the agent files for the task's work, which
// a reviewer reads first: the need, the approach, the alternatives it rejected, the implications,
// its evidence, the repository commits it speaks for, the agent session, a short summary and
// screenshots.
struct CaseSubmitted {
  static constexpr std::size_t kIndex = 40;
  std::string revision_id;
  std::string need;
  std::string approach;
  std::vector<RejectedAlternative> rejected;
  std::string implications;
  std::vector<Evidence> evidence;
  std::vector<CaseTip> tips;
  std::optional<std::string> session_id;
  std::optional<std::string> tldr;
  std::vector<CaseScreenshot> screenshots;
  bool operator==(const CaseSubmitted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CaseSubmitted)

// `signed_off`: a sign-off on the changes named by `subject` (all of them, or one slice), with
// the repository commits it covers and a fingerprint of the content signed.
struct SignedOff {
  static constexpr std::size_t kIndex = 41;
  SignOffSubject subject{};
  std::vector<CaseTip> tips;
  std::string content_fingerprint;
  bool operator==(const SignedOff&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(SignedOff)

// `evidence_checked`: the check of one piece of evidence of case revision `caseRevision`, named
// by its position `evidenceIndex` in that revision's evidence, with a verdict and a note.
struct EvidenceChecked {
  static constexpr std::size_t kIndex = 42;
  std::string case_revision;
  std::uint32_t evidence_index = 0;
  EvidenceVerdict verdict{};
  std::string note;
  bool operator==(const EvidenceChecked&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(EvidenceChecked)

// `evidence_found`: one piece of evidence found for case revision `caseRevision`.
struct EvidenceFound {
  static constexpr std::size_t kIndex = 43;
  std::string case_revision;
  Evidence evidence{};
  bool operator==(const EvidenceFound&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(EvidenceFound)

// `tour_recorded`: a tour through the changes named by `subject` (a task's or an initiative's),
// as a list of stops, with the repository commits it was taken at.
struct TourRecorded {
  static constexpr std::size_t kIndex = 44;
  ChangesSubject subject{};
  std::vector<TourStop> stops;
  std::vector<CaseTip> tips;
  bool operator==(const TourRecorded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(TourRecorded)

// `probe_verified`: the verification of probe `probe` over the changes named by `subject`: its
// reading, the one line its card leads with (`summary`), the numbered places it looked at with a
// verdict on each, and the repository commits it was checked at.
struct ProbeVerified {
  static constexpr std::size_t kIndex = 45;
  ChangesSubject subject{};
  std::string probe;
  std::string reading;
  std::string summary;
  std::vector<ProbePlace> places;
  std::vector<CaseTip> tips;
  bool operator==(const ProbeVerified&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ProbeVerified)

// `findings_handed_off`: review findings on the changes named by `subject`, handed to the task's
// author as hand-off `handoffId`, with the repository commits they concern, the hand-off named by
// `forkFrom` when there is one, and the commits in `answeringTips` when there are any.
struct FindingsHandedOff {
  static constexpr std::size_t kIndex = 46;
  std::string handoff_id;
  ChangesSubject subject{};
  std::vector<HandedFinding> findings;
  std::vector<CaseTip> tips;
  std::optional<std::string> fork_from;
  std::vector<CaseTip> answering_tips;
  bool operator==(const FindingsHandedOff&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(FindingsHandedOff)

// `finding_answered`: the author's answer to finding `commentId` of hand-off `handoffId`, with
// the repository commits of the answer.
struct FindingAnswered {
  static constexpr std::size_t kIndex = 47;
  std::string handoff_id;
  std::string comment_id;
  FindingAnswer answer{};
  std::vector<CaseTip> tips;
  bool operator==(const FindingAnswered&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(FindingAnswered)

// `finding_answer_checked`: the check of the answer to finding `commentId` of hand-off
// `handoffId`, with a verdict and a note.
struct FindingAnswerChecked {
  static constexpr std::size_t kIndex = 48;
  std::string handoff_id;
  std::string comment_id;
  EvidenceVerdict verdict{};
  std::string note;
  bool operator==(const FindingAnswerChecked&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(FindingAnswerChecked)

// `finding_reopened`: finding `commentId` of hand-off `handoffId` was reopened, with the reply
// that reopens it.
struct FindingReopened {
  static constexpr std::size_t kIndex = 49;
  std::string handoff_id;
  std::string comment_id;
  std::string reply;
  bool operator==(const FindingReopened&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(FindingReopened)

// `review_comment_added`: review comment `commentId` on the task's changes: its title and body,
// the file and lines it points at, its severity and kind, further ranges, the case claim or slice
// it is tied to, the review aspect and the reviewer.
struct ReviewCommentAdded {
  static constexpr std::size_t kIndex = 79;
  std::string comment_id;
  std::optional<std::string> title;
  std::string body;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<ReviewSeverity> severity;
  ReviewCommentKind kind{};
  std::vector<ReviewRange> ranges;
  std::optional<CaseClaim> case_claim;
  std::optional<SliceAnchor> slice;
  std::optional<std::string> aspect;
  std::optional<ReviewerTag> reviewer;
  bool operator==(const ReviewCommentAdded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ReviewCommentAdded)

// `review_comment_status_changed`: the new status of review comment `commentId`.
struct ReviewCommentStatusChanged {
  static constexpr std::size_t kIndex = 80;
  std::string comment_id;
  ReviewCommentStatus status{};
  bool operator==(const ReviewCommentStatusChanged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ReviewCommentStatusChanged)

// `review_verdict_submitted`: review verdict `verdictId` on the task's changes: pass or fail, a
// summary, what was not checked, and the reviewer.
struct ReviewVerdictSubmitted {
  static constexpr std::size_t kIndex = 81;
  std::string verdict_id;
  ReviewVerdict verdict{};
  std::string summary;
  std::optional<std::string> not_checked;
  std::optional<ReviewerTag> reviewer;
  bool operator==(const ReviewVerdictSubmitted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ReviewVerdictSubmitted)

}  // namespace calvorine_core::domain::payload
