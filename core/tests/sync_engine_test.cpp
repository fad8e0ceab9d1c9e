// The sync engine's pure rules: the server URL comparison, the status's JSON, how the client's
// failures classify, when the members directory is due, and an event's wire form carried from one
// ledger to another unchanged.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "sync/engine.h"
#include "sync/server_url.h"
#include "sync/state.h"

namespace calvorine_core::sync {
namespace {

using engine::SyncError;
using state::SyncStatus;
using transport::TransportError;

// Normalising trims the outer blanks, lower-cases scheme and host, drops a port that is the
// scheme's default and strips trailing slashes. The path keeps its case, since a server may tell
// /Api from /api.
TEST(SyncServerUrl, CanonicalFormDropsWhatDoesNotNameAnotherServer) {
  const std::pair<const char*, const char*> cases[] = {
      {"  HTTPS://Cloud.Example.COM:443/  ", "https://cloud.example.com"},
      {"http://Host:80", "http://host"},
      {"http://host:8080/", "http://host:8080"},
      {"https://host:8443", "https://host:8443"},
      {"wss://host:443", "wss://host:443"},
      {"https://host/Api/V1///", "https://host/Api/V1"},
      {" Some/Text// ", "Some/Text"},
      {"https://", "https:"},
      {"", ""},
  };
  for (const auto& [url, canonical] : cases) EXPECT_EQ(canonical_server_url(url), canonical) << url;
  // Two spellings match when their canonical forms do. The scheme is part of the form, so http and
  // https on one host remain different servers.
  EXPECT_TRUE(same_server("https://Cloud.example.com:443/", "https://cloud.example.com"));
  EXPECT_FALSE(same_server("http://cloud.example.com", "https://cloud.example.com"));
}

TEST(SyncStatusJson, EachVariantWritesItsStatusFirstAndOnlyItsOwnKey) {
  // Absent values are written in two ways: an unauthorized status without details leaves out
  // message and retryAt, while a forbidden one without an account still writes accountEmail as
  // null.
  const std::pair<SyncStatus, const char*> cases[] = {
      {SyncStatus::synced(1700000000123), R"({"status":"synced","lastSyncedAt":1700000000123})"},
      {SyncStatus::syncing(), R"({"status":"syncing"})"},
      {SyncStatus::offline(), R"({"status":"offline"})"},
      {SyncStatus::unauthorized(), R"({"status":"unauthorized"})"},
      {SyncStatus::unauthorized("pull: server returned 401: no", 1700000035000),
       R"({"status":"unauthorized","message":"pull: server returned 401: no","retryAt":1700000035000})"},
      {SyncStatus::forbidden(std::nullopt), R"({"status":"forbidden","accountEmail":null})"},
      {SyncStatus::forbidden("a@b.c"), R"({"status":"forbidden","accountEmail":"a@b.c"})"},
      {SyncStatus::error("push failed: \"x\""), R"({"status":"error","message":"push failed: \"x\""})"},
      {SyncStatus::disabled(), R"({"status":"disabled"})"},
  };
  for (const auto& [status, text] : cases) {
    // Comparing text, not parsed values, is what pins the key order, with status first.
    EXPECT_EQ(json::to_text(status), text);
    // The in-memory form says the same.
    auto parsed = json::parse(text);
    // The parsed value is dereferenced next, so a failed parse has to end the test here.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(state::to_value(status), *parsed) << text;
  }
}

TEST(SyncErrorRule, RefusalsPassingFaultsAndOtherStatusesClassifyApart) {
  // A null message means that only the kind is checked for that row.
  struct Case {
    TransportError error;
    const char* step;
    SyncError::Kind kind;
    const char* message;
  };
  // 401 and 403 have kinds of their own; a network error, 408, 429, 502, 503 and 504 are
  // transient; 500, 400 and 404 are failures. The wording follows the kind: a failure reads "push
  // failed: ...", the others "push: ...".
  const Case cases[] = {
      {TransportError::status(401, "token expired"), "pull", SyncError::Kind::Unauthorized,
       "pull: server returned 401: token expired"},
      {TransportError::status(403, "no"), "push", SyncError::Kind::Forbidden, "push: server returned 403: no"},
      {TransportError::network_error("connection refused"), "push", SyncError::Kind::Transient,
       "push: network error: connection refused"},
      {TransportError::status(408, ""), "pull", SyncError::Kind::Transient, nullptr},
      {TransportError::status(429, ""), "pull", SyncError::Kind::Transient, nullptr},
      {TransportError::status(502, ""), "pull", SyncError::Kind::Transient, nullptr},
      {TransportError::status(503, ""), "pull", SyncError::Kind::Transient, nullptr},
      {TransportError::status(504, ""), "pull", SyncError::Kind::Transient, nullptr},
      {TransportError::status(500, "boom"), "allocate_number", SyncError::Kind::Failed,
       "allocate_number failed: server returned 500: boom"},
      {TransportError::status(400, "bad"), "push", SyncError::Kind::Failed, "push failed: server returned 400: bad"},
      {TransportError::status(404, ""), "pull", SyncError::Kind::Failed, nullptr},
  };
  for (const Case& c : cases) {
    const SyncError e = engine::transport_err_to_sync_err(c.error, c.step);
    EXPECT_EQ(e.kind, c.kind) << c.error.display();
    if (c.message != nullptr) {
      EXPECT_EQ(e.message, c.message);
    }
  }
}

TEST(SyncMembersDue, TimeAndUnknownAuthorsMakeTheDirectoryDue) {
  using Known = store::Result<std::vector<std::string>>;
  const auto knows = [](std::vector<std::string> ids) { return [ids] { return Known(ids); }; };
  const auto fails = [] { return Known(std::unexpected(store::StoreError::other("locked"))); };
  constexpr std::int64_t kNow = 10'000'000;
  struct Case {
    const char* what;
    std::optional<std::int64_t> last;
    std::function<Known()> cached;
    std::vector<std::string> authors;
    bool due;
  };
  // The limit is 300,000 ms and inclusive: with now at 10,000,000, a refresh at 9,700,001 is still
  // fresh and one at 9,700,000 is due. Within the limit, one author missing from the cache is
  // enough to make it due, but a cache question that fails is not. A refresh time in the future
  // counts as fresh. For the smallest int64 a plain signed subtraction from now would overflow,
  // and the answer must still be due.
  const Case cases[] = {
      {"never refreshed", std::nullopt, knows({"u1"}), {"u1"}, true},
      {"299,999 ms ago, authors known", kNow - 299'999, knows({"u1"}), {"u1"}, false},
      {"300,000 ms ago", kNow - 300'000, knows({"u1"}), {"u1"}, true},
      {"an author not cached", kNow - 10, knows({"u1"}), {"u1", "u2"}, true},
      {"no authors", kNow - 10, knows({}), {}, false},
      {"refreshed in the future", kNow + 1'000'000, knows({"u1"}), {"u1"}, false},
      {"refreshed at the far past", std::numeric_limits<std::int64_t>::min(), knows({}), {}, true},
      {"the question fails", kNow - 10, fails, {"u9"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::members_refresh_due(c.last, kNow, c.cached, c.authors), c.due) << c.what;
}

// The push form as the service stores it, and its pulled form as it answers: payload as text.
transport::PulledEvent as_pulled(const transport::PushEvent& pushed) {
  json::Value v = transport::to_value(pushed);
  const json::Value* payload = v.find("payload");
  // A pushed payload is a JSON value, but a pulled one is text holding JSON, so the member is
  // rewritten as a string. A missing or null payload becomes the text "null". The new text is
  // built before set replaces the member that the pointer refers to.
  v.set("payload", json::Value(payload == nullptr || payload->is_null() ? std::string("null") : json::to_string(*payload)));
  auto pulled = json::from_value<transport::PulledEvent>(v);
  EXPECT_TRUE(pulled.has_value()) << (pulled ? "" : pulled.error().message());
  // ASSERT cannot be used in a function that returns a value, so after a failed read an empty
  // event goes back and the caller's own checks run on.
  return pulled.value_or(transport::PulledEvent{});
}

class SyncWireForm : public store::TempDataDir {};

TEST_F(SyncWireForm, AnEventPushedFromOneLedgerArrivesWholeInAnother) {
  auto a = open("a");
  auto b = open("b");
  // Set before the first event is written, because the test later expects the creation event to
  // carry this author across to the other ledger.
  ASSERT_TRUE(store::events::meta_set(a, "author_user_id", "user-1"));
  auto created = store::events::create_cloud_task(a, domain::Actor::agent("review:7"), "Fix the login", std::nullopt,
                                                  std::nullopt, 1000);
  ASSERT_TRUE(created.has_value()) << created.error().display();
  ASSERT_TRUE(store::events::append_event(a, created->task.id, domain::Actor::tracker("linear"),
                                          domain::payload::TitleChanged{"Fix the login page"}, 2000));
  auto written = store::events::load_task_events(a, created->task.id);
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(written->size(), 2u);

  std::vector<store::events::RawEvent> rows;
  // Each event takes the full route: domain event, push form, pulled form, then the raw row that
  // the second ledger stores.
  for (const domain::Event& e : *written) rows.push_back(engine::pulled_event_to_raw(as_pulled(engine::event_to_push_event(e))));
  auto inserted = store::events::insert_remote_raw(b, rows);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().display();
  EXPECT_TRUE(inserted->refused.empty());
  // Two events went in for one task, and its id is reported once.
  EXPECT_EQ(inserted->touched, std::vector<std::string>{created->task.id});

  auto arrived = store::events::load_task_events(b, created->task.id);
  ASSERT_TRUE(arrived.has_value());
  // Whole events are compared, so a field lost or altered on any leg of the route fails here.
  EXPECT_EQ(*arrived, *written);
  EXPECT_EQ((*arrived)[0].author_user_id, std::optional<std::string>("user-1"));
  auto task = store::events::get_task(b, created->task.id);
  ASSERT_TRUE(task.has_value());
  // The second ledger's task row must also follow from the inserted events: the title is that of
  // the later change, not the one given at creation.
  EXPECT_EQ(task->title, "Fix the login page");
}

TEST(SyncWireActors, EveryActorKindReadsBackAndStrangeKindsAreTheUser) {
  // Sends an actor through the pulled form and reads back the JSON text that the raw event holds
  // for it.
  const auto actor_of = [](const char* kind, std::optional<std::string> id) {
    transport::PulledEvent e;
    e.actor_kind = kind;
    e.actor_id = std::move(id);
    auto actor = json::from_text<domain::Actor>(engine::pulled_event_to_raw(e).actor);
    EXPECT_TRUE(actor.has_value()) << kind;
    return actor.value_or(domain::Actor::system());
  };
  EXPECT_EQ(actor_of("agent", "steward:i1"), domain::Actor::agent("steward:i1"));
  EXPECT_EQ(actor_of("tracker", "linear"), domain::Actor::tracker("linear"));
  // A tracker without an id stays a tracker with an empty id; it does not fall back to the user.
  EXPECT_EQ(actor_of("tracker", std::nullopt), domain::Actor::tracker(""));
  EXPECT_EQ(actor_of("system", std::nullopt), domain::Actor::system());
  EXPECT_EQ(actor_of("user", std::nullopt), domain::Actor::user());
  // An unknown kind becomes the plain user and its id is dropped, so an event with a kind this
  // code does not know can still be read.
  EXPECT_EQ(actor_of("robot", "x"), domain::Actor::user());
}

}  // namespace
}  // namespace calvorine_core::sync
