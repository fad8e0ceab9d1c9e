/*
 * Maps the cloud service's requests and answers to JSON and turns stored events into the form that
 * is pushed. Each message type has a constant table pairing JSON keys with struct members, and a
 * macro line further down that names the same type in the transport namespace. An outgoing event
 * passes through `push_event_from`, which copies or moves a store event into a `PushEvent`, whose
 * table then gives the keys it travels under. `expiry_ms` stands apart from the tables and turns a
 * token lifetime into an absolute time. Nothing here keeps mutable state, so the functions depend
 * on their arguments alone.
 */
#include "sync/transport_records.h"

#include <limits>

#include "json/record.h"
#include "store/sync.h"

namespace calvorine_core::json {
namespace t = calvorine_core::sync::transport;
// The quoted keys are the contract with the service, while the member names are private to the
// program: renaming `hlc_wall` is harmless as long as "hlcWall" stays, but changing the key
// changes the message. The same holds for every table below. These specializations sit in the json
// namespace because C++ wants a specialization declared in a namespace that encloses its template.
template <>
constexpr auto record<t::PushEvent> = record_def(
    "PushEvent", field("id", &t::PushEvent::id), field("taskId", &t::PushEvent::task_id),
    field("seq", &t::PushEvent::seq), field("hlcWall", &t::PushEvent::hlc_wall),
    field("hlcCounter", &t::PushEvent::hlc_counter), field("replicaId", &t::PushEvent::replica_id),
    field("actorKind", &t::PushEvent::actor_kind), field("actorId", &t::PushEvent::actor_id),
    field("eventType", &t::PushEvent::event_type), field("payload", &t::PushEvent::payload),
    field("timestamp", &t::PushEvent::timestamp), field("authorUserId", &t::PushEvent::author_user_id));
// The list travels inside an object under "events" rather than as a bare array. The notices,
// drafts and ids requests below are wrapped the same way.
template <>
constexpr auto record<t::PushEventsRequest> =
    record_def("PushEventsRequest", field("events", &t::PushEventsRequest::events));
template <>
constexpr auto record<t::PushResponse> = record_def("PushResponse", field("inserted", &t::PushResponse::inserted));
// Carries the same twelve keys as `PushEvent`, so an event pulled by another replica has each part
// that was pushed. A key added to one table but not the other would be lost on one leg of that
// trip.
template <>
constexpr auto record<t::PulledEvent> = record_def(
    "PulledEvent", field("id", &t::PulledEvent::id), field("taskId", &t::PulledEvent::task_id),
    field("seq", &t::PulledEvent::seq), field("hlcWall", &t::PulledEvent::hlc_wall),
    field("hlcCounter", &t::PulledEvent::hlc_counter), field("replicaId", &t::PulledEvent::replica_id),
    field("actorKind", &t::PulledEvent::actor_kind), field("actorId", &t::PulledEvent::actor_id),
    field("eventType", &t::PulledEvent::event_type), field("payload", &t::PulledEvent::payload),
    field("timestamp", &t::PulledEvent::timestamp), field("authorUserId", &t::PulledEvent::author_user_id));
// "hasMore" has no `or_default` here, nor in `PullDraftsResponse`, whereas
// `PullNotificationsResponse` has it. Code that pages through answers should not assume the three
// flags are declared alike.
template <>
constexpr auto record<t::PullResponse> = record_def("PullResponse", field("events", &t::PullResponse::events),
                                                    field("hasMore", &t::PullResponse::has_more));
// "pendingNumber" has no `omit_none`, although `allocate_number` takes that number as an optional.
// This differs from the optional parts of `PostedNotice`, so adding the mark for consistency would
// change the request.
template <>
constexpr auto record<t::AllocateNumberRequest> =
    record_def("AllocateNumberRequest", field("taskId", &t::AllocateNumberRequest::task_id),
               field("pendingNumber", &t::AllocateNumberRequest::pending_number));
template <>
constexpr auto record<t::AllocateNumberResponse> =
    record_def("AllocateNumberResponse", field("taskId", &t::AllocateNumberResponse::task_id),
               field("permanentNumber", &t::AllocateNumberResponse::permanent_number));
// The seed is a plain number here because `seed_project_number` always has one to send.
// `CreateProjectRequest` marks the same key `omit_none`, since there the caller may leave the seed
// out.
template <>
constexpr auto record<t::SeedNumberRequest> =
    record_def("SeedNumberRequest", field("seedMaxNumber", &t::SeedNumberRequest::seed_max_number));
template <>
constexpr auto record<t::SeedNumberResponse> =
    record_def("SeedNumberResponse", field("nextNumber", &t::SeedNumberResponse::next_number));
// Four keys are marked `omit_none`: "taskId", "taskNumber", "body" and "causeEventId". The id,
// recipient, kind and title are unmarked and belong to every notice.
template <>
constexpr auto record<t::PostedNotice> = record_def(
    "PostedNotice", field("id", &t::PostedNotice::id), field("recipientUserId", &t::PostedNotice::recipient_user_id),
    field("kind", &t::PostedNotice::kind), field("taskId", &t::PostedNotice::task_id).omit_none(),
    field("taskNumber", &t::PostedNotice::task_number).omit_none(), field("title", &t::PostedNotice::title),
    field("body", &t::PostedNotice::body).omit_none(),
    field("causeEventId", &t::PostedNotice::cause_event_id).omit_none());
template <>
constexpr auto record<t::PostNoticesRequest> =
    record_def("PostNoticesRequest", field("notices", &t::PostNoticesRequest::notices));
// All three counts are marked `or_default`, unlike "inserted" in `PushResponse` and "accepted" in
// `PushDraftsResponse`.
template <>
constexpr auto record<t::PostNoticesResponse> =
    record_def("PostNoticesResponse", field("delivered", &t::PostNoticesResponse::delivered).or_default(),
               field("skipped", &t::PostNoticesResponse::skipped).or_default(),
               field("duplicate", &t::PostNoticesResponse::duplicate).or_default());
template <>
constexpr auto record<t::PullNotificationsResponse> =
    record_def("PullNotificationsResponse", field("notifications", &t::PullNotificationsResponse::notifications),
               field("hasMore", &t::PullNotificationsResponse::has_more).or_default());
template <>
constexpr auto record<t::MarkNotificationsReadRequest> =
    record_def("MarkNotificationsReadRequest", field("ids", &t::MarkNotificationsReadRequest::ids));
template <>
constexpr auto record<t::MarkNotificationsReadResponse> =
    record_def("MarkNotificationsReadResponse", field("marked", &t::MarkNotificationsReadResponse::marked).or_default());
template <>
constexpr auto record<t::PushDraftsRequest> =
    record_def("PushDraftsRequest", field("drafts", &t::PushDraftsRequest::drafts));
template <>
constexpr auto record<t::PushDraftsResponse> =
    record_def("PushDraftsResponse", field("accepted", &t::PushDraftsResponse::accepted));
template <>
constexpr auto record<t::PullDraftsResponse> = record_def(
    "PullDraftsResponse", field("drafts", &t::PullDraftsResponse::drafts), field("hasMore", &t::PullDraftsResponse::has_more));
// Describes a blob before its bytes are sent: `create_blob` takes this record, and the content
// goes separately through `upload_blob_content` under a blob id.
template <>
constexpr auto record<t::BlobRegistration> = record_def(
    "BlobRegistration", field("contentType", &t::BlobRegistration::content_type),
    field("filename", &t::BlobRegistration::filename), field("kind", &t::BlobRegistration::kind),
    field("sha256", &t::BlobRegistration::sha256), field("sizeBytes", &t::BlobRegistration::size_bytes),
    field("taskId", &t::BlobRegistration::task_id));
// "hasContent" is separate from the blob's existence because registering and uploading are two
// calls, so a blob can be known to the service while its bytes have yet to arrive.
template <>
constexpr auto record<t::BlobMeta> =
    record_def("BlobMeta", field("id", &t::BlobMeta::id), field("hasContent", &t::BlobMeta::has_content),
               field("sha256", &t::BlobMeta::sha256), field("sizeBytes", &t::BlobMeta::size_bytes));
template <>
constexpr auto record<t::DeviceInfo> =
    record_def("DeviceInfo", field("label", &t::DeviceInfo::label), field("platform", &t::DeviceInfo::platform));
// "device" is marked `omit_none` here and in the login and refresh requests, so the three sign-in
// calls treat an absent device alike. Keep them in step when one changes.
template <>
constexpr auto record<t::RegisterRequest> = record_def(
    "RegisterRequest", field("email", &t::RegisterRequest::email), field("password", &t::RegisterRequest::password),
    field("name", &t::RegisterRequest::name), field("device", &t::RegisterRequest::device).omit_none());
template <>
constexpr auto record<t::LoginRequest> =
    record_def("LoginRequest", field("email", &t::LoginRequest::email), field("password", &t::LoginRequest::password),
               field("device", &t::LoginRequest::device).omit_none());
template <>
constexpr auto record<t::RefreshRequest> =
    record_def("RefreshRequest", field("refreshToken", &t::RefreshRequest::refresh_token),
               field("device", &t::RefreshRequest::device).omit_none());
template <>
constexpr auto record<t::CreateProjectRequest> = record_def(
    "CreateProjectRequest", field("name", &t::CreateProjectRequest::name), field("key", &t::CreateProjectRequest::key),
    field("seedMaxNumber", &t::CreateProjectRequest::seed_max_number).omit_none());
template <>
constexpr auto record<t::InviteRequest> = record_def("InviteRequest", field("email", &t::InviteRequest::email));
template <>
constexpr auto record<t::AuthCallbackResponse> = record_def(
    "AuthCallbackResponse", field("token", &t::AuthCallbackResponse::token),
    field("userId", &t::AuthCallbackResponse::user_id), field("refreshToken", &t::AuthCallbackResponse::refresh_token),
    field("expiresIn", &t::AuthCallbackResponse::expires_in), field("deviceId", &t::AuthCallbackResponse::device_id));
// Has the same five keys as `AuthCallbackResponse`, listed in another order. A refresh answer
// carries a refresh token of its own as well as the access token, so a caller has both to take
// over.
template <>
constexpr auto record<t::RefreshResponse> = record_def(
    "RefreshResponse", field("token", &t::RefreshResponse::token),
    field("refreshToken", &t::RefreshResponse::refresh_token), field("expiresIn", &t::RefreshResponse::expires_in),
    field("userId", &t::RefreshResponse::user_id), field("deviceId", &t::RefreshResponse::device_id));
template <>
constexpr auto record<t::MeResponse> = record_def(
    "MeResponse", field("id", &t::MeResponse::id), field("email", &t::MeResponse::email),
    field("name", &t::MeResponse::name), field("createdAt", &t::MeResponse::created_at),
    field("features", &t::MeResponse::features).or_default());
template <>
constexpr auto record<t::SignedInDevice> = record_def(
    "SignedInDevice", field("id", &t::SignedInDevice::id), field("label", &t::SignedInDevice::label),
    field("platform", &t::SignedInDevice::platform), field("createdAt", &t::SignedInDevice::created_at),
    field("lastUsedAt", &t::SignedInDevice::last_used_at), field("expiresAt", &t::SignedInDevice::expires_at),
    field("current", &t::SignedInDevice::current).or_default());
template <>
constexpr auto record<t::CloudProject> = record_def(
    "CloudProject", field("id", &t::CloudProject::id), field("name", &t::CloudProject::name),
    field("key", &t::CloudProject::key), field("nextNumber", &t::CloudProject::next_number),
    field("createdAt", &t::CloudProject::created_at), field("updatedAt", &t::CloudProject::updated_at));
// "email" is marked `or_default` but "name" is not. The inviter's email and name in the two
// invitation lists below follow the same split.
template <>
constexpr auto record<t::ProjectMember> = record_def(
    "ProjectMember", field("userId", &t::ProjectMember::user_id), field("email", &t::ProjectMember::email).or_default(),
    field("name", &t::ProjectMember::name), field("role", &t::ProjectMember::role),
    field("joinedAt", &t::ProjectMember::joined_at));
// This answer to `create_invite` includes the token that `accept_invite` needs.
// `OutstandingInvite` has no token key, so the token cannot be recovered later from
// `list_invites`.
template <>
constexpr auto record<t::MintedInvite> = record_def(
    "MintedInvite", field("id", &t::MintedInvite::id), field("email", &t::MintedInvite::email),
    field("createdAt", &t::MintedInvite::created_at), field("expiresAt", &t::MintedInvite::expires_at),
    field("token", &t::MintedInvite::token));
template <>
constexpr auto record<t::OutstandingInvite> = record_def(
    "OutstandingInvite", field("id", &t::OutstandingInvite::id), field("email", &t::OutstandingInvite::email),
    field("invitedByEmail", &t::OutstandingInvite::invited_by_email).or_default(),
    field("invitedByName", &t::OutstandingInvite::invited_by_name),
    field("createdAt", &t::OutstandingInvite::created_at), field("expiresAt", &t::OutstandingInvite::expires_at));
// Holds both an id and a token, and they are not interchangeable: `accept_invite` takes the token.
// The project's name and key come along, so an invitation can be shown without a further request
// for the project.
template <>
constexpr auto record<t::PendingInvite> = record_def(
    "PendingInvite", field("id", &t::PendingInvite::id), field("token", &t::PendingInvite::token),
    field("projectId", &t::PendingInvite::project_id), field("projectName", &t::PendingInvite::project_name),
    field("projectKey", &t::PendingInvite::project_key), field("email", &t::PendingInvite::email),
    field("invitedByEmail", &t::PendingInvite::invited_by_email).or_default(),
    field("invitedByName", &t::PendingInvite::invited_by_name), field("createdAt", &t::PendingInvite::created_at),
    field("expiresAt", &t::PendingInvite::expires_at));
}  // namespace calvorine_core::json

