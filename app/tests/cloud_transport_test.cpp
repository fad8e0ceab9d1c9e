// The cloud API client: its records read and written key by key, its requests as a recording wire
// sees them, and every endpoint against the fake cloud service, with the failures the service can
// answer (statuses, stalls, garbage, cut-off pages).

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "http_client/http.h"
#include "json/codec.h"
#include "json/source.h"
#include "process/spawn.h"
#include "sync/transport.h"
#include "util/secrets.h"

namespace {

namespace cloudtx = calvorine_core::sync::transport;
namespace json = calvorine_core::json;
using CloudDraft = calvorine_core::store::drafts::Draft;
using calvorine_core::store::sync::SyncCursor;

// The using-declaration puts the json namespace's own write_json overloads beside those that
// argument-dependent lookup finds, so one helper can write both plain json values and the client's
// records.
template <class T>
std::string cloud_text(const T& v) {
  std::string out;
  using json::write_json;
  write_json(out, v);
  return out;
}

// ---- Path and query encoding --------------------------------------------------------------

TEST(CloudTransportEncoding, SegmentEncodesWhatWouldBreakAPathAndKeepsTheRest) {
  // Each pair is a raw value and its encoded form. Encoding works byte by byte, so the two UTF-8
  // bytes of é become two escapes, and a percent sign is itself escaped to %25 so that text which
  // already looks like an escape comes back unchanged. Square brackets, parentheses and the plus
  // sign stay raw.
  const std::pair<const char*, const char*> cases[] = {
      {"a b/c.png", "a%20b%2Fc.png"},
      {"100%", "100%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"notes#1?.txt", "notes%231%3F.txt"},
      {"report [final] (1).pdf", "report%20[final]%20(1).pdf"},
      {"+&=:@!$',;*~", "+&=:@!$',;*~"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"\x01\x7F", "%01%7F"},
  };
  for (const auto& [value, encoded] : cases) EXPECT_EQ(cloudtx::segment(value), encoded) << value;
}

// Query values follow other rules than path segments: a space becomes "+" here but %20 in
// segment(), and "~" is escaped here but kept there. The two encoders can't stand in for each
// other, because segment() leaves a real "+" raw and a form decoder would read that as a space.
TEST(CloudTransportEncoding, QueryValuesAreFormEncoded) {
  EXPECT_EQ(cloudtx::form_encode("a b:c"), "a+b%3Ac");
  EXPECT_EQ(cloudtx::form_encode("A-z_0.9*"), "A-z_0.9*");
  EXPECT_EQ(cloudtx::form_encode("x/y~"), "x%2Fy%7E");
}

// Paths are appended with their own leading slash, so a slash left on the base would be doubled. A
// base of nothing but slashes shrinks to the empty string, so the trimming has to stop there.
TEST(CloudTransportEncoding, TrailingSlashesLeaveTheBase) {
  EXPECT_EQ(cloudtx::base_url_of("http://h:1"), "http://h:1");
  EXPECT_EQ(cloudtx::base_url_of("http://h:1/"), "http://h:1");
  EXPECT_EQ(cloudtx::base_url_of("http://h:1///"), "http://h:1");
  EXPECT_EQ(cloudtx::base_url_of("///"), "");
}

// ---- Records ------------------------------------------------------------------------------

TEST(CloudTransportRecords, RequestsCarryTheirKeysInOrderWithNullsWhereTheServiceExpectsThem) {
  // Both absent optionals of an event, actorId and authorUserId, are written as null rather than
  // left out, and the comparison is on the exact text, so the order of the keys counts too.
  cloudtx::PushEvent e{"e1", "__project__", 3, 1700, 2, "r1", "user", std::nullopt, "TaskCreated",
                  json::Value::object({{"title", json::Value("T")}}), 99, std::nullopt};
  EXPECT_EQ(cloud_text(e),
            R"({"id":"e1","taskId":"__project__","seq":3,"hlcWall":1700,"hlcCounter":2,"replicaId":"r1",)"
            R"("actorKind":"user","actorId":null,"eventType":"TaskCreated","payload":{"title":"T"},)"
            R"("timestamp":99,"authorUserId":null})");
  // An event whose payload is absent still carries the key, with null as its value.
  e.payload.reset();
  EXPECT_NE(cloud_text(e).find(R"("payload":null)"), std::string::npos);

  // A posted notice treats absent optionals the other way round from an event: their keys are left
  // out altogether. Setting task_id alone must bring back just "taskId", in its place between
  // "kind" and "title".
  cloudtx::PostedNotice bare{"n1", "u2", "assigned", std::nullopt, std::nullopt, "Title", std::nullopt, std::nullopt};
  EXPECT_EQ(cloud_text(bare), R"({"id":"n1","recipientUserId":"u2","kind":"assigned","title":"Title"})");
  cloudtx::PostedNotice with_task = bare;
  with_task.task_id = "t1";
  EXPECT_EQ(cloud_text(with_task), R"({"id":"n1","recipientUserId":"u2","kind":"assigned","taskId":"t1","title":"Title"})");

  // pendingNumber is written as null when there is none, like the optional fields of an event.
  EXPECT_EQ(cloud_text(cloudtx::AllocateNumberRequest{"t1", std::nullopt}), R"({"taskId":"t1","pendingNumber":null})");
  // A registration writes null for a missing name and a missing device label, and a default
  // DeviceInfo gives the platform "desktop".
  EXPECT_EQ(cloud_text(cloudtx::RegisterRequest{"a@b.c", "pw", std::nullopt, cloudtx::DeviceInfo{}}),
            R"({"email":"a@b.c","password":"pw","name":null,"device":{"label":null,"platform":"desktop"}})");
  // A login without a device leaves the key out, where a registration without a name writes null.
  // The rule belongs to each field, so one record's behaviour says nothing about another's.
  EXPECT_EQ(cloud_text(cloudtx::LoginRequest{"a@b.c", "pw", std::nullopt}), R"({"email":"a@b.c","password":"pw"})");
  EXPECT_EQ(cloud_text(cloudtx::CreateProjectRequest{"P", "VOQ", std::nullopt}), R"({"name":"P","key":"VOQ"})");
  EXPECT_EQ(cloud_text(cloudtx::BlobRegistration{"image/png", "a.png", "attachment", "ab", 4, "t1"}),
            R"({"contentType":"image/png","filename":"a.png","kind":"attachment","sha256":"ab","sizeBytes":4,"taskId":"t1"})");
}

// Reports only whether the body parses as T. Each instance has the same signature whatever T is,
// which lets the table below hold readers of different records in one column of function pointers.
template <class T>
bool cloud_reads(std::string_view body) {
  return json::from_text<T>(body).has_value();
}

TEST(CloudTransportRecords, AnswersReadAsTheServiceMayShapeThem) {
  // A fragment without braces and without a payload. The rows that use it add both, so they differ
  // only in the shape of the payload.
  constexpr std::string_view kEvent =
      R"("id":"e","taskId":"t","seq":1,"hlcWall":2,"hlcCounter":3,"replicaId":"r","actorKind":"robot","eventType":"X","timestamp":4)";
  struct Case {
    const char* what;
    bool ok;
    bool (*read)(std::string_view);
    std::string body;
  };
  // Absent and null are different answers here: a member without "email" is read, one with a null
  // email is refused, and the same holds for "features". One bad element fails the whole list, as
  // the row with the null email shows by putting it second. hasMore is required on pages of events
  // and drafts but may be missing from notifications. A pulled payload has to be a string holding
  // JSON text, not an object.
  const Case cases[] = {
      {"pulled event without optional keys", true, cloud_reads<cloudtx::PulledEvent>, "{" + std::string(kEvent) + R"(,"payload":"{}"})"},
      {"pulled payload as an object", false, cloud_reads<cloudtx::PulledEvent>, "{" + std::string(kEvent) + R"(,"payload":{}})"},
      {"pulled event without hlcCounter", false, cloud_reads<cloudtx::PulledEvent>,
       R"({"id":"e","taskId":"t","seq":1,"hlcWall":2,"replicaId":"r","actorKind":"u","eventType":"X","timestamp":4,"payload":"{}"})"},
      {"events page without hasMore", false, cloud_reads<cloudtx::PullResponse>, R"({"events":[]})"},
      {"drafts page without hasMore", false, cloud_reads<cloudtx::PullDraftsResponse>, R"({"drafts":[]})"},
      {"notifications page without hasMore", true, cloud_reads<cloudtx::PullNotificationsResponse>, R"({"notifications":[]})"},
      {"notice counts all missing", true, cloud_reads<cloudtx::PostNoticesResponse>, "{}"},
      {"marked missing", true, cloud_reads<cloudtx::MarkNotificationsReadResponse>, "{}"},
      {"sign-in with token and user only", true, cloud_reads<cloudtx::AuthCallbackResponse>, R"({"token":"a","userId":"u"})"},
      {"negative lifetime", false, cloud_reads<cloudtx::AuthCallbackResponse>, R"({"token":"a","userId":"u","expiresIn":-1})"},
      {"renewal without deviceId", false, cloud_reads<cloudtx::RefreshResponse>,
       R"({"token":"a","refreshToken":"r","expiresIn":1,"userId":"u"})"},
      {"member without email", true, cloud_reads<std::vector<cloudtx::ProjectMember>>, R"([{"userId":"u","role":"owner","joinedAt":1}])"},
      {"member with null email", false, cloud_reads<std::vector<cloudtx::ProjectMember>>,
       R"([{"userId":"u","role":"owner","joinedAt":1},{"userId":"v","email":null,"role":"m","joinedAt":1}])"},
      {"me without features or name", true, cloud_reads<cloudtx::MeResponse>, R"({"id":"u","email":"e","createdAt":1})"},
      {"me with null features", false, cloud_reads<cloudtx::MeResponse>, R"({"id":"u","email":"e","createdAt":1,"features":null})"},
      {"invite without createdAt", false, cloud_reads<std::vector<cloudtx::OutstandingInvite>>, R"([{"id":"i","email":"e","expiresAt":1}])"},
      {"a key given twice", false, cloud_reads<cloudtx::PushResponse>, R"({"inserted":1,"inserted":2})"},
      {"empty body", false, cloud_reads<cloudtx::PushResponse>, ""},
  };
  // The row's name is printed on a mismatch, since the compared values are only two booleans.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.body), c.ok) << c.what;
}

TEST(CloudTransportRecords, ADeviceWithoutOptionalKeysIsHandedOnWithEveryKey) {
  // Reading fills in what the service left out, and writing then gives every key: label and
  // lastUsedAt as null, current as false. Whoever takes the written record needn't know which keys
  // were missing.
  auto device = json::from_text<cloudtx::SignedInDevice>(R"({"id":"d","platform":"desktop","createdAt":1,"expiresAt":2})");
  ASSERT_TRUE(device.has_value());
  EXPECT_FALSE(device->current);
  EXPECT_EQ(cloud_text(*device),
            R"({"id":"d","label":null,"platform":"desktop","createdAt":1,"lastUsedAt":null,"expiresAt":2,"current":false})");
  // The lifetime is in seconds and the clock in milliseconds: 1,000 + 3,600 * 1,000 = 3,601,000.
  EXPECT_EQ(cloudtx::expiry_ms(1'000, 3600), 3'601'000);
}

// ---- Requests as sent ---------------------------------------------------------------------

// Answers every request with one fixed answer and keeps what was sent.
class CloudRecordingWire final : public cloudtx::HttpWire {
 public:
  explicit CloudRecordingWire(cloudtx::WireAnswer answer) : answer_(std::move(answer)) {}
  // send() is const in the interface, so the lock and the list it fills have to be mutable. The
  // request is copied, which keeps it readable after the caller's own is gone.
  std::expected<cloudtx::WireAnswer, std::string> send(const cloudtx::WireRequest& request) const override {
    std::lock_guard lock(mu_);
    sent_.push_back(request);
    return answer_;
  }
  // Returns a copy made under the lock, so a later send() can't change or move what the test is
  // looking at. At least one request must have been sent, because back() on an empty vector is
  // undefined.
  cloudtx::WireRequest last() const {
    std::lock_guard lock(mu_);
    return sent_.back();
  }
  // Finds the first header of the last request with exactly this name. The comparison is
  // case-sensitive, so a test has to spell the name as the client does.
  std::optional<std::string> header(std::string_view name) const {
    // The loop binds to a member of the temporary that last() returns, which keeps the whole
    // temporary alive until the loop ends.
    for (const auto& [k, v] : last().headers)
      if (k == name) return v;
    return std::nullopt;
  }

 private:
  // Set once by the constructor and only read afterwards.
  cloudtx::WireAnswer answer_;
  mutable std::mutex mu_;  // guards sent_
  mutable std::vector<cloudtx::WireRequest> sent_;
};

TEST(CloudTransportRequests, UrlsHeadersAndBodiesAreBuiltAsTheServiceReadsThem) {
  auto wire = std::make_shared<CloudRecordingWire>(cloudtx::WireAnswer{200, R"({"events":[],"hasMore":false})", {}});
  // Two trailing slashes on the base and an empty token: the slashes go, and the Authorization
  // header is still sent, with nothing after "Bearer ".
  cloudtx::SyncTransport slashes("http://cloud.test//", "", wire);
  // A default cursor means the start of the log, so the query holds the limit and none of the
  // after keys.
  ASSERT_TRUE(slashes.pull_events("p 1", SyncCursor{}, 1000).has_value());
  EXPECT_EQ(wire->last().url, "http://cloud.test/projects/p 1/events/pull?limit=1000");
  EXPECT_EQ(wire->last().method, "GET");
  EXPECT_EQ(wire->header("Authorization"), "Bearer ");

  cloudtx::SyncTransport t("http://cloud.test", "tok", wire);
  // Once the cursor is set, all its four parts are sent, the zero counter included: leaving it out
  // would make the position ambiguous. Without a limit the key is absent. The values are
  // form-encoded, so "r a" becomes r+a and "e:1" becomes e%3A1.
  ASSERT_TRUE(t.pull_events("p", SyncCursor{5, 0, "r a", "e:1"}, std::nullopt).has_value());
  EXPECT_EQ(wire->last().url,
            "http://cloud.test/projects/p/events/pull?afterHlcWall=5&afterHlcCounter=0&afterReplicaId=r+a&afterId=e%3A1");
  EXPECT_EQ(wire->header("Authorization"), "Bearer tok");

  (void)t.post_notices("a/b", {});
  // The slash inside the project id is escaped to %2F. Sent raw, it would split the id into two
  // path segments.
  EXPECT_EQ(wire->last().url, "http://cloud.test/projects/a%2Fb/notifications");
  // An empty list is still sent as an array under its key.
  EXPECT_EQ(wire->last().body, R"({"notices":[]})");
  EXPECT_EQ(wire->header("Content-Type"), "application/json");

  (void)t.accept_invite("abc");
  EXPECT_EQ(wire->last().url, "http://cloud.test/invites/abc/accept");
  EXPECT_EQ(wire->last().method, "POST");
  // Accepting needs no data, yet the POST carries an empty JSON object as its body.
  EXPECT_EQ(wire->last().body, "{}");

  (void)t.upload_blob_content("p", "b1", std::string("\0\x01", 2));
  EXPECT_EQ(wire->last().method, "PUT");
  // The length is given because the content starts with a NUL byte, where a string built from the
  // bare literal would end. The body must be the bytes as they are, with no JSON around them.
  EXPECT_EQ(wire->last().body, std::string("\0\x01", 2));
  // The name is in lower case here and "Content-Type" for the JSON requests above. HTTP treats the
  // two alike, but header() does not.
  EXPECT_EQ(wire->header("content-type"), "application/octet-stream");

  (void)t.find_blob_by_task_filename("p", "t 1", "a#b.png");
  // These values stand in the path, so the space is %20 and not "+". A raw "#" would begin a
  // fragment and cut the rest of the name off the request.
  EXPECT_EQ(wire->last().url, "http://cloud.test/projects/p/blobs/by-task/t%201/a%23b.png");

  (void)t.pull_drafts(cloudtx::DraftCursor{7, "d1", "rep"}, 250);
  // The draft cursor has its own set of keys: time, id, then the replica that made the update.
  EXPECT_EQ(wire->last().url, "http://cloud.test/drafts?afterUpdatedAt=7&afterId=d1&afterUpdatedBy=rep&limit=250");
  (void)t.pull_notifications(std::pair<std::int64_t, std::string>{8, "n1"}, std::nullopt);
  EXPECT_EQ(wire->last().url, "http://cloud.test/notifications?afterUpdatedAt=8&afterId=n1");

  (void)cloudtx::login(*wire, "http://cloud.test/", cloudtx::LoginRequest{"a@b.c", "pw", cloudtx::DeviceInfo{}});
  // Signing in goes through a free function that takes the wire and the base, since there is no
  // token yet to build a SyncTransport with. It trims the base in the same way.
  EXPECT_EQ(wire->last().url, "http://cloud.test/auth/login");
  // The wire still holds the requests made with a token before this one. The check reads only the
  // last, which must carry no token.
  EXPECT_FALSE(wire->header("Authorization").has_value());
}

TEST(CloudTransportRequests, StatusesBecomeTheErrorTheirShapeCallsFor) {
  // The same 404 has two meanings. For the lookup by filename it is an ordinary answer, a success
  // holding an empty optional; for a pull it is an error that keeps the status and the body.
  auto not_found = std::make_shared<CloudRecordingWire>(cloudtx::WireAnswer{404, "gone", {}});
  cloudtx::SyncTransport t("http://cloud.test", "tok", not_found);
  auto lookup = t.find_blob_by_task_filename("p", "t", "f");
  ASSERT_TRUE(lookup.has_value());
  EXPECT_FALSE(lookup->has_value());
  auto pull = t.pull_events("p", SyncCursor{}, 10);
  ASSERT_FALSE(pull.has_value());
  EXPECT_TRUE(pull.error().is_status(404));
  EXPECT_EQ(pull.error().to_string(), "server returned 404: gone");

  // An empty 204 is enough for calls that return nothing. For me() and list_projects() there is no
  // record to read from it, and although the status is a success, the failure counts as a network
  // error.
  auto empty = std::make_shared<CloudRecordingWire>(cloudtx::WireAnswer{204, "", {}});
  cloudtx::SyncTransport e("http://cloud.test", "tok", empty);
  EXPECT_TRUE(e.revoke_device("d").has_value());
  EXPECT_TRUE(e.remove_member("p", "u").has_value());
  auto me = e.me();
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().kind, cloudtx::TransportError::Kind::Network);
  EXPECT_FALSE(e.list_projects().has_value());

  // A redirect is reported as a status error and not followed. With an empty body the text ends
  // right after the colon and the space.
  auto redirect = std::make_shared<CloudRecordingWire>(cloudtx::WireAnswer{302, "", {}});
  cloudtx::SyncTransport r("http://cloud.test", "tok", redirect);
  auto moved = r.list_projects();
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().to_string(), "server returned 302: ");

  // The third field of the answer says that the transfer broke off. The status still decides the
  // error, so this stays a 500 and does not become a network error, but the partial body is
  // dropped from the text.
  auto cut = std::make_shared<CloudRecordingWire>(cloudtx::WireAnswer{500, "partial", std::string("Transferred a partial file")});
  cloudtx::SyncTransport c("http://cloud.test", "tok", cut);
  auto refused = c.me();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "server returned 500: ");
}

// A server that echoes what it was sent into its error: the token, the password or the refresh
// token never reaches the error's text, raw or as JSON escapes it; the rest of the body stays.
TEST(CloudTransportRequests, SecretsAServerEchoesIntoAnErrorAreCutOut) {
  // The quote in the token and the backslash in the password make the raw form differ from the
  // JSON-escaped one, so cutting only one of the two forms would leave the other in the text.
  const std::string token = "tok-s3cret\"9";
  const std::string password = "pa\\ss word";
  // Holds each secret twice, once raw and once as a JSON string value.
  const std::string echoed = "bad: " + token + R"x( / {"token":"tok-s3cret\"9","password":"pa\\ss word"} / )x" + password;
  auto wire = std::make_shared<CloudRecordingWire>(cloudtx::WireAnswer{401, echoed, {}});
  cloudtx::SyncTransport t("http://cloud.test", token, wire);
  auto me = t.me();
  ASSERT_FALSE(me.has_value());
  auto login = cloudtx::login(*wire, "http://cloud.test", cloudtx::LoginRequest{"a@b.c", password, cloudtx::DeviceInfo{}});
  ASSERT_FALSE(login.has_value());
  // The token is used as the refresh token here, so the same echoed body has to lose it through
  // another request's secret.
  auto refresh = cloudtx::refresh_session(*wire, "http://cloud.test", cloudtx::RefreshRequest{token, std::nullopt});
  ASSERT_FALSE(refresh.has_value());
  // The invitation token has the password's text. This call knows two secrets, the account's token
  // and the invitation, and both must go.
  auto invite = t.accept_invite("pa\\ss word");
  ASSERT_FALSE(invite.has_value());
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Each call hides the secrets it sent itself and leaves the others: the login doesn't know the
  // token, so that stays readable in its error. The raw strings need the x delimiter because the
  // expected texts contain a closing parenthesis followed by a quote, which would end a plain raw
  // string.
  const Case cases[] = {
      {"the account's token", me.error().to_string(),
       R"x(server returned 401: bad: (hidden) / {"token":"(hidden)","password":"pa\\ss word"} / pa\ss word)x"},
      {"the password", login.error().to_string(),
       R"x(server returned 401: bad: tok-s3cret"9 / {"token":"tok-s3cret\"9","password":"(hidden)"} / (hidden))x"},
      {"the refresh token", refresh.error().to_string(),
       R"x(server returned 401: bad: (hidden) / {"token":"(hidden)","password":"pa\\ss word"} / pa\ss word)x"},
      {"the token and the invitation", invite.error().to_string(),
       R"x(server returned 401: bad: (hidden) / {"token":"(hidden)","password":"(hidden)"} / (hidden))x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

// Every form a JSON writer may give a secret is cut: escapes of any character (\u with either
// case of hex, a surrogate pair, "\/"), beside raw characters; and no more of an error body is
// kept than can be read.
TEST(CloudTransportRequests, EveryEscapedFormOfAnEchoedSecretIsCutAndTheTextIsCapped) {
  const std::string password = "p\"\xc3\xa9/s\\\xf0\x9f\x94\x91";  // p " é / s \ 🔑
  const std::string refresh = "rt+/abc=";
  // The letters a to h mark the sections. a and b hold the password escaped in two ways, c holds
  // it raw; d and e hold the refresh token escaped, f holds it raw. g follows the escaped password
  // up to its backslash and then has an x in place of the last character, so it is no match and
  // must survive whole.
  const std::string echoed = std::string("a ") + R"(p\"\u00e9\/s\\\ud83d\udd11)" + " b " + R"(p\u0022\u00E9/s\u005C\uD83D\uDD11)" +
                             " c " + password + " d " + R"(rt+\/abc=)" + " e " + R"(rt\u002b\u002Fabc\u003d)" + " f " + refresh +
                             " g " + R"(p\"\u00e9\/s\\x)" + " h";
  auto wire = std::make_shared<CloudRecordingWire>(cloudtx::WireAnswer{400, echoed, {}});
  auto login = cloudtx::login(*wire, "http://cloud.test", cloudtx::LoginRequest{"a@b.c", password, cloudtx::DeviceInfo{}});
  ASSERT_FALSE(login.has_value());
  // The login sent only the password, so sections d to f keep the refresh token in each of its
  // forms, exactly as echoed.
  EXPECT_EQ(login.error().body, std::string("a (hidden) b (hidden) c (hidden) d ") + R"(rt+\/abc=)" + " e " +
                                    R"(rt\u002b\u002Fabc\u003d)" + " f rt+/abc= g " + R"(p\"\u00e9\/s\\x)" + " h");
  auto renewed = cloudtx::refresh_session(*wire, "http://cloud.test", cloudtx::RefreshRequest{refresh, std::nullopt});
  ASSERT_FALSE(renewed.has_value());
  // The renewal is the reverse: the same body, with the refresh token hidden in all three forms.
  EXPECT_NE(renewed.error().body.find(" d (hidden) e (hidden) f (hidden) g "), std::string::npos) << renewed.error().body;

  // A body of 100,000 characters, the token at its very end, is cut to what can be shown.
  const std::string token = "tok-end";
  auto huge = std::make_shared<CloudRecordingWire>(cloudtx::WireAnswer{500, std::string(100'000, 'x') + token, {}});
  auto me = cloudtx::SyncTransport("http://cloud.test", token, huge).me();
  ASSERT_FALSE(me.has_value());
  // Exactly kServerErrorChars characters are kept, and an ellipsis shows that more followed.
  EXPECT_EQ(me.error().body, std::string(calvorine_core::util::kServerErrorChars, 'x') + "\u2026");
  // One whose secret straddles the cut is hidden whole.
  auto straddling = std::make_shared<CloudRecordingWire>(
      cloudtx::WireAnswer{500, std::string(calvorine_core::util::kServerErrorChars - 3, 'x') + token + "yyy", {}});
  auto cut = cloudtx::SyncTransport("http://cloud.test", token, straddling).me();
  ASSERT_FALSE(cut.has_value());
  // Hiding has to come before cutting. The token starts three characters before the limit;
  // replaced first, it leaves "(hi" in those three places. Cut first, the text would end in "tok",
  // a piece of the secret that no longer matches anything.
  EXPECT_EQ(cut.error().body, std::string(calvorine_core::util::kServerErrorChars - 3, 'x') + "(hi\u2026");
}

// ---- Against the fake service -------------------------------------------------------------


using calvorine_test::FakeCloudProcess;

// GoogleTest builds a new fixture for each test, so each has its own fake service, and accounts,
// projects and events never carry over. Clients made within one test share the wire and differ by
// their token.
class CloudTransportAgainstFake : public ::testing::Test {
 protected:
  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::net::CloudWire> wire_ = std::make_shared<calvorine_lib::net::CloudWire>(2);

  cloudtx::SyncTransport client(const std::string& token) const { return cloudtx::SyncTransport(cloud_.url(), token, wire_); }
};

// Builds an event where only the id and the two clock parts vary; task, sequence number and
// replica are fixed. The position in the log is then decided by wall and counter alone. The wall
// value doubles as the timestamp.
cloudtx::PushEvent cloud_event(std::string id, std::int64_t wall, std::int64_t counter) {
  return cloudtx::PushEvent{std::move(id), "t1", 1, wall, counter, "rep-a", "agent", std::string("review:1"), "TaskCreated",
                       json::Value::object({{"title", json::Value("Fix it")}}), wall, std::string("u1")};
}

TEST_F(CloudTransportAgainstFake, EventsNumbersAndTheSeedGoRoundTheService) {
  cloudtx::SyncTransport t = client(cloud_.token("owner@example.com"));
  // The third argument is the last number already in use, so 41 makes 42 the next. Seeding works
  // the same way: 50 gives 51.
  auto project = t.create_project("Voq", "VOQ", 41);
  ASSERT_TRUE(project.has_value()) << project.error().to_string();
  EXPECT_EQ(project->next_number, 42);
  const std::string pid = project->id;

  auto seeded = t.seed_project_number(pid, 50);
  ASSERT_TRUE(seeded.has_value());
  EXPECT_EQ(seeded->next_number, 51);
  // Allocation is keyed by the task. Asking again for t1 returns its 51 and uses up nothing, so a
  // retry after a lost answer is harmless. The pending numbers 7 and 8 don't influence the result:
  // t2 gets 52.
  auto first = t.allocate_number(pid, "t1", std::nullopt);
  auto again = t.allocate_number(pid, "t1", 7);
  auto other = t.allocate_number(pid, "t2", 8);
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first->permanent_number, 51);
  EXPECT_EQ(again->permanent_number, 51);
  EXPECT_EQ(other->permanent_number, 52);

  // Pushed out of order on purpose. The log sorts by wall and then by counter, giving e1 (10,5),
  // e2 (20,0), e3 (20,1); e1 comes first in spite of its higher counter.
  auto pushed = t.push_events(pid, {cloud_event("e2", 20, 0), cloud_event("e1", 10, 5), cloud_event("e3", 20, 1)});
  ASSERT_TRUE(pushed.has_value()) << pushed.error().to_string();
  EXPECT_EQ(pushed->inserted, 3);
  // An event the service already has is accepted but not counted, so pushing a batch again does no
  // harm.
  auto twice = t.push_events(pid, {cloud_event("e1", 10, 5)});
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->inserted, 0);

  auto page = t.pull_events(pid, SyncCursor{}, 2);
  ASSERT_TRUE(page.has_value()) << page.error().to_string();
  EXPECT_EQ(cloud_.last().find("query")->as_array().size(), 1u);  // only "limit" from the start
  ASSERT_EQ(page->events.size(), 2u);
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->events[0].id, "e1");
  EXPECT_EQ(page->events[1].id, "e2");
  // The payload was pushed as a JSON object and comes back as a string of JSON text.
  EXPECT_EQ(page->events[0].payload, R"({"title":"Fix it"})");
  EXPECT_EQ(page->events[0].actor_id, "review:1");
  EXPECT_EQ(page->events[0].author_user_id, "u1");
  // The next cursor is made from all four ordering fields of the last event on the page. The wall
  // alone would not do: e2 and e3 share 20, and only the counter tells that e3 is still to come.
  const auto& last = page->events.back();
  auto rest = t.pull_events(pid, SyncCursor{last.hlc_wall, last.hlc_counter, last.replica_id, last.id}, 2);
  ASSERT_TRUE(rest.has_value());
  ASSERT_EQ(rest->events.size(), 1u);
  EXPECT_EQ(rest->events[0].id, "e3");
  EXPECT_FALSE(rest->has_more);
}

TEST_F(CloudTransportAgainstFake, NoticesBecomeTheRecipientsNotifications) {
  cloudtx::SyncTransport t = client(cloud_.token("owner@example.com"));
  auto project = t.create_project("Voq", "VOQ", std::nullopt);
  ASSERT_TRUE(project.has_value());
  auto me = t.me();
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->email, "owner@example.com");

  // The owner is both sender and recipient here, so one client can post the notice and pull the
  // notification it becomes.
  cloudtx::PostedNotice notice{"notice-1", me->id, "assigned", "t1", 4, "Fix it", "You were assigned", "e9"};
  cloudtx::PostedNotice stranger{"notice-2", "nobody", "assigned", std::nullopt, std::nullopt, "Other", std::nullopt,
                            std::nullopt};
  // A recipient the service can't deliver to is counted as skipped and doesn't fail the batch, so
  // the other notice still arrives.
  auto posted = t.post_notices(project->id, {notice, stranger});
  ASSERT_TRUE(posted.has_value()) << posted.error().to_string();
  EXPECT_EQ(posted->delivered, 1);
  EXPECT_EQ(posted->skipped, 1);
  // The same notice id a second time counts as a duplicate, and the pull below still finds just
  // one notification.
  auto repeat = t.post_notices(project->id, {notice});
  ASSERT_TRUE(repeat.has_value());
  EXPECT_EQ(repeat->duplicate, 1);

  auto pulled = t.pull_notifications(std::nullopt, 200);
  ASSERT_TRUE(pulled.has_value()) << pulled.error().to_string();
  ASSERT_EQ(pulled->notifications.size(), 1u);
  const auto& n = pulled->notifications[0];
  EXPECT_EQ(n.project_id, project->id);
  EXPECT_EQ(n.task_number, 4);
  EXPECT_EQ(n.body, "You were assigned");
  EXPECT_FALSE(n.read_at.has_value());
  // Only ids that belong to a notification count: of the two sent, "unknown" is passed over
  // without an error and the result is 1.
  auto marked = t.mark_notifications_read({n.id, "unknown"});
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(*marked, 1);
  // Reading a notification doesn't remove it; a pull from the start returns it again, now with
  // read_at set.
  auto after_read = t.pull_notifications(std::nullopt, std::nullopt);
  ASSERT_TRUE(after_read.has_value());
  ASSERT_EQ(after_read->notifications.size(), 1u);
  EXPECT_TRUE(after_read->notifications[0].read_at.has_value());
  const auto& read = after_read->notifications[0];
  // The cursor is exclusive: a pull from the notification's own position doesn't return it again.
  // The position comes from the pull made after the marking, so it is that of the row as it stands
  // now.
  auto none_after = t.pull_notifications(std::pair{read.updated_at, read.id}, std::nullopt);
  ASSERT_TRUE(none_after.has_value());
  EXPECT_TRUE(none_after->notifications.empty());
}

TEST_F(CloudTransportAgainstFake, DraftsArePushedAndPulledPageByPage) {
  cloudtx::SyncTransport t = client(cloud_.token("owner@example.com"));
  std::vector<CloudDraft> drafts;
  for (int i = 0; i < 3; ++i) {
    CloudDraft d{"d" + std::to_string(i), "Title " + std::to_string(i), "", 1, std::nullopt, 100 + i, "rep-a",
            std::nullopt, std::nullopt};
    // Only the last draft is filed, and it is the one alone on the second page, where the whole
    // record is compared. The nested record is thereby covered along with the plain fields.
    if (i == 2) d.filed = calvorine_core::store::drafts::Filed{5, "t9", std::nullopt};
    drafts.push_back(d);
  }
  auto pushed = t.push_drafts(drafts);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().to_string();
  EXPECT_EQ(pushed->accepted, 3);
  auto page = t.pull_drafts(std::nullopt, 2);
  ASSERT_TRUE(page.has_value()) << page.error().to_string();
  ASSERT_EQ(page->drafts.size(), 2u);
  EXPECT_TRUE(page->has_more);
  const CloudDraft& last = page->drafts.back();
  // The drafts have the update times 100, 101 and 102. The first page of two ends at d1, so the
  // cursor (101, d1, rep-a) leaves only d2.
  auto rest = t.pull_drafts(cloudtx::DraftCursor{last.updated_at, last.id, last.updated_by}, 2);
  ASSERT_TRUE(rest.has_value());
  ASSERT_EQ(rest->drafts.size(), 1u);
  // Compares the whole draft, so a field lost or changed on the way out or back would show here.
  EXPECT_EQ(rest->drafts[0], drafts[2]);
  EXPECT_FALSE(rest->has_more);
}

TEST_F(CloudTransportAgainstFake, BlobsAreRegisteredFoundAndCarryTheirBytes) {
  cloudtx::SyncTransport t = client(cloud_.token("owner@example.com"));
  auto project = t.create_project("Voq", "VOQ", std::nullopt);
  ASSERT_TRUE(project.has_value());
  // A space, "#" and "?" in the name: the lookup by filename finds the blob only if the client
  // encodes them and the service decodes them to the same text.
  const std::string name = "shot 1#final?.png";
  // The length of 7 is given because of the NUL byte in the middle; without it the string would
  // stop after "PNG".
  const std::string bytes("\x89PNG\0\r\n", 7);
  cloudtx::BlobRegistration reg{"image/png", name, "attachment", "abc123", static_cast<std::int64_t>(bytes.size()), "t 1"};
  // Registering a blob stores only its description. has_content stays false until the bytes are
  // uploaded.
  auto created = t.create_blob(project->id, reg);
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_FALSE(created->has_content);

  auto found = t.find_blob_by_task_filename(project->id, "t 1", name);
  ASSERT_TRUE(found.has_value()) << found.error().to_string();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, created->id);
  // A name that isn't there is a successful lookup with an empty result, so the outer and the
  // inner value have to be checked separately.
  auto missing = t.find_blob_by_task_filename(project->id, "t 1", "other.png");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // The blob is registered but has no bytes yet. Unlike the lookup, the download reports its 404
  // as an error.
  auto no_content = t.download_blob_content(project->id, created->id);
  ASSERT_FALSE(no_content.has_value());
  EXPECT_TRUE(no_content.error().is_status(404));
  ASSERT_TRUE(t.upload_blob_content(project->id, created->id, bytes).has_value());
  auto down = t.download_blob_content(project->id, created->id);
  ASSERT_TRUE(down.has_value()) << down.error().to_string();
  EXPECT_EQ(*down, bytes);
  // Registering the same blob again returns the existing id and doesn't lose the content, so a
  // caller can repeat the step and learn from has_content whether the upload is still needed.
  auto again = t.create_blob(project->id, reg);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, created->id);
  EXPECT_TRUE(again->has_content);
}

