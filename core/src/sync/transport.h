// The cloud API client: one blocking operation per endpoint of the cloud service (events, numbers,
// notices, notifications, drafts, blobs; sign-in, devices, projects, members, invitations), each
// built on a base URL, a bearer token and the HTTP wire the application hands in, every failure one
// `TransportError`. Any thread: operations share the transport; `update_token` only between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/sync.h"
#include "sync/transport_records.h"

namespace calvorine_core::sync::transport {

// A failed call: no usable answer (the HTTP client's own description, or the decoding error of a
// success answer), or an answer whose status is outside 200-299 with its body as received.
struct TransportError {
  enum class Kind { Network, Status };
  Kind kind = Kind::Network;
  std::string network;     // Network: the description
  std::uint16_t code = 0;  // Status: the code
  std::string body;        // Status: the body, empty when it could not be read

  static TransportError network_error(std::string description) {
    return TransportError{Kind::Network, std::move(description), 0, {}};
  }
  static TransportError status(std::uint16_t code, std::string body) {
    return TransportError{Kind::Status, {}, code, std::move(body)};
  }
  bool is_status(std::uint16_t c) const { return kind == Kind::Status && code == c; }
  // "network error: {}" or "server returned {}: {}".
  std::string to_string() const;
  std::string display() const { return to_string(); }
};

template <class T>
using Result = std::expected<T, TransportError>;

// An answer's body is never held longer than this, but for an attachment's content.
inline constexpr std::uint64_t kMaxAnswerBytes = 64ull * 1024 * 1024;

// One request as the wire sends it.
struct WireRequest {
  std::string method;  // "GET", "POST", "PUT", "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // A longer answer fails the request as a network error, its bytes dropped.
  std::uint64_t max_answer_bytes = kMaxAnswerBytes;
};

// An answer that arrived, with its body, or why the body could not be read whole.
struct WireAnswer {
  int status = 0;
  std::string body;
  std::optional<std::string> body_fault;
};

// The HTTP client the application provides (core holds no network code). `send` runs one
// exchange to its end on the calling thread and is safe to call from several threads at once;
// its error is the client's description of why no answer came.
class HttpWire {
 public:
  virtual ~HttpWire() = default;
  virtual std::expected<WireAnswer, std::string> send(const WireRequest& request) const = 0;
};

// A value percent-encoded to fill one path segment (bytes below 0x20, 0x7F and above, and
// ` "#%/<>?\^`{|}` encoded; every other byte as it is).
std::string segment(std::string_view value);
// application/x-www-form-urlencoded: letters, digits and `*-._` kept, space as "+".
std::string form_encode(std::string_view value);

// The server URL with every trailing "/" removed.
std::string base_url_of(std::string_view server_url);

class SyncTransport {
 public:
  SyncTransport(std::string_view server_url, std::string access_token, std::shared_ptr<const HttpWire> wire);
  SyncTransport(const SyncTransport&) = delete;
  SyncTransport& operator=(const SyncTransport&) = delete;

  const std::string& base_url() const { return base_url_; }
  const std::string& access_token() const { return token_; }
  // Requests started afterwards carry the new token.
  void update_token(std::string access_token) { token_ = std::move(access_token); }

  // ---- Sync endpoints ----
  Result<PushResponse> push_events(std::string_view cloud_project_id, const std::vector<PushEvent>& events) const;
  Result<PullResponse> pull_events(std::string_view cloud_project_id, const store::sync::SyncCursor& after,
                                   std::optional<std::int64_t> limit) const;
  Result<PostNoticesResponse> post_notices(std::string_view cloud_project_id,
                                           const std::vector<PostedNotice>& notices) const;
  Result<AllocateNumberResponse> allocate_number(std::string_view cloud_project_id, std::string_view task_id,
                                                 std::optional<std::int64_t> pending_number) const;
  Result<SeedNumberResponse> seed_project_number(std::string_view cloud_project_id, std::int64_t seed_max_number) const;
  // `after` is (update time, notification id).
  Result<PullNotificationsResponse> pull_notifications(const std::optional<std::pair<std::int64_t, std::string>>& after,
                                                       std::optional<std::int64_t> limit) const;
  Result<std::int64_t> mark_notifications_read(const std::vector<std::string>& ids) const;
  Result<PushDraftsResponse> push_drafts(const std::vector<store::drafts::Draft>& drafts) const;
  Result<PullDraftsResponse> pull_drafts(const std::optional<DraftCursor>& after, std::optional<std::int64_t> limit) const;
  Result<CreateBlobResponse> create_blob(std::string_view cloud_project_id, const BlobRegistration& blob) const;
  Result<void> upload_blob_content(std::string_view cloud_project_id, std::string_view blob_id,
                                   const std::string& bytes) const;
  Result<std::string> download_blob_content(std::string_view cloud_project_id, std::string_view blob_id) const;
  // None when the service holds no blob for that task and file name (404).
  Result<std::optional<BlobMeta>> find_blob_by_task_filename(std::string_view cloud_project_id,
                                                             std::string_view task_id, std::string_view filename) const;

  // ---- Account endpoints ----
  Result<MeResponse> me() const;
  Result<std::vector<SignedInDevice>> list_devices() const;
  Result<void> revoke_device(std::string_view device_id) const;
  Result<std::vector<CloudProject>> list_projects() const;
  Result<CloudProject> create_project(std::string_view name, std::string_view key,
                                      std::optional<std::int64_t> seed_max_number) const;
  Result<std::vector<ProjectMember>> list_members(std::string_view cloud_project_id) const;
  Result<void> remove_member(std::string_view cloud_project_id, std::string_view user_id) const;
  Result<MintedInvite> create_invite(std::string_view cloud_project_id, std::string_view email) const;
  Result<std::vector<OutstandingInvite>> list_invites(std::string_view cloud_project_id) const;
  Result<void> revoke_invite(std::string_view cloud_project_id, std::string_view invite_id) const;
  Result<std::vector<PendingInvite>> list_pending_invites() const;
  // `invite_token` is the invitation's token, not its id.
  Result<CloudProject> accept_invite(std::string_view invite_token) const;

 private:
  std::string base_url_;
  std::string token_;
  std::shared_ptr<const HttpWire> wire_;
};

// The sign-in operations: made before there is a token, so they send no "Authorization" header.
Result<AuthCallbackResponse> register_account(const HttpWire& wire, std::string_view server_url,
                                              const RegisterRequest& request);
Result<AuthCallbackResponse> login(const HttpWire& wire, std::string_view server_url, const LoginRequest& request);
Result<RefreshResponse> refresh_session(const HttpWire& wire, std::string_view server_url,
                                        const RefreshRequest& request);

}  // namespace calvorine_core::sync::transport
