#include "domain/plan_records.h"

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
constexpr std::string_view kDecisionTags[] = {"implement", "refine", "split", "leave", "ask"};
constexpr json::TaggedDef kDecisionDef{"kind", "RequestedPlanDecision", kDecisionTags};
}  // namespace

CALVORINE_JSON_TAGGED_IMPL(RequestedPlanDecision, kDecisionDef)

}  // namespace calvorine_core::domain