TEST_F(CloudTransportAgainstFake, AnAccountSignsInRenewsAndManagesItsDevices) {
  const cloudtx::DeviceInfo device{std::string("desk"), "desktop"};
  auto reg = cloudtx::register_account(*wire_, cloud_.url() + "//", cloudtx::RegisterRequest{"ann@example.com", "pw12", std::nullopt, device});
  ASSERT_TRUE(reg.has_value()) << reg.error().to_string();
  // These keys are optional in the record, as a sign-in may come without them. They are required
  // here because the device id is dereferenced further down.
  ASSERT_TRUE(reg->refresh_token && reg->device_id && reg->expires_in);
  // last() is the latest request the service saw, so this has to stand before the next call.
  EXPECT_EQ(cloud_.last().find("Authorization"), nullptr);
  auto dup = cloudtx::register_account(*wire_, cloud_.url(), cloudtx::RegisterRequest{"ann@example.com", "pw12", std::nullopt, device});
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(dup.error().is_status(409));
  // The password "pw" is refused with 400, where the four characters of "pw12" were accepted
  // above.
  auto short_pw = cloudtx::register_account(*wire_, cloud_.url(), cloudtx::RegisterRequest{"bo@example.com", "pw", std::nullopt, device});
  ASSERT_FALSE(short_pw.has_value());
  EXPECT_TRUE(short_pw.error().is_status(400));

  auto wrong = cloudtx::login(*wire_, cloud_.url(), cloudtx::LoginRequest{"ann@example.com", "nope", device});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().is_status(401));
  auto signed_in = cloudtx::login(*wire_, cloud_.url(), cloudtx::LoginRequest{"ann@example.com", "pw12", device});
  ASSERT_TRUE(signed_in.has_value());

  // Renewal keeps the device and uses up the refresh token: the second attempt with the same one
  // gets a 401. A client therefore has to store the new token before it gives up the old.
  auto renewed = cloudtx::refresh_session(*wire_, cloud_.url(), cloudtx::RefreshRequest{*signed_in->refresh_token, device});
  ASSERT_TRUE(renewed.has_value()) << renewed.error().to_string();
  EXPECT_EQ(renewed->device_id, *signed_in->device_id);
  auto reused = cloudtx::refresh_session(*wire_, cloud_.url(), cloudtx::RefreshRequest{*signed_in->refresh_token, device});
  ASSERT_FALSE(reused.has_value());
  EXPECT_TRUE(reused.error().is_status(401));

  cloudtx::SyncTransport t = client(renewed->token);
  auto devices = t.list_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  // The registration and the login each made a device, though both sent the same label. The
  // refused attempts and the renewal added none.
  ASSERT_EQ(devices->size(), 2u);
  // Exactly one entry may be marked as the device that is asking.
  int current = 0;
  for (const auto& d : *devices) current += d.current ? 1 : 0;
  EXPECT_EQ(current, 1);
  ASSERT_TRUE(t.revoke_device(*reg->device_id).has_value());
  auto after = t.list_devices();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->size(), 1u);
  // Revoking the device that the renewed token belongs to ends that session at once: the same
  // client's next request gets a 401. This has to come last, since nothing else could be asked
  // with this token.
  ASSERT_TRUE(t.revoke_device(*signed_in->device_id).has_value());
  auto signed_out = t.me();
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_TRUE(signed_out.error().is_status(401));
}

