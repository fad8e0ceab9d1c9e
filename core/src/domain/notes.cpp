#include "domain/notes.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::CodeRef> =
    record_def("CodeRef", field("repo", &domain::CodeRef::repo), field("path", &domain::CodeRef::path),
               field("symbol", &domain::CodeRef::symbol), field("authoredSha", &domain::CodeRef::authored_sha),
               field("lineHint", &domain::CodeRef::line_hint));

template <>
constexpr auto record<domain::Attachment> =
    record_def("Attachment", field("id", &domain::Attachment::id), field("filename", &domain::Attachment::filename),
               field("contentType", &domain::Attachment::content_type), field("size", &domain::Attachment::size),
               field("attachedAt", &domain::Attachment::attached_at));

template <>
constexpr auto record<domain::LineRange> =
    record_def("LineRange", field("start", &domain::LineRange::start), field("end", &domain::LineRange::end));

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(CodeRef)
CALVORINE_JSON_RECORD_IMPL(Attachment)
CALVORINE_JSON_RECORD_IMPL(LineRange)

}  // namespace calvorine_core::domain