namespace calvorine_core::sync::transport {

// One line for each table above, in the same order, so a new message type needs both a table and a
// line here. The tables have to come first, because C++ requires a specialization to be declared
// before anything uses it.
CALVORINE_JSON_RECORD_IMPL(PushEvent)
CALVORINE_JSON_RECORD_IMPL(PushEventsRequest)
CALVORINE_JSON_RECORD_IMPL(PushResponse)
CALVORINE_JSON_RECORD_IMPL(PulledEvent)
CALVORINE_JSON_RECORD_IMPL(PullResponse)
CALVORINE_JSON_RECORD_IMPL(AllocateNumberRequest)
CALVORINE_JSON_RECORD_IMPL(AllocateNumberResponse)
CALVORINE_JSON_RECORD_IMPL(SeedNumberRequest)
CALVORINE_JSON_RECORD_IMPL(SeedNumberResponse)
CALVORINE_JSON_RECORD_IMPL(PostedNotice)
CALVORINE_JSON_RECORD_IMPL(PostNoticesRequest)
CALVORINE_JSON_RECORD_IMPL(PostNoticesResponse)
CALVORINE_JSON_RECORD_IMPL(PullNotificationsResponse)
CALVORINE_JSON_RECORD_IMPL(MarkNotificationsReadRequest)
CALVORINE_JSON_RECORD_IMPL(MarkNotificationsReadResponse)
CALVORINE_JSON_RECORD_IMPL(PushDraftsRequest)
CALVORINE_JSON_RECORD_IMPL(PushDraftsResponse)
CALVORINE_JSON_RECORD_IMPL(PullDraftsResponse)
CALVORINE_JSON_RECORD_IMPL(BlobRegistration)
CALVORINE_JSON_RECORD_IMPL(BlobMeta)
CALVORINE_JSON_RECORD_IMPL(DeviceInfo)
CALVORINE_JSON_RECORD_IMPL(RegisterRequest)
CALVORINE_JSON_RECORD_IMPL(LoginRequest)
CALVORINE_JSON_RECORD_IMPL(RefreshRequest)
CALVORINE_JSON_RECORD_IMPL(CreateProjectRequest)
CALVORINE_JSON_RECORD_IMPL(InviteRequest)
CALVORINE_JSON_RECORD_IMPL(AuthCallbackResponse)
CALVORINE_JSON_RECORD_IMPL(RefreshResponse)
CALVORINE_JSON_RECORD_IMPL(MeResponse)
CALVORINE_JSON_RECORD_IMPL(SignedInDevice)
CALVORINE_JSON_RECORD_IMPL(CloudProject)
CALVORINE_JSON_RECORD_IMPL(ProjectMember)
CALVORINE_JSON_RECORD_IMPL(MintedInvite)
CALVORINE_JSON_RECORD_IMPL(OutstandingInvite)
CALVORINE_JSON_RECORD_IMPL(PendingInvite)

PushEvent push_event_from(const store::sync::PushEvent& e) {
  // This overload leaves the store event untouched, for callers that still need it. It must set
  // the same fields as the moving overload below, or the same event would be pushed differently
  // depending on how it was passed.
  PushEvent out;
  out.id = e.id;
  out.task_id = e.task_id;
  out.seq = e.seq;
  out.hlc_wall = e.hlc_wall;
  out.hlc_counter = e.hlc_counter;
  out.replica_id = e.replica_id;
  out.actor_kind = e.actor_kind;
  out.actor_id = e.actor_id;
  // The store's `payload_type` becomes `event_type`, which goes out as "eventType". It is the one
  // field whose name changes between the two structs.
  out.event_type = e.payload_type;
  // The service takes the payload as an object; anything else goes as null.
  if (e.payload.is_object()) out.payload = e.payload;
  out.timestamp = e.timestamp;
  out.author_user_id = e.author_user_id;
  return out;
}

// Avoids copying the payload and the text fields when the caller has finished with the event.
// Afterwards the moved members of `e` are valid but unspecified, so the caller should not read
// them again.
PushEvent push_event_from(store::sync::PushEvent&& e) {
  PushEvent out;
  out.id = std::move(e.id);
  out.task_id = std::move(e.task_id);
  out.seq = e.seq;
  out.hlc_wall = e.hlc_wall;
  out.hlc_counter = e.hlc_counter;
  out.replica_id = std::move(e.replica_id);
  out.actor_kind = std::move(e.actor_kind);
  out.actor_id = std::move(e.actor_id);
  out.event_type = std::move(e.payload_type);
  // The service takes the payload as an object; anything else goes as null.
  if (e.payload.is_object()) out.payload = std::move(e.payload);
  out.timestamp = e.timestamp;
  out.author_user_id = std::move(e.author_user_id);
  return out;
}

// Adds a lifetime in seconds to a receipt time in milliseconds: received at 1000 with 3600 seconds
// to live gives 3601000. `received_at_ms` must be zero or more, so that `kMax - received_at_ms`
// stays in range. The limit is found by dividing the room left by 1000, since multiplying first
// could itself overflow. From time 0, 9223372036854775 seconds still fits, and one second more
// returns `kMax`.
std::int64_t expiry_ms(std::int64_t received_at_ms, std::uint64_t expires_in) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // A lifetime beyond the clock's range stays at its end instead of wrapping.
  if (expires_in > static_cast<std::uint64_t>(kMax - received_at_ms) / 1000) return kMax;
  // The check above also makes this cast lossless: any `expires_in` too large for a signed 64-bit
  // value has already returned.
  return received_at_ms + static_cast<std::int64_t>(expires_in) * 1000;
}

}  // namespace calvorine_core::sync::transport
