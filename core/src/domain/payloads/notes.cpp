/*
 * Binds the comment, read-receipt, code-reference and attachment payloads to their JSON object
 * form. Every record specialization is a constexpr lambda called on the spot; it pairs a JSON key
 * with a pointer to the member that holds the value, so renaming a member leaves the key alone,
 * while editing the string changes the format. The macro lines at the end then name the same
 * payload types to supply the codecs that the header announces.
 */
#include "domain/payloads/notes.h"

#include "json/record.h"

namespace calvorine_core::json {

// An unset kind is left out, and an object without the key reads back as nullopt, so a comment
// with just an id and a body survives the round trip unchanged.
template <>
constexpr auto record<domain::payload::CommentAdded> = [] {
  using P = domain::payload::CommentAdded;
  return record_def("variant EventPayload::CommentAdded",
    field("commentId", &P::comment_id),
    field("body", &P::body),
    field("kind", &P::kind).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::CommentDeleted> = [] {
  using P = domain::payload::CommentDeleted;
  return record_def("variant EventPayload::CommentDeleted",
    field("commentId", &P::comment_id));
}();

// This holds an event id, not the commentId used for deletion and flagging. Both are plain
// strings, so the compiler will not catch a mix-up.
template <>
constexpr auto record<domain::payload::CommentRetracted> = [] {
  using P = domain::payload::CommentRetracted;
  return record_def("variant EventPayload::CommentRetracted",
    field("commentEventId", &P::comment_event_id));
}();

template <>
constexpr auto record<domain::payload::CommentUnretracted> = [] {
  using P = domain::payload::CommentUnretracted;
  return record_def("variant EventPayload::CommentUnretracted",
    field("retractionEventId", &P::retraction_event_id));
}();

template <>
constexpr auto record<domain::payload::CommentFlagged> = [] {
  using P = domain::payload::CommentFlagged;
  return record_def("variant EventPayload::CommentFlagged",
    field("commentId", &P::comment_id));
}();

// A false description is omitted and read back as false, but comments is written even when empty.
// With one id "c1" and description false, the object is {"comments":["c1"]}.
template <>
constexpr auto record<domain::payload::ReadReceipt> = [] {
  using P = domain::payload::ReadReceipt;
  return record_def("variant EventPayload::ReadReceipt",
    field("comments", &P::comments),
    field("description", &P::description).omit_false().or_default());
}();

template <>
constexpr auto record<domain::payload::CodeRefAdded> = [] {
  using P = domain::payload::CodeRefAdded;
  return record_def("variant EventPayload::CodeRefAdded",
    field("codeRef", &P::code_ref));
}();

// symbol is optional yet has no omit rule, so its key stays in the object even when unset, unlike
// commentId in ReferencedBy.
template <>
constexpr auto record<domain::payload::CodeRefRemoved> = [] {
  using P = domain::payload::CodeRefRemoved;
  return record_def("variant EventPayload::CodeRefRemoved",
    field("repo", &P::repo),
    field("path", &P::path),
    field("symbol", &P::symbol));
}();

template <>
constexpr auto record<domain::payload::ReferencedBy> = [] {
  using P = domain::payload::ReferencedBy;
  return record_def("variant EventPayload::ReferencedBy",
    field("taskId", &P::task_id),
    field("number", &P::number),
    field("title", &P::title),
    field("commentId", &P::comment_id).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::FileAttached> = [] {
  using P = domain::payload::FileAttached;
  return record_def("variant EventPayload::FileAttached",
    field("attachment", &P::attachment));
}();

template <>
constexpr auto record<domain::payload::FileDetached> = [] {
  using P = domain::payload::FileDetached;
  return record_def("variant EventPayload::FileDetached",
    field("attachmentId", &P::attachment_id));
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain::payload {

CALVORINE_JSON_PAYLOAD_IMPL(CommentAdded)
CALVORINE_JSON_PAYLOAD_IMPL(CommentDeleted)
CALVORINE_JSON_PAYLOAD_IMPL(CommentRetracted)
CALVORINE_JSON_PAYLOAD_IMPL(CommentUnretracted)
CALVORINE_JSON_PAYLOAD_IMPL(CommentFlagged)
CALVORINE_JSON_PAYLOAD_IMPL(ReadReceipt)
CALVORINE_JSON_PAYLOAD_IMPL(CodeRefAdded)
CALVORINE_JSON_PAYLOAD_IMPL(CodeRefRemoved)
CALVORINE_JSON_PAYLOAD_IMPL(ReferencedBy)
CALVORINE_JSON_PAYLOAD_IMPL(FileAttached)
CALVORINE_JSON_PAYLOAD_IMPL(FileDetached)

}  // namespace calvorine_core::domain::payload
