/*
 * Speaks the cloud service's HTTP interface: each endpoint builds a URL and perhaps a body, and
 * `send_raw` puts them on the wire. The answer's status is then checked before its body is decoded
 * into a record or, where nothing is expected back, ignored. JSON commands go through `command`,
 * which joins these steps. Failures come out as one error type of two kinds, network or status. A
 * transport object holds just the base URL, the token and the shared wire, and its endpoint
 * methods are const.
 */
#include "sync/transport.h"

#include <utility>

#include "json/codec.h"
#include "store/blobs.h"
#include "util/secrets.h"

namespace calvorine_core::sync::transport {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The byte must be unsigned, since a negative char would index outside the digit table. A slash,
// 0x2F, splits into 2 and 15 and gives "%2F".
void put_escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHexDigits[c >> 4]);
  out.push_back(kHexDigits[c & 0x0f]);
}

using Query = std::vector<std::pair<std::string, std::string>>;

// The first pair is led by a question mark and the later ones by an ampersand, so an empty list
// leaves the URL as it was. A limit of 200 alone gives "?limit=200".
std::string with_query(std::string url, const Query& pairs) {
  char sep = '?';
  for (const auto& [key, value] : pairs) {
    url.push_back(sep);
    sep = '&';
    url += form_encode(key);
    url.push_back('=');
    url += form_encode(value);
  }
  return url;
}

// Sends one request; the raw answer when it came, else the network error.
Result<WireAnswer> send_raw(const HttpWire& wire, std::string method, std::string url,
                            const std::optional<std::string>& token, std::optional<std::string> body,
                            std::string_view content_type, std::uint64_t max_answer_bytes = kMaxAnswerBytes,
                            std::string_view secret = {}) {
  WireRequest request;
  // The default cap serves the JSON endpoints; the blob download passes its own.
  request.max_answer_bytes = max_answer_bytes;
  request.method = std::move(method);
  request.url = std::move(url);
  // Registering, signing in and refreshing pass no token, and then no Authorization header is
  // sent.
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  // Requests without a body carry no content type. The two spellings mean the same, because HTTP
  // header names ignore case.
  if (body) request.headers.emplace_back(content_type == "application/json" ? "Content-Type" : "content-type",
                                         std::string(content_type));
  request.body = std::move(body);
  auto answer = wire.send(request);
  if (!answer) return std::unexpected(TransportError::network_error(std::move(answer).error()));
  // An error's body is shown and logged: a token or password the server echoed into it is cut,
  // and no more of it is kept than can be read.
  if (answer->status < 200 || answer->status > 299) {
    // `secret` stands for what a request carries besides the token: a password, a refresh token or
    // an invite token. Cutting it here, before the answer leaves this function, covers every
    // endpoint, so a new one that sends a secret must pass it along.
    answer->body = util::server_error_text(answer->body, {token ? std::string_view(*token) : std::string_view(), secret});
  }
  return std::move(*answer);
}

// On failure the body is moved into the error, so the answer's text must not be used afterwards.
// If the error's body did not arrive whole, its text is left empty but the status is kept: a
// broken 503 is still reported as a 503, not as a network error.
Result<void> check_status(WireAnswer& answer) {
  if (answer.status >= 200 && answer.status <= 299) return {};
  return std::unexpected(TransportError::status(static_cast<std::uint16_t>(answer.status),
                                                answer.body_fault ? std::string() : std::move(answer.body)));
}

template <class T>
Result<T> decode(const WireAnswer& answer) {
  // A success status does not prove that the body arrived whole, so the fault is tested before
  // parsing.
  if (answer.body_fault) return std::unexpected(TransportError::network_error(*answer.body_fault));
  auto value = json::from_text<T>(answer.body);
  // An answer that cannot be parsed counts as a network error too. A caller that waits on network
  // errors therefore waits on this one: the notification sync keeps its reads queued after such an
  // answer to the report.
  if (!value) return std::unexpected(TransportError::network_error("error decoding response body: " + value.error().display()));
  return std::move(*value);
}

// The status check comes before the decoding, so an error's body is not parsed as a `T`. An error
// from the wire passes through unchanged.
template <class T>
Result<T> decoded_answer(Result<WireAnswer> answer) {
  if (!answer) return std::unexpected(std::move(answer).error());
  CV_TRY_VOID(check_status(*answer));
  return decode<T>(*answer);
}

// For endpoints whose success says enough: the body is not looked at, and a fault in it does not
// turn a success into a failure.
Result<void> unread_answer(Result<WireAnswer> answer) {
  if (!answer) return std::unexpected(std::move(answer).error());
  return check_status(*answer);
}

