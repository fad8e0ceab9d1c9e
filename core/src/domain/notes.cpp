/*
 * Binds the members of the note structs to their JSON keys, one field table per struct, and turns
 * each table into the codec functions that the header declares. The tables specialise a template
 * of namespace json, while the codec macros name the types from namespace domain, so the code
 * switches between the two. A table has to stand before the macro that uses it.
 */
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

namespace calvorine_core::json {

// The five optional members leave their key out when none and read a missing key as none. A plain
// comment therefore has just id, body, author and createdAt, and those four have no fallback when
// missing.
template <>
constexpr auto record<domain::Comment> =
    record_def("Comment", field("id", &domain::Comment::id), field("body", &domain::Comment::body),
               field("author", &domain::Comment::author),
               field("authorUserId", &domain::Comment::author_user_id).omit_none().or_default(),
               field("createdAt", &domain::Comment::created_at),
               field("kind", &domain::Comment::kind).omit_none().or_default(),
               field("deletedAt", &domain::Comment::deleted_at).omit_none().or_default(),
               field("seenAt", &domain::Comment::seen_at).omit_none().or_default(),
               field("flaggedAt", &domain::Comment::flagged_at).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(Comment)

}  // namespace calvorine_core::domain
