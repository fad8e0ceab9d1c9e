#include "domain/handoff.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::SignOffSubject::Whole> = record_def("variant SignOffSubject::Whole");
template <>
constexpr auto record<domain::SignOffSubject::Slice> =
    record_def("variant SignOffSubject::Slice", field("taskId", &domain::SignOffSubject::Slice::task_id));

template <>
constexpr auto record<domain::HandedFinding> =
    record_def("HandedFinding", field("commentId", &domain::HandedFinding::comment_id),
               field("taskId", &domain::HandedFinding::task_id),
               field("kind", &domain::HandedFinding::kind).omit_default().or_default(),
               field("severity", &domain::HandedFinding::severity).omit_none().or_default(),
               field("title", &domain::HandedFinding::title).omit_none().or_default(),
               field("body", &domain::HandedFinding::body),
               field("location", &domain::HandedFinding::location).omit_none().or_default());

using FA = domain::FindingAnswer;
template <>
constexpr auto record<FA::Changed> =
    record_def("variant FindingAnswer::Changed", field("summary", &FA::Changed::summary),
               field("evidence", &FA::Changed::evidence).omit_empty().or_default());
template <>
constexpr auto record<FA::Answered> =
    record_def("variant FindingAnswer::Answered", field("text", &FA::Answered::text),
               field("evidence", &FA::Answered::evidence).omit_empty().or_default());
template <>
constexpr auto record<FA::PushedBack> =
    record_def("variant FindingAnswer::PushedBack", field("why", &FA::PushedBack::why));

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(SignOffSubject::Whole)
CALVORINE_JSON_RECORD_IMPL(SignOffSubject::Slice)
CALVORINE_JSON_RECORD_IMPL(HandedFinding)
CALVORINE_JSON_RECORD_IMPL(FindingAnswer::Changed)
CALVORINE_JSON_RECORD_IMPL(FindingAnswer::Answered)
CALVORINE_JSON_RECORD_IMPL(FindingAnswer::PushedBack)

namespace {
constexpr std::string_view kSignOffTags[] = {"whole", "slice"};
constexpr json::TaggedDef kSignOffDef{"kind", "SignOffSubject", kSignOffTags};
constexpr std::string_view kAnswerTags[] = {"changed", "answered", "pushed_back"};
constexpr json::TaggedDef kAnswerDef{"kind", "FindingAnswer", kAnswerTags};
}  // namespace

CALVORINE_JSON_TAGGED_IMPL(SignOffSubject, kSignOffDef)
CALVORINE_JSON_TAGGED_IMPL(FindingAnswer, kAnswerDef)

}  // namespace calvorine_core::domain