// The using-declaration together with the unqualified call lets the compiler find both the `json`
// overloads and those declared in the record's own namespace.
template <class T>
std::string json_text(const T& record) {
  std::string out;
  using json::write_json;
  write_json(out, record);
  return out;
}

// `R` is named by the caller and `B` deduced from the body. Posts JSON under the default cap and
// passes `secret` on, so that it is cut from an error's text.
template <class R, class B>
Result<R> command(const HttpWire& wire, std::string url, const std::optional<std::string>& token, const B& body,
                  std::string_view secret = {}) {
  return decoded_answer<R>(
      send_raw(wire, "POST", std::move(url), token, json_text(body), "application/json", kMaxAnswerBytes, secret));
}

}  // namespace

std::string TransportError::to_string() const {
  if (kind == Kind::Network) return "network error: " + network;
  return "server returned " + std::to_string(code) + ": " + body;
}

// Makes a value fit into one path segment: "a/b c" becomes "a%2Fb%20c", so its slash does not
// start a new segment. Bytes from 0x7F up are escaped one by one, which turns a two-byte UTF-8
// letter into two escapes. The percent sign is escaped as well, so a value must be passed
// unescaped: "%2F" would become "%252F".
std::string segment(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const unsigned char c : value) {
    const bool reserved = c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '%' || c == '/' ||
                          c == '<' || c == '>' || c == '?' || c == '\\' || c == '^' || c == '`' || c == '{' ||
                          c == '|' || c == '}';
    if (reserved) put_escape(out, c);
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

// Encodes for a query string, where a space is written as a plus: "a b&c" becomes "a+b%26c". It
// cannot stand in for `segment`, since in a path a plus is an ordinary character.
std::string form_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const unsigned char c : value) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else put_escape(out, c);
  }
  return out;
}

// Endpoint paths begin with a slash, so all trailing ones are removed here to keep the joint to a
// single slash. Unlike the canonical form used for comparing servers, this leaves case, port and
// surrounding spaces alone.
std::string base_url_of(std::string_view server_url) {
  while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
  return std::string(server_url);
}

// The wire must not be null: the endpoint methods dereference it without a test. Being shared, it
// stays alive as long as this object does.
SyncTransport::SyncTransport(std::string_view server_url, std::string access_token,
                             std::shared_ptr<const HttpWire> wire)
    : base_url_(base_url_of(server_url)), token_(std::move(access_token)), wire_(std::move(wire)) {}

// ---- Sync endpoints ---------------------------------------------------------------------------

Result<PushResponse> SyncTransport::push_events(std::string_view project, const std::vector<PushEvent>& events) const {
  return command<PushResponse>(*wire_, base_url_ + "/projects/" + std::string(project) + "/events/push", token_,
                               PushEventsRequest{events});
}

Result<PullResponse> SyncTransport::pull_events(std::string_view project, const store::sync::SyncCursor& after,
                                                std::optional<std::int64_t> limit) const {
  Query q;
  // The four parts make up one position and are sent together or not at all. A zero cursor, as a
  // project that never synced has, sends none of them.
  if (!after.is_zero()) {
    q.emplace_back("afterHlcWall", std::to_string(after.hlc_wall));
    q.emplace_back("afterHlcCounter", std::to_string(after.hlc_counter));
    q.emplace_back("afterReplicaId", after.replica_id);
    q.emplace_back("afterId", after.event_id);
  }
  if (limit) q.emplace_back("limit", std::to_string(*limit));
  return decoded_answer<PullResponse>(
      send_raw(*wire_, "GET", with_query(base_url_ + "/projects/" + std::string(project) + "/events/pull", q), token_,
               std::nullopt, {}));
}

Result<PostNoticesResponse> SyncTransport::post_notices(std::string_view project,
                                                        const std::vector<PostedNotice>& notices) const {
  return command<PostNoticesResponse>(*wire_, base_url_ + "/projects/" + segment(project) + "/notifications", token_,
                                      PostNoticesRequest{notices});
}

Result<AllocateNumberResponse> SyncTransport::allocate_number(std::string_view project, std::string_view task_id,
                                                              std::optional<std::int64_t> pending_number) const {
  return command<AllocateNumberResponse>(*wire_, base_url_ + "/projects/" + std::string(project) + "/numbers/allocate",
                                         token_, AllocateNumberRequest{std::string(task_id), pending_number});
}

Result<SeedNumberResponse> SyncTransport::seed_project_number(std::string_view project,
                                                              std::int64_t seed_max_number) const {
  return command<SeedNumberResponse>(*wire_, base_url_ + "/projects/" + std::string(project) + "/seed-number", token_,
                                     SeedNumberRequest{seed_max_number});
}

