/*
 * Maps the payload structs for defining, reviewing and claiming an initiative to JSON. Each
 * `record` specialization is a constant table that pairs JSON keys with pointers to members and
 * marks the keys that may be left out, and one CALVORINE_JSON_PAYLOAD_IMPL line per struct then
 * matches the CALVORINE_JSON_PAYLOAD_CODEC line in the header. The tables stand before those lines
 * because C++ wants an explicit specialization declared before a use that would instantiate the
 * template. Keys are literals separate from member names, so renaming a member leaves the JSON
 * unchanged, while editing a literal changes it.
 */
#include "domain/payloads/initiative_definition.h"

#include "json/record.h"

namespace calvorine_core::json {

// The lambda is called on the spot and its result is `constexpr`, so a key bound to a member that
// does not exist stops the build instead of failing at run time. This table has the key
// `initiative`, holding a name, where the others in this namespace block have `initiativeId`.
template <>
constexpr auto record<domain::payload::InitiativeDescribed> = [] {
  using P = domain::payload::InitiativeDescribed;
  // `description` is optional but has no `omit_none`, because none is an instruction here: it
  // clears the text.
  return record_def("variant EventPayload::InitiativeDescribed",
    field("initiative", &P::initiative),
    field("description", &P::description));
}();

template <>
constexpr auto record<domain::payload::InitiativeCreated> = [] {
  using P = domain::payload::InitiativeCreated;
  // No key has a modifier, so `landAsItGoes` is an ordinary field even when it is false, and the
  // starting state is not left to a default.
  return record_def("variant EventPayload::InitiativeCreated",
    field("initiativeId", &P::initiative_id),
    field("name", &P::name),
    field("state", &P::state),
    field("landAsItGoes", &P::land_as_it_goes));
}();

template <>
constexpr auto record<domain::payload::InitiativeRenamed> = [] {
  using P = domain::payload::InitiativeRenamed;
  return record_def("variant EventPayload::InitiativeRenamed",
    field("initiativeId", &P::initiative_id),
    field("name", &P::name));
}();

template <>
constexpr auto record<domain::payload::InitiativeGoalSet> = [] {
  using P = domain::payload::InitiativeGoalSet;
  // As with `description`, a none goal means "clear it", so the key is not marked as one to leave
  // out.
  return record_def("variant EventPayload::InitiativeGoalSet",
    field("initiativeId", &P::initiative_id),
    field("goal", &P::goal));
}();

template <>
constexpr auto record<domain::payload::InitiativeTargetDateSet> = [] {
  using P = domain::payload::InitiativeTargetDateSet;
  // The date is a string member, so this table handles it as text, and its form is up to whoever
  // builds the payload.
  return record_def("variant EventPayload::InitiativeTargetDateSet",
    field("initiativeId", &P::initiative_id),
    field("targetDate", &P::target_date));
}();

template <>
constexpr auto record<domain::payload::InitiativeCriteriaSet> = [] {
  using P = domain::payload::InitiativeCriteriaSet;
  // `criteria` has no `or_default`: the list replaces the earlier one, so an empty list is a real
  // change that removes every criterion and must not be confused with a missing key.
  return record_def("variant EventPayload::InitiativeCriteriaSet",
    field("initiativeId", &P::initiative_id),
    field("criteria", &P::criteria));
}();

template <>
constexpr auto record<domain::payload::InitiativeStateChanged> = [] {
  using P = domain::payload::InitiativeStateChanged;
  return record_def("variant EventPayload::InitiativeStateChanged",
    field("initiativeId", &P::initiative_id),
    field("state", &P::state));
}();

template <>
constexpr auto record<domain::payload::InitiativeLandingSet> = [] {
  using P = domain::payload::InitiativeLandingSet;
  return record_def("variant EventPayload::InitiativeLandingSet",
    field("initiativeId", &P::initiative_id),
    field("landAsItGoes", &P::land_as_it_goes));
}();

template <>
constexpr auto record<domain::payload::InitiativeBranchPinned> = [] {
  using P = domain::payload::InitiativeBranchPinned;
  return record_def("variant EventPayload::InitiativeBranchPinned",
    field("initiativeId", &P::initiative_id),
    field("branch", &P::branch));
}();

template <>
constexpr auto record<domain::payload::InitiativeCommented> = [] {
  using P = domain::payload::InitiativeCommented;
  return record_def("variant EventPayload::InitiativeCommented",
    field("initiativeId", &P::initiative_id),
    field("body", &P::body));
}();

template <>
constexpr auto record<domain::payload::InitiativeSignedOff> = [] {
  using P = domain::payload::InitiativeSignedOff;
  // `tips` has `or_default` without `omit_empty`: a sign-off lacking the key reads as one with no
  // tips, yet an empty list is still written. The fingerprint has no such fallback.
  return record_def("variant EventPayload::InitiativeSignedOff",
    field("initiativeId", &P::initiative_id),
    field("tips", &P::tips).or_default(),
    field("contentFingerprint", &P::content_fingerprint));
}();

// The modifiers work in two directions: the `omit_` ones decide what is left out on writing,
// `or_default` what a missing key becomes on reading. A key that can be omitted needs both, or an
// event written here could not be read back.
template <>
constexpr auto record<domain::payload::InitiativeReviewCommentAdded> = [] {
  using P = domain::payload::InitiativeReviewCommentAdded;
  // With no severity, the default kind and no ranges, the last three keys are dropped and the keys
  // from `initiativeId` to `endLine` remain; reading restores none, the default kind and an empty
  // list, so the value compares equal to the first. `endLine` may be missing on reading but is not
  // dropped on writing.
  return record_def("variant EventPayload::InitiativeReviewCommentAdded",
    field("initiativeId", &P::initiative_id),
    field("commentId", &P::comment_id),
    field("body", &P::body),
    field("file", &P::file),
    field("line", &P::line),
    field("endLine", &P::end_line).or_default(),
    field("severity", &P::severity).omit_none().or_default(),
    field("kind", &P::kind).omit_default().or_default(),
    field("ranges", &P::ranges).omit_empty().or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeReviewCommentStatusChanged> = [] {
  using P = domain::payload::InitiativeReviewCommentStatusChanged;
  // `commentId` ties this to the InitiativeReviewCommentAdded event with the same id; the
  // comment's text and place are not repeated.
  return record_def("variant EventPayload::InitiativeReviewCommentStatusChanged",
    field("initiativeId", &P::initiative_id),
    field("commentId", &P::comment_id),
    field("status", &P::status));
}();

template <>
constexpr auto record<domain::payload::InitiativeCriterionVerdict> = [] {
  using P = domain::payload::InitiativeCriterionVerdict;
  // `criterion` holds the whole criterion, not a position in the list, so a verdict still says
  // what it judged after InitiativeCriteriaSet replaces that list.
  return record_def("variant EventPayload::InitiativeCriterionVerdict",
    field("initiativeId", &P::initiative_id),
    field("criterion", &P::criterion),
    field("outcome", &P::outcome),
    field("evidence", &P::evidence).omit_none().or_default(),
    field("commit", &P::commit).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeGoalClaimed> = [] {
  using P = domain::payload::InitiativeGoalClaimed;
  // Both summaries may be absent, but `evidence` has no modifier, so a claim without evidence
  // carries an empty list instead of dropping the key.
  return record_def("variant EventPayload::InitiativeGoalClaimed",
    field("initiativeId", &P::initiative_id),
    field("summary", &P::summary).omit_none().or_default(),
    field("changesSummary", &P::changes_summary).omit_none().or_default(),
    field("evidence", &P::evidence));
}();

template <>
constexpr auto record<domain::payload::InitiativeClaimRejected> = [] {
  using P = domain::payload::InitiativeClaimRejected;
  // `missing` is a plain string with no default, so a rejection has to carry the key.
  return record_def("variant EventPayload::InitiativeClaimRejected",
    field("initiativeId", &P::initiative_id),
    field("missing", &P::missing));
}();

template <>
constexpr auto record<domain::payload::InitiativeClaimApproved> = [] {
  using P = domain::payload::InitiativeClaimApproved;
  // The id is the only data; the kind of event carries the meaning. No claim id is recorded, so
  // the claim is found through its initiative.
  return record_def("variant EventPayload::InitiativeClaimApproved",
    field("initiativeId", &P::initiative_id));
}();

template <>
constexpr auto record<domain::payload::InitiativeClaimAccepted> = [] {
  using P = domain::payload::InitiativeClaimAccepted;
  return record_def("variant EventPayload::InitiativeClaimAccepted",
    field("initiativeId", &P::initiative_id));
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain::payload {

// A new payload kind needs its struct with a `kIndex`, the CODEC line in the header, a `record`
// table above and a line here. The indexes run from 112 to 129 in this same order, and the
// steering payloads start at 130, so there is no free number in between to extend this group.
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeDescribed)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeCreated)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeRenamed)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeGoalSet)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeTargetDateSet)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeCriteriaSet)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeStateChanged)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeLandingSet)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeBranchPinned)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeCommented)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeSignedOff)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeReviewCommentAdded)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeReviewCommentStatusChanged)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeCriterionVerdict)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeGoalClaimed)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeClaimRejected)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeClaimApproved)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeClaimAccepted)

}  // namespace calvorine_core::domain::payload
