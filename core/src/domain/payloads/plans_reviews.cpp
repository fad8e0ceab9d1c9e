/*
 * Maps the payloads for plans, submitted cases, evidence checks, tours, probes, hand-offs and
 * reviews to JSON objects, one record specialization per payload type, followed by the macro lines
 * that supply their codecs. What varies between fields is how absence is handled. A bare field is
 * written and expected on reading; or_default lets an older or shorter object lack the key; an
 * omit rule also drops the key on writing when the value is empty or default. Where an omit rule
 * appears it is paired with or_default, because a dropped key must still be readable.
 */
#include "domain/payloads/plans_reviews.h"

#include "json/record.h"

namespace calvorine_core::json {

// The last three fields may be missing on reading but have no omit rule, so they are still written
// when unset. A plan with no session, no file and userAuthored false therefore has all five keys.
template <>
constexpr auto record<domain::payload::PlanProposed> = [] {
  using P = domain::payload::PlanProposed;
  return record_def("variant EventPayload::PlanProposed",
    field("revisionId", &P::revision_id),
    field("text", &P::text),
    field("sessionId", &P::session_id).or_default(),
    field("planFile", &P::plan_file).or_default(),
    field("userAuthored", &P::user_authored).or_default());
}();

// Missing feedback reads as an empty string, so after reading, an absent key and empty feedback
// look the same.
template <>
constexpr auto record<domain::payload::PlanSuperseded> = [] {
  using P = domain::payload::PlanSuperseded;
  return record_def("variant EventPayload::PlanSuperseded",
    field("revisionId", &P::revision_id),
    field("feedback", &P::feedback).or_default());
}();

// PlanApproved, PlanSplit and PlanSetAside share this single-key shape, so the fields alone cannot
// tell them apart; the kind has to be known from outside the object.
template <>
constexpr auto record<domain::payload::PlanApproved> = [] {
  using P = domain::payload::PlanApproved;
  return record_def("variant EventPayload::PlanApproved",
    field("revisionId", &P::revision_id));
}();

template <>
constexpr auto record<domain::payload::PlanSplit> = [] {
  using P = domain::payload::PlanSplit;
  return record_def("variant EventPayload::PlanSplit",
    field("revisionId", &P::revision_id));
}();

template <>
constexpr auto record<domain::payload::PlanSetAside> = [] {
  using P = domain::payload::PlanSetAside;
  return record_def("variant EventPayload::PlanSetAside",
    field("revisionId", &P::revision_id));
}();

// rejected, evidence, tips and sessionId are written even when empty, while tldr and screenshots
// are dropped when they hold nothing. Evidence order matters, since EvidenceChecked points into
// this list by position.
template <>
constexpr auto record<domain::payload::CaseSubmitted> = [] {
  using P = domain::payload::CaseSubmitted;
  return record_def("variant EventPayload::CaseSubmitted",
    field("revisionId", &P::revision_id),
    field("need", &P::need),
    field("approach", &P::approach),
    field("rejected", &P::rejected).or_default(),
    field("implications", &P::implications),
    field("evidence", &P::evidence).or_default(),
    field("tips", &P::tips).or_default(),
    field("sessionId", &P::session_id).or_default(),
    field("tldr", &P::tldr).omit_none().or_default(),
    field("screenshots", &P::screenshots).omit_empty().or_default());
}();

template <>
constexpr auto record<domain::payload::SignedOff> = [] {
  using P = domain::payload::SignedOff;
  return record_def("variant EventPayload::SignedOff",
    field("subject", &P::subject),
    field("tips", &P::tips).or_default(),
    field("contentFingerprint", &P::content_fingerprint));
}();

// evidenceIndex starts at 0 in the struct but has no or_default here, so that initializer does not
// make the key optional: a check must name its evidence explicitly. The same goes for verdict.
// Only note may be left out, reading as empty text.
template <>
constexpr auto record<domain::payload::EvidenceChecked> = [] {
  using P = domain::payload::EvidenceChecked;
  return record_def("variant EventPayload::EvidenceChecked",
    field("caseRevision", &P::case_revision),
    field("evidenceIndex", &P::evidence_index),
    field("verdict", &P::verdict),
    field("note", &P::note).or_default());
}();

template <>
constexpr auto record<domain::payload::EvidenceFound> = [] {
  using P = domain::payload::EvidenceFound;
  return record_def("variant EventPayload::EvidenceFound",
    field("caseRevision", &P::case_revision),
    field("evidence", &P::evidence));
}();

template <>
constexpr auto record<domain::payload::TourRecorded> = [] {
  using P = domain::payload::TourRecorded;
  return record_def("variant EventPayload::TourRecorded",
    field("subject", &P::subject),
    field("stops", &P::stops),
    field("tips", &P::tips).or_default());
}();

// reading may be absent and then becomes an empty string, whereas summary and places are expected.
// An empty places list is still written as a key.
template <>
constexpr auto record<domain::payload::ProbeVerified> = [] {
  using P = domain::payload::ProbeVerified;
  return record_def("variant EventPayload::ProbeVerified",
    field("subject", &P::subject),
    field("probe", &P::probe),
    field("reading", &P::reading).or_default(),
    field("summary", &P::summary),
    field("places", &P::places),
    field("tips", &P::tips).or_default());
}();

// The two commit lists are treated differently: an empty tips is written, an empty answeringTips
// is dropped. A hand-off with neither commits nor a fork has just handoffId, subject, findings and
// tips.
template <>
constexpr auto record<domain::payload::FindingsHandedOff> = [] {
  using P = domain::payload::FindingsHandedOff;
  return record_def("variant EventPayload::FindingsHandedOff",
    field("handoffId", &P::handoff_id),
    field("subject", &P::subject),
    field("findings", &P::findings),
    field("tips", &P::tips).or_default(),
    field("forkFrom", &P::fork_from).omit_none().or_default(),
    field("answeringTips", &P::answering_tips).omit_empty().or_default());
}();

// A finding is addressed by handoffId and commentId together, here and in the checked and reopened
// payloads below, so neither has a default.
template <>
constexpr auto record<domain::payload::FindingAnswered> = [] {
  using P = domain::payload::FindingAnswered;
  return record_def("variant EventPayload::FindingAnswered",
    field("handoffId", &P::handoff_id),
    field("commentId", &P::comment_id),
    field("answer", &P::answer),
    field("tips", &P::tips).or_default());
}();

template <>
constexpr auto record<domain::payload::FindingAnswerChecked> = [] {
  using P = domain::payload::FindingAnswerChecked;
  return record_def("variant EventPayload::FindingAnswerChecked",
    field("handoffId", &P::handoff_id),
    field("commentId", &P::comment_id),
    field("verdict", &P::verdict),
    field("note", &P::note).or_default());
}();

template <>
constexpr auto record<domain::payload::FindingReopened> = [] {
  using P = domain::payload::FindingReopened;
  return record_def("variant EventPayload::FindingReopened",
    field("handoffId", &P::handoff_id),
    field("commentId", &P::comment_id),
    field("reply", &P::reply));
}();

// The optional members follow three patterns. file and line are plain fields and keep their keys
// when unset; endLine is also written when unset but may be missing on reading; the others, from
// title to reviewer, are dropped when unset. kind is dropped when it equals ReviewCommentKind{},
// so changing which enumerator has that value would change how existing objects without the key
// are read.
template <>
constexpr auto record<domain::payload::ReviewCommentAdded> = [] {
  using P = domain::payload::ReviewCommentAdded;
  return record_def("variant EventPayload::ReviewCommentAdded",
    field("commentId", &P::comment_id),
    field("title", &P::title).omit_none().or_default(),
    field("body", &P::body),
    field("file", &P::file),
    field("line", &P::line),
    field("endLine", &P::end_line).or_default(),
    field("severity", &P::severity).omit_none().or_default(),
    field("kind", &P::kind).omit_default().or_default(),
    field("ranges", &P::ranges).omit_empty().or_default(),
    field("caseClaim", &P::case_claim).omit_none().or_default(),
    field("slice", &P::slice).omit_none().or_default(),
    field("aspect", &P::aspect).omit_none().or_default(),
    field("reviewer", &P::reviewer).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::ReviewCommentStatusChanged> = [] {
  using P = domain::payload::ReviewCommentStatusChanged;
  return record_def("variant EventPayload::ReviewCommentStatusChanged",
    field("commentId", &P::comment_id),
    field("status", &P::status));
}();

// verdict has no or_default, so a missing key is not quietly taken as the value-initialized
// ReviewVerdict.
template <>
constexpr auto record<domain::payload::ReviewVerdictSubmitted> = [] {
  using P = domain::payload::ReviewVerdictSubmitted;
  return record_def("variant EventPayload::ReviewVerdictSubmitted",
    field("verdictId", &P::verdict_id),
    field("verdict", &P::verdict),
    field("summary", &P::summary),
    field("notChecked", &P::not_checked).omit_none().or_default(),
    field("reviewer", &P::reviewer).omit_none().or_default());
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain::payload {

// A new payload needs a struct and codec line in the header, a record specialization above, and a
// line here. The specialization must come first, because C++ requires it to be declared before any
// use that would instantiate the template.
CALVORINE_JSON_PAYLOAD_IMPL(PlanProposed)
CALVORINE_JSON_PAYLOAD_IMPL(PlanSuperseded)
CALVORINE_JSON_PAYLOAD_IMPL(PlanApproved)
CALVORINE_JSON_PAYLOAD_IMPL(PlanSplit)
CALVORINE_JSON_PAYLOAD_IMPL(PlanSetAside)
CALVORINE_JSON_PAYLOAD_IMPL(CaseSubmitted)
CALVORINE_JSON_PAYLOAD_IMPL(SignedOff)
CALVORINE_JSON_PAYLOAD_IMPL(EvidenceChecked)
CALVORINE_JSON_PAYLOAD_IMPL(EvidenceFound)
CALVORINE_JSON_PAYLOAD_IMPL(TourRecorded)
CALVORINE_JSON_PAYLOAD_IMPL(ProbeVerified)
CALVORINE_JSON_PAYLOAD_IMPL(FindingsHandedOff)
CALVORINE_JSON_PAYLOAD_IMPL(FindingAnswered)
CALVORINE_JSON_PAYLOAD_IMPL(FindingAnswerChecked)
CALVORINE_JSON_PAYLOAD_IMPL(FindingReopened)
CALVORINE_JSON_PAYLOAD_IMPL(ReviewCommentAdded)
CALVORINE_JSON_PAYLOAD_IMPL(ReviewCommentStatusChanged)
CALVORINE_JSON_PAYLOAD_IMPL(ReviewVerdictSubmitted)

}  // namespace calvorine_core::domain::payload