Result<PullNotificationsResponse> SyncTransport::pull_notifications(
    const std::optional<std::pair<std::int64_t, std::string>>& after, std::optional<std::int64_t> limit) const {
  Query q;
  // The time and the id go together as one position; without a cursor the request names no
  // starting point.
  if (after) {
    q.emplace_back("afterUpdatedAt", std::to_string(after->first));
    q.emplace_back("afterId", after->second);
  }
  if (limit) q.emplace_back("limit", std::to_string(*limit));
  return decoded_answer<PullNotificationsResponse>(
      send_raw(*wire_, "GET", with_query(base_url_ + "/notifications", q), token_, std::nullopt, {}));
}

// Unwraps the record so that the caller gets the count alone, as the service gave it; it is not
// compared with the number of ids sent.
Result<std::int64_t> SyncTransport::mark_notifications_read(const std::vector<std::string>& ids) const {
  auto answer = command<MarkNotificationsReadResponse>(*wire_, base_url_ + "/notifications/read", token_,
                                                       MarkNotificationsReadRequest{ids});
  if (!answer) return std::unexpected(std::move(answer).error());
  return answer->marked;
}

Result<PushDraftsResponse> SyncTransport::push_drafts(const std::vector<store::drafts::Draft>& drafts) const {
  return command<PushDraftsResponse>(*wire_, base_url_ + "/drafts", token_, PushDraftsRequest{drafts});
}

Result<PullDraftsResponse> SyncTransport::pull_drafts(const std::optional<DraftCursor>& after,
                                                      std::optional<std::int64_t> limit) const {
  Query q;
  // A draft's position has three parts, with the updater beside the time and the id, and all are
  // sent together.
  if (after) {
    q.emplace_back("afterUpdatedAt", std::to_string(after->updated_at));
    q.emplace_back("afterId", after->id);
    q.emplace_back("afterUpdatedBy", after->updated_by);
  }
  if (limit) q.emplace_back("limit", std::to_string(*limit));
  return decoded_answer<PullDraftsResponse>(
      send_raw(*wire_, "GET", with_query(base_url_ + "/drafts", q), token_, std::nullopt, {}));
}

Result<CreateBlobResponse> SyncTransport::create_blob(std::string_view project, const BlobRegistration& blob) const {
  // Works on a copy because the kind is set here: whatever kind the caller filled in is replaced,
  // and the caller's record is left untouched.
  BlobRegistration body = blob;
  body.kind = "attachment";
  return command<CreateBlobResponse>(*wire_, base_url_ + "/projects/" + std::string(project) + "/blobs", token_, body);
}

Result<void> SyncTransport::upload_blob_content(std::string_view project, std::string_view blob_id,
                                                const std::string& bytes) const {
  // The content goes out as raw bytes, not JSON. It is copied into the request, so a large blob is
  // in memory twice while it is sent.
  return unread_answer(send_raw(*wire_, "PUT",
                                base_url_ + "/projects/" + std::string(project) + "/blobs/" + std::string(blob_id) +
                                    "/content",
                                token_, bytes, "application/octet-stream"));
}

// Returns the body as it came, with no decoding. As `decode` is not involved, the test for a
// broken body has to be made here, or a cut-off download would pass for the whole blob. The cap is
// the store's own limit on a blob.
Result<std::string> SyncTransport::download_blob_content(std::string_view project, std::string_view blob_id) const {
  auto answer = send_raw(*wire_, "GET",
                         base_url_ + "/projects/" + std::string(project) + "/blobs/" + std::string(blob_id) + "/content",
                         token_, std::nullopt, {}, store::blobs::kMaxBlobBytes);
  if (!answer) return std::unexpected(std::move(answer).error());
  CV_TRY_VOID(check_status(*answer));
  if (answer->body_fault) return std::unexpected(TransportError::network_error(*answer->body_fault));
  return std::move(answer->body);
}

Result<std::optional<BlobMeta>> SyncTransport::find_blob_by_task_filename(std::string_view project,
                                                                          std::string_view task_id,
                                                                          std::string_view filename) const {
  // All three parts are escaped, so a file name such as "a/b.png" stays one segment, "a%2Fb.png".
  auto answer = send_raw(*wire_, "GET",
                         base_url_ + "/projects/" + segment(project) + "/blobs/by-task/" + segment(task_id) + "/" +
                             segment(filename),
                         token_, std::nullopt, {});
  if (!answer) return std::unexpected(std::move(answer).error());
  // A 404 means that there is no such blob and is a success with no value. It must be tested
  // before the status check, which would turn it into an error.
  if (answer->status == 404) return std::optional<BlobMeta>();
  CV_TRY_VOID(check_status(*answer));
  auto meta = decode<BlobMeta>(*answer);
  if (!meta) return std::unexpected(std::move(meta).error());
  return std::optional<BlobMeta>(std::move(*meta));
}

