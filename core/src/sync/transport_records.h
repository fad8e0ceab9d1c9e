// The JSON records that travel between the cloud API client and the cloud service: events,
// task numbers, notices, notifications, drafts and blobs, and the account's sign-in, devices,
// projects, members and invitations. Plain values with their codecs; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "store/drafts.h"
#include "store/notifications.h"

namespace calvorine_core::store::sync {
struct PushEvent;
}

namespace calvorine_core::sync::transport {

// ---- Events ---------------------------------------------------------------------------------

// One event as pushed: "actorId", "payload" and "authorUserId" are written as null when none.
struct PushEvent {
  std::string id;
  std::string task_id;  // "__project__" for project-level events
  std::int64_t seq = 0;
  std::int64_t hlc_wall = 0;
  std::int64_t hlc_counter = 0;
  std::string replica_id;
  std::string actor_kind;
  std::optional<std::string> actor_id;
  std::string event_type;
  std::optional<json::Value> payload;  // a nested object; none when it could not be written
  std::int64_t timestamp = 0;
  std::optional<std::string> author_user_id;
  bool operator==(const PushEvent&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PushEvent)

// The ledger's push record in the service's form.
PushEvent push_event_from(const store::sync::PushEvent& e);
// The same, taking the texts and the payload over instead of copying them.
PushEvent push_event_from(store::sync::PushEvent&& e);

struct PushEventsRequest {
  std::vector<PushEvent> events;
};
CALVORINE_JSON_RECORD_CODEC(PushEventsRequest)

struct PushResponse {
  std::int64_t inserted = 0;
};
CALVORINE_JSON_RECORD_CODEC(PushResponse)

// One pulled event: its payload arrives as the JSON text of the object, inside a string.
struct PulledEvent {
  std::string id;
  std::string task_id;
  std::int64_t seq = 0;
  std::int64_t hlc_wall = 0;
  std::int64_t hlc_counter = 0;
  std::string replica_id;
  std::string actor_kind;
  std::optional<std::string> actor_id;
  std::string event_type;
  std::string payload;
  std::int64_t timestamp = 0;
  std::optional<std::string> author_user_id;
  bool operator==(const PulledEvent&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PulledEvent)

struct PullResponse {
  std::vector<PulledEvent> events;
  bool has_more = false;
};
CALVORINE_JSON_RECORD_CODEC(PullResponse)

// ---- Task numbers ---------------------------------------------------------------------------

struct AllocateNumberRequest {
  std::string task_id;
  std::optional<std::int64_t> pending_number;  // written as null when none
};
CALVORINE_JSON_RECORD_CODEC(AllocateNumberRequest)

struct AllocateNumberResponse {
  std::string task_id;
  std::int64_t permanent_number = 0;
};
CALVORINE_JSON_RECORD_CODEC(AllocateNumberResponse)

struct SeedNumberRequest {
  std::int64_t seed_max_number = 0;
};
CALVORINE_JSON_RECORD_CODEC(SeedNumberRequest)

struct SeedNumberResponse {
  std::int64_t next_number = 0;
};
CALVORINE_JSON_RECORD_CODEC(SeedNumberResponse)

// ---- Notices and notifications --------------------------------------------------------------

// A notice to one member; the optional keys are left out when none, never null.
struct PostedNotice {
  std::string id;
  std::string recipient_user_id;
  std::string kind;
  std::optional<std::string> task_id;
  std::optional<std::int64_t> task_number;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> cause_event_id;
  bool operator==(const PostedNotice&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PostedNotice)

struct PostNoticesRequest {
  std::vector<PostedNotice> notices;
};
CALVORINE_JSON_RECORD_CODEC(PostNoticesRequest)

// Each count reads 0 when missing.
struct PostNoticesResponse {
  std::int64_t delivered = 0;
  std::int64_t skipped = 0;
  std::int64_t duplicate = 0;
};
CALVORINE_JSON_RECORD_CODEC(PostNoticesResponse)

struct PullNotificationsResponse {
  std::vector<store::notifications::Notification> notifications;
  bool has_more = false;  // false when missing
};
CALVORINE_JSON_RECORD_CODEC(PullNotificationsResponse)

struct MarkNotificationsReadRequest {
  std::vector<std::string> ids;
};
CALVORINE_JSON_RECORD_CODEC(MarkNotificationsReadRequest)

struct MarkNotificationsReadResponse {
  std::int64_t marked = 0;  // 0 when missing
};
CALVORINE_JSON_RECORD_CODEC(MarkNotificationsReadResponse)

// ---- Drafts ---------------------------------------------------------------------------------

struct PushDraftsRequest {
  std::vector<store::drafts::Draft> drafts;
};
CALVORINE_JSON_RECORD_CODEC(PushDraftsRequest)

struct PushDraftsResponse {
  std::int64_t accepted = 0;
};
CALVORINE_JSON_RECORD_CODEC(PushDraftsResponse)

struct PullDraftsResponse {
  std::vector<store::drafts::Draft> drafts;
  bool has_more = false;
};
CALVORINE_JSON_RECORD_CODEC(PullDraftsResponse)

// The position after which drafts are pulled; it travels as query pairs, not as JSON.
using store::drafts::DraftCursor;

// ---- Blobs ----------------------------------------------------------------------------------

// The registration body of an attachment's blob; keys in alphabetical order, "kind" always
// "attachment".
struct BlobRegistration {
  std::string content_type;
  std::string filename;
  std::string kind = "attachment";
  std::string sha256;
  std::int64_t size_bytes = 0;
  std::string task_id;
};
CALVORINE_JSON_RECORD_CODEC(BlobRegistration)

// The answer to a registration and to a lookup alike. A service that tells the registered digest
// and size lets a download be checked against them before it is kept.
struct BlobMeta {
  std::string id;
  bool has_content = false;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> size_bytes;
  bool operator==(const BlobMeta&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BlobMeta)
using CreateBlobResponse = BlobMeta;

// ---- Account: requests ----------------------------------------------------------------------

// This machine as described to the service; "label" is written as null when none.
struct DeviceInfo {
  std::optional<std::string> label;
  std::string platform = "desktop";
};
CALVORINE_JSON_RECORD_CODEC(DeviceInfo)

// "name" is written as null when none; "device" is left out when none.
struct RegisterRequest {
  std::string email;
  std::string password;
  std::optional<std::string> name;
  std::optional<DeviceInfo> device;
};
CALVORINE_JSON_RECORD_CODEC(RegisterRequest)

struct LoginRequest {
  std::string email;
  std::string password;
  std::optional<DeviceInfo> device;
};
CALVORINE_JSON_RECORD_CODEC(LoginRequest)

struct RefreshRequest {
  std::string refresh_token;
  std::optional<DeviceInfo> device;
};
CALVORINE_JSON_RECORD_CODEC(RefreshRequest)

// "seedMaxNumber" is left out when the ledger holds no numbered task.
struct CreateProjectRequest {
  std::string name;
  std::string key;
  std::optional<std::int64_t> seed_max_number;
};
CALVORINE_JSON_RECORD_CODEC(CreateProjectRequest)

struct InviteRequest {
  std::string email;
};
CALVORINE_JSON_RECORD_CODEC(InviteRequest)

// ---- Account: answers -----------------------------------------------------------------------

struct AuthCallbackResponse {
  std::string token;
  std::string user_id;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;  // seconds
  std::optional<std::string> device_id;
  bool operator==(const AuthCallbackResponse&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(AuthCallbackResponse)

// Every key required.
struct RefreshResponse {
  std::string token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;  // seconds
  std::string user_id;
  std::string device_id;
  bool operator==(const RefreshResponse&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RefreshResponse)

// When a token that lives `expires_in` seconds, received at `received_at_ms`, expires.
std::int64_t expiry_ms(std::int64_t received_at_ms, std::uint64_t expires_in);

struct MeResponse {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::int64_t created_at = 0;
  std::vector<std::string> features;  // empty when missing
  bool operator==(const MeResponse&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MeResponse)

// Written with every key, "label" and "lastUsedAt" as null when none.
struct SignedInDevice {
  std::string id;
  std::optional<std::string> label;
  std::string platform;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used_at;
  std::int64_t expires_at = 0;
  bool current = false;  // false when missing
  bool operator==(const SignedInDevice&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SignedInDevice)

struct CloudProject {
  std::string id;
  std::string name;
  std::string key;
  std::int64_t next_number = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const CloudProject&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CloudProject)

struct ProjectMember {
  std::string user_id;
  std::string email;  // empty when missing
  std::optional<std::string> name;
  std::string role;
  std::int64_t joined_at = 0;
  bool operator==(const ProjectMember&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProjectMember)

struct MintedInvite {
  std::string id;
  std::string email;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::string token;
  bool operator==(const MintedInvite&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MintedInvite)

struct OutstandingInvite {
  std::string id;
  std::string email;
  std::string invited_by_email;  // empty when missing
  std::optional<std::string> invited_by_name;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  bool operator==(const OutstandingInvite&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(OutstandingInvite)

struct PendingInvite {
  std::string id;
  std::string token;
  std::string project_id;
  std::string project_name;
  std::string project_key;
  std::string email;
  std::string invited_by_email;  // empty when missing
  std::optional<std::string> invited_by_name;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  bool operator==(const PendingInvite&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PendingInvite)

}  // namespace calvorine_core::sync::transport