TEST_F(CloudTransportAgainstFake, MembersAndInvitationsFollowTheOwnersRules) {
  cloudtx::SyncTransport owner = client(cloud_.token("owner@example.com"));
  cloudtx::SyncTransport guest = client(cloud_.token("guest@example.com"));
  auto project = owner.create_project("Voq", "VOQ", std::nullopt);
  ASSERT_TRUE(project.has_value());
  const std::string pid = project->id;

  // Before the invitation is accepted the guest isn't a member, and the list is refused with 403.
  // The same call succeeds further down.
  auto outsider = guest.list_members(pid);
  ASSERT_FALSE(outsider.has_value());
  EXPECT_TRUE(outsider.error().is_status(403));
  auto bad_address = owner.create_invite(pid, "not-an-address");
  ASSERT_FALSE(bad_address.has_value());
  EXPECT_TRUE(bad_address.error().is_status(400));

  auto invite = owner.create_invite(pid, "guest@example.com");
  ASSERT_TRUE(invite.has_value()) << invite.error().to_string();
  EXPECT_EQ(invite->token.size(), 64u);
  auto listed = owner.list_invites(pid);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].invited_by_email, "owner@example.com");
  auto pending = guest.list_pending_invites();
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].project_key, "VOQ");

  // An invitation has an id, used to revoke it, and a token, used to accept it. The id in place of
  // the token finds nothing, so knowing it doesn't let anyone join.
  auto by_id = guest.accept_invite(invite->id);
  ASSERT_FALSE(by_id.has_value());
  EXPECT_TRUE(by_id.error().is_status(404));
  auto joined = guest.accept_invite(invite->token);
  ASSERT_TRUE(joined.has_value()) << joined.error().to_string();
  EXPECT_EQ(joined->id, pid);
  // An invitation works once. The second use gets 410, which tells a used one from one that never
  // existed (404).
  auto used = guest.accept_invite(invite->token);
  ASSERT_FALSE(used.has_value());
  EXPECT_TRUE(used.error().is_status(410));

  auto members = guest.list_members(pid);
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 2u);
  auto projects = guest.list_projects();
  ASSERT_TRUE(projects.has_value());
  EXPECT_EQ(projects->size(), 1u);

  auto second = owner.create_invite(pid, "third@example.com");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(owner.revoke_invite(pid, second->id).has_value());
  // Revoking isn't silently repeatable: the second attempt finds no invitation and gets a 404.
  auto revoked_again = owner.revoke_invite(pid, second->id);
  ASSERT_FALSE(revoked_again.has_value());
  EXPECT_TRUE(revoked_again.error().is_status(404));

  // A project must keep an owner, so its only one can't be removed, not even by their own request;
  // the conflict is a 409.
  auto last_owner = owner.remove_member(pid, owner.me()->id);
  ASSERT_FALSE(last_owner.has_value());
  EXPECT_TRUE(last_owner.error().is_status(409));
  ASSERT_TRUE(owner.remove_member(pid, guest.me()->id).has_value());
  // me() still answers for the guest after the removal, as it concerns the account and not the
  // membership. Removing someone who is no longer a member gives 404.
  auto gone = owner.remove_member(pid, guest.me()->id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().is_status(404));
}