// ---- Account endpoints ------------------------------------------------------------------------

Result<MeResponse> SyncTransport::me() const {
  return decoded_answer<MeResponse>(send_raw(*wire_, "GET", base_url_ + "/auth/me", token_, std::nullopt, {}));
}

Result<std::vector<SignedInDevice>> SyncTransport::list_devices() const {
  return decoded_answer<std::vector<SignedInDevice>>(
      send_raw(*wire_, "GET", base_url_ + "/auth/devices", token_, std::nullopt, {}));
}

Result<void> SyncTransport::revoke_device(std::string_view device_id) const {
  return unread_answer(
      send_raw(*wire_, "DELETE", base_url_ + "/auth/devices/" + segment(device_id), token_, std::nullopt, {}));
}

Result<std::vector<CloudProject>> SyncTransport::list_projects() const {
  return decoded_answer<std::vector<CloudProject>>(
      send_raw(*wire_, "GET", base_url_ + "/projects", token_, std::nullopt, {}));
}

Result<CloudProject> SyncTransport::create_project(std::string_view name, std::string_view key,
                                                   std::optional<std::int64_t> seed_max_number) const {
  return command<CloudProject>(*wire_, base_url_ + "/projects", token_,
                               CreateProjectRequest{std::string(name), std::string(key), seed_max_number});
}

Result<std::vector<ProjectMember>> SyncTransport::list_members(std::string_view project) const {
  return decoded_answer<std::vector<ProjectMember>>(
      send_raw(*wire_, "GET", base_url_ + "/projects/" + segment(project) + "/members", token_, std::nullopt, {}));
}

Result<void> SyncTransport::remove_member(std::string_view project, std::string_view user_id) const {
  return unread_answer(send_raw(*wire_, "DELETE",
                                base_url_ + "/projects/" + segment(project) + "/members/" + segment(user_id),
                                token_, std::nullopt, {}));
}

Result<MintedInvite> SyncTransport::create_invite(std::string_view project, std::string_view email) const {
  return command<MintedInvite>(*wire_, base_url_ + "/projects/" + std::string(project) + "/invites", token_,
                               InviteRequest{std::string(email)});
}

Result<std::vector<OutstandingInvite>> SyncTransport::list_invites(std::string_view project) const {
  return decoded_answer<std::vector<OutstandingInvite>>(
      send_raw(*wire_, "GET", base_url_ + "/projects/" + std::string(project) + "/invites", token_, std::nullopt, {}));
}

Result<void> SyncTransport::revoke_invite(std::string_view project, std::string_view invite_id) const {
  return unread_answer(send_raw(*wire_, "DELETE",
                                base_url_ + "/projects/" + std::string(project) + "/invites/" + std::string(invite_id),
                                token_, std::nullopt, {}));
}

Result<std::vector<PendingInvite>> SyncTransport::list_pending_invites() const {
  return decoded_answer<std::vector<PendingInvite>>(
      send_raw(*wire_, "GET", base_url_ + "/invites", token_, std::nullopt, {}));
}

Result<CloudProject> SyncTransport::accept_invite(std::string_view invite_token) const {
  // The invite token travels in the path, not the body, and is passed as the secret too, so an
  // error that repeats it has it cut. The body is an empty JSON object.
  return decoded_answer<CloudProject>(send_raw(*wire_, "POST",
                                               base_url_ + "/invites/" + std::string(invite_token) + "/accept", token_,
                                               std::string("{}"), "application/json", kMaxAnswerBytes, invite_token));
}

// ---- Sign-in ----------------------------------------------------------------------------------

Result<AuthCallbackResponse> register_account(const HttpWire& wire, std::string_view server_url,
                                              const RegisterRequest& request) {
  // No transport object is needed, as there is no access token yet. The base URL is therefore
  // trimmed here instead of in the constructor, and the password is named as the secret to cut
  // from an error's text.
  return command<AuthCallbackResponse>(wire, base_url_of(server_url) + "/auth/register", std::nullopt, request,
                                      request.password);
}

Result<AuthCallbackResponse> login(const HttpWire& wire, std::string_view server_url, const LoginRequest& request) {
  return command<AuthCallbackResponse>(wire, base_url_of(server_url) + "/auth/login", std::nullopt, request,
                                      request.password);
}

Result<RefreshResponse> refresh_session(const HttpWire& wire, std::string_view server_url,
                                        const RefreshRequest& request) {
  // Sent without an access token: the refresh token in the body is what identifies the session,
  // and it is the secret to be cut.
  return command<RefreshResponse>(wire, base_url_of(server_url) + "/auth/refresh", std::nullopt, request,
                                 request.refresh_token);
}

}  // namespace calvorine_core::sync::transport
