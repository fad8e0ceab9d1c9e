/*
 * Maps plan decisions, choice authors, plan revisions and decision requests to JSON, and stamps a
 * choice author from an event. Each record ties JSON keys to members, and the macros after it
 * supply the codecs that the header declares. A record must come before the macro that uses it,
 * since a template has to be specialised before its first use. The requested decision is a tagged
 * union, so it needs a record per alternative as well as a tag table.
 */
#include "domain/plan_records.h"

#include "domain/event.h"

#include "json/record.h"

namespace calvorine_core::json {

using RPD = domain::RequestedPlanDecision;
template <>
constexpr auto record<RPD::Implement> = record_def("variant RequestedPlanDecision::Implement");
template <>
constexpr auto record<RPD::Refine> =
    record_def("variant RequestedPlanDecision::Refine", field("feedback", &RPD::Refine::feedback));
template <>
constexpr auto record<RPD::Split> = record_def("variant RequestedPlanDecision::Split");
template <>
constexpr auto record<RPD::Leave> = record_def("variant RequestedPlanDecision::Leave");
template <>
constexpr auto record<RPD::Ask> =
    record_def("variant RequestedPlanDecision::Ask", field("question", &RPD::Ask::question),
               field("commentId", &RPD::Ask::comment_id));

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(RequestedPlanDecision::Implement)
CALVORINE_JSON_RECORD_IMPL(RequestedPlanDecision::Refine)
CALVORINE_JSON_RECORD_IMPL(RequestedPlanDecision::Split)
CALVORINE_JSON_RECORD_IMPL(RequestedPlanDecision::Leave)
CALVORINE_JSON_RECORD_IMPL(RequestedPlanDecision::Ask)

namespace {
// The table holds no types, so position ties a tag to its alternative: "refine" at index 1 goes
// with Refine at index 1 of the variant. Add or move both in step.
constexpr std::string_view kDecisionTags[] = {"implement", "refine", "split", "leave", "ask"};
constexpr json::TaggedDef kDecisionDef{"kind", "RequestedPlanDecision", kDecisionTags};
}  // namespace

CALVORINE_JSON_TAGGED_IMPL(RequestedPlanDecision, kDecisionDef)

}  // namespace calvorine_core::domain

namespace calvorine_core::json {

template <>
constexpr auto record<domain::ChoiceAuthor> =
    record_def("ChoiceAuthor", field("actor", &domain::ChoiceAuthor::actor),
               field("replicaId", &domain::ChoiceAuthor::replica_id),
               field("authorUserId", &domain::ChoiceAuthor::author_user_id), field("at", &domain::ChoiceAuthor::at));

using PR = domain::PlanRevision;
// The optional members are left out when none, while userAuthored has no omit rule and is written
// even when false.
template <>
constexpr auto record<PR> = record_def(
    "PlanRevision", field("id", &PR::id), field("number", &PR::number), field("text", &PR::text),
    field("sessionId", &PR::session_id).omit_none().or_default(),
    field("planFile", &PR::plan_file).omit_none().or_default(),
    field("userAuthored", &PR::user_authored).or_default(), field("proposedAt", &PR::proposed_at),
    field("status", &PR::status), field("feedback", &PR::feedback).omit_none().or_default(),
    field("decidedAt", &PR::decided_at).omit_none().or_default());

using PDR = domain::PlanDecisionRequest;
template <>
constexpr auto record<PDR> = record_def(
    "PlanDecisionRequest", field("id", &PDR::id), field("revisionId", &PDR::revision_id),
    field("decision", &PDR::decision), field("requestedAt", &PDR::requested_at),
    field("expiresAt", &PDR::expires_at), field("canceled", &PDR::canceled).or_default(),
    field("requestedBy", &PDR::requested_by).omit_none().or_default(),
    field("honoredAt", &PDR::honored_at).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(ChoiceAuthor)
CALVORINE_JSON_RECORD_IMPL(PlanRevision)
CALVORINE_JSON_RECORD_IMPL(PlanDecisionRequest)

ChoiceAuthor ChoiceAuthor::from(const Event& event) {
  // Filled by position, so the order must match the members of ChoiceAuthor. The time is the
  // event's own, so folding the same stream again gives the same value.
  return ChoiceAuthor{event.actor, event.replica_id, event.author_user_id, event.timestamp};
}

}  // namespace calvorine_core::domain