TEST_F(CloudTransportAgainstFake, AnExpiredOrUnknownTokenIsUnauthorized) {
  // A token made with -1, one the service never gave out and an empty one must all be answered
  // alike, with 401 and a JSON body, so the client needs only one way to handle them.
  for (const std::string& token : {cloud_.token("owner@example.com", -1), std::string("made-up"), std::string()}) {
    auto answer = client(token).list_projects();
    ASSERT_FALSE(answer.has_value()) << token;
    EXPECT_TRUE(answer.error().is_status(401)) << answer.error().to_string();
    EXPECT_TRUE(answer.error().to_string().starts_with("server returned 401: {")) << answer.error().to_string();
  }
}

TEST_F(CloudTransportAgainstFake, FailuresTheServiceAnswersKeepTheirStatusOrBecomeNetworkErrors) {
  cloudtx::SyncTransport t = client(cloud_.token("owner@example.com"));
  auto project = t.create_project("Voq", "VOQ", std::nullopt);
  ASSERT_TRUE(project.has_value());
  // Each fault is tied to this path, so only the pull meets it.
  const std::string pull_path = "/projects/" + project->id + "/events/pull";
  struct Case {
    const char* fault;
    bool network;
    std::uint16_t code;
    const char* display;  // the whole display text, or its start for network errors
  };
  // For a status the whole text is compared; without a body it ends after the colon and the space.
  // The last four rows have no usable answer, so there is no code and only the start of the text
  // is known.
  const Case cases[] = {
      {R"({"mode":"status","status":401,"body":"{\"error\":\"expired\"}"})", false, 401,
       R"(server returned 401: {"error":"expired"})"},
      {R"({"mode":"status","status":403,"body":"no"})", false, 403, "server returned 403: no"},
      {R"({"mode":"status","status":408})", false, 408, "server returned 408: "},
      {R"({"mode":"status","status":429,"body":"slow down"})", false, 429, "server returned 429: slow down"},
      {R"({"mode":"status","status":500,"body":"boom"})", false, 500, "server returned 500: boom"},
      {R"({"mode":"status","status":503})", false, 503, "server returned 503: "},
      {R"({"mode":"garbage"})", true, 0, "network error: "},
      {R"({"mode":"truncated"})", true, 0, "network error: "},
      {R"({"mode":"stall","ms":8000})", true, 0, "network error: "},
      {R"({"mode":"stall_body","ms":8000})", true, 0, "network error: "},
  };
  for (const Case& c : cases) {
    std::string fault = c.fault;
    // Puts the path in right after the opening brace, so {"mode":"garbage"} becomes
    // {"path":"...","mode":"garbage"}. The rows can stay constant although the project id is known
    // only at run time.
    fault.insert(1, R"("path":")" + pull_path + R"(",)");
    cloud_.fault(fault);
    const auto started = std::chrono::steady_clock::now();
    auto answer = t.pull_events(project->id, SyncCursor{}, 1000);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.has_value()) << c.fault;
    const cloudtx::TransportError& e = answer.error();
    // The stalls last 8 seconds and the limit is 6, so a pass means that the client gave up by
    // itself and did not wait for the service.
    EXPECT_LT(took, std::chrono::seconds(6)) << c.fault << ": the client's time-out bounds a stall";
    if (c.network) {
      EXPECT_EQ(e.kind, cloudtx::TransportError::Kind::Network) << c.fault << ": " << e.to_string();
      EXPECT_TRUE(e.to_string().starts_with(c.display)) << e.to_string();
      // Longer than the bare prefix, so some cause must follow it.
      EXPECT_GT(e.to_string().size(), std::string_view(c.display).size()) << "the cause is named";
    } else {
      EXPECT_TRUE(e.is_status(c.code)) << c.fault << ": " << e.to_string();
      EXPECT_EQ(e.to_string(), c.display);
    }
  }
  // The faults were used up: the next pull is answered.
  EXPECT_TRUE(t.pull_events(project->id, SyncCursor{}, 1000).has_value());
}

TEST_F(CloudTransportAgainstFake, NoServiceListeningIsANetworkError) {
  // A numeric loopback address needs no name lookup, so the failure is that of the connection
  // itself. With no answer there is no status, and the error has to be of the Network kind.
  cloudtx::SyncTransport t("http://127.0.0.1:1", "tok", wire_);
  auto answer = t.list_projects();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, cloudtx::TransportError::Kind::Network);
  EXPECT_TRUE(answer.error().to_string().starts_with("network error: ")) << answer.error().to_string();
}

}  // namespace
