/*
 * Gives the review types their JSON form: what a review is about, the range a remark covers, who
 * reviewed, how a run was asked for, and a finding. Records tie JSON keys to members, and the
 * macros after them turn the records into codecs, so a record must stay ahead of its macro. The
 * subject is a tagged union and goes through a tag table as well. Renaming a C++ member leaves the
 * JSON alone, while changing a quoted key alters the format.
 */
#include "domain/review.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::ChangesSubject::Task> =
    record_def("variant ChangesSubject::Task", field("id", &domain::ChangesSubject::Task::id));
template <>
constexpr auto record<domain::ChangesSubject::Initiative> =
    record_def("variant ChangesSubject::Initiative", field("id", &domain::ChangesSubject::Initiative::id));

// A range without an end line is written with just "file" and "line", not with a null "endLine".
template <>
constexpr auto record<domain::ReviewRange> =
    record_def("ReviewRange", field("file", &domain::ReviewRange::file), field("line", &domain::ReviewRange::line),
               field("endLine", &domain::ReviewRange::end_line).omit_none().or_default());

// The name is the one key without an omit rule; a tag that has nothing else is written with the
// name alone.
template <>
constexpr auto record<domain::ReviewerTag> =
    record_def("ReviewerTag", field("name", &domain::ReviewerTag::name),
               field("aspect", &domain::ReviewerTag::aspect).omit_none().or_default(),
               field("runId", &domain::ReviewerTag::run_id).omit_none().or_default(),
               field("stepRunId", &domain::ReviewerTag::step_run_id).omit_none().or_default(),
               field("harness", &domain::ReviewerTag::harness).omit_none().or_default(),
               field("model", &domain::ReviewerTag::model).omit_none().or_default());

// An empty aspects list is left out like the missing options, while nits has no omit rule and is
// written whatever its value.
template <>
constexpr auto record<domain::ReviewRunRequest> =
    record_def("ReviewRunRequest", field("aspects", &domain::ReviewRunRequest::aspects).omit_empty().or_default(),
               field("depth", &domain::ReviewRunRequest::depth).omit_none().or_default(),
               field("nits", &domain::ReviewRunRequest::nits).or_default(),
               field("instructions", &domain::ReviewRunRequest::instructions).omit_none().or_default(),
               field("harness", &domain::ReviewRunRequest::harness).omit_none().or_default(),
               field("model", &domain::ReviewRunRequest::model).omit_none().or_default(),
               field("effort", &domain::ReviewRunRequest::effort).omit_none().or_default(),
               field("reviewerKind", &domain::ReviewRunRequest::reviewer_kind).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(ChangesSubject::Task)
CALVORINE_JSON_RECORD_IMPL(ChangesSubject::Initiative)
CALVORINE_JSON_RECORD_IMPL(ReviewRange)
CALVORINE_JSON_RECORD_IMPL(ReviewerTag)
CALVORINE_JSON_RECORD_IMPL(ReviewRunRequest)

namespace {
// No types are named here, so the tags must stand in the same order as the alternatives of
// ChangesSubject.
constexpr std::string_view kChangesSubjectTags[] = {"task", "initiative"};
constexpr json::TaggedDef kChangesSubjectDef{"kind", "ChangesSubject", kChangesSubjectTags};
}  // namespace

CALVORINE_JSON_TAGGED_IMPL(ChangesSubject, kChangesSubjectDef)

}  // namespace calvorine_core::domain

namespace calvorine_core::json {

// Here kind is left out when it equals its default, so changing that default would change what
// findings already written without the key mean.
template <>
constexpr auto record<domain::ReviewFinding> = record_def(
    "ReviewFinding", field("commentId", &domain::ReviewFinding::comment_id),
    field("severity", &domain::ReviewFinding::severity).omit_none().or_default(),
    field("status", &domain::ReviewFinding::status),
    field("kind", &domain::ReviewFinding::kind).omit_default().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(ReviewFinding)

}  // namespace calvorine_core::domain
