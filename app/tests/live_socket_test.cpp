// The live socket: its wire (frames read and written, presence records, the channel's JSON) and
// the connection against the fake cloud over loopback: nudges, a flood, a drop, a refused
// upgrade, a stalled handshake, a token change and the presence round trip between two users.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_cloud/fake_cloud_process.h"
#include "live_socket_helpers.h"
#include "http_client/cloud_wire.h"
#include "json/codec.h"
#include "json/write.h"
#include "live_socket/live_socket.h"
#include "live_socket/presence.h"
#include "sync/server_url.h"
#include "sync/transport.h"

namespace {

namespace ls = calvorine_lib::live_socket;
namespace cloudtx = calvorine_core::sync::transport;
using calvorine_test::FakeCloudProcess;
using namespace std::chrono_literals;

// Records what the sockets tell it, and lets a test wait for a condition on it.
class RecordingSink final : public ls::NudgeSink {
 public:
  // Copies the hook under the lock and runs it after the lock is released. mu is not recursive, so
  // a hook that read the guarded fields through wait_for would deadlock if it ran inside the
  // block.
  void events(const std::string& project_id) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      ++events_by_project[project_id];
      hook = on_events;
    }
    if (hook) hook();
    cv.notify_all();
  }
  void drafts() override { bump(drafts_count); }
  void notifications() override { bump(notifications_count); }
  // The new roster replaces the old one whole. roster_count rises for an empty roster too, so a
  // test can tell a rejected frame from one that delivered nobody.
  void presence(const std::string& project_id, std::vector<ls::PresenceMember> members) override {
    std::lock_guard lock(mu);
    rosters[project_id] = std::move(members);
    ++roster_count;
    cv.notify_all();
  }
  // Keyed by server, so a second greeting from the same server, as after a reconnect, overwrites
  // the first.
  void identity(const std::string& server, const std::string& user, const std::optional<std::string>& device) override {
    std::lock_guard lock(mu);
    identities[server] = {user, device};
    cv.notify_all();
  }
  void clock_skew(const std::string& server, std::int64_t skew) override {
    std::lock_guard lock(mu);
    skews[server] = skew;
    cv.notify_all();
  }

  // True when `pred` held (under the lock) before the deadline.
  bool wait_for(std::chrono::milliseconds limit, const std::function<bool()>& pred) {
    // pred is checked at once and again after each notify, so a condition that already holds
    // returns without waiting, and on timeout the result is pred's final value. It runs with mu
    // held, so it may read the fields but must not lock mu itself.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, pred);
  }

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::map<std::string, int> events_by_project;
  int drafts_count = 0;
  int notifications_count = 0;
  int roster_count = 0;
  std::map<std::string, std::vector<ls::PresenceMember>> rosters;
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> identities;
  std::map<std::string, std::int64_t> skews;
  std::function<void()> on_events;

 private:
  // The counter comes in by reference and is first read after the lock is taken, so callers can
  // name a guarded field without holding mu.
  void bump(int& n) {
    std::lock_guard lock(mu);
    ++n;
    cv.notify_all();
  }
};

// ---- The wire ----

TEST(LiveSocketWire, TheSocketUrlKeepsHostPortAndPathAndRefusesOtherSchemes) {
  // https turns into wss and http into ws, and /ws is added after the path that is already there.
  // A missing host, another scheme, no scheme and an upper-case scheme all give nullopt.
  const struct {
    const char* canonical;
    std::optional<std::string> socket;
  } cases[] = {
      {"https://sync.example.com/api", "wss://sync.example.com/api/ws"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws"},
      {"https://", std::nullopt},
      {"ftp://files.example.com", std::nullopt},
      {"sync.example.com", std::nullopt},
      {"HTTPS://upper.example.com", std::nullopt},  // the test is exact on the canonical form
  };
  for (const auto& c : cases) EXPECT_EQ(ls::socket_url_for(c.canonical), c.socket) << c.canonical;
}

TEST(LiveSocketWire, CrashTextsTakeTheFirstNonBlankLineCutAt200Characters) {
  // No text at all gets the stock sentence, while a text of blank lines gives an empty string: the
  // two cases stay distinct.
  EXPECT_EQ(ls::panic_message(std::nullopt), "it panicked, with nothing to say for itself");
  EXPECT_EQ(ls::panic_message("\n  \n\t boom at step 3 \nsecond"), "boom at step 3");
  EXPECT_EQ(ls::panic_message(" \n\n"), "");
  EXPECT_EQ(ls::panic_message(std::string(300, 'x')), std::string(200, 'x') + "…");
  // Characters, not bytes: 200 two-byte letters are kept whole.
  std::string accents;
  // 201 letters take 402 bytes. A cut counted in bytes would stop after 100 letters, so this tells
  // the two ways of counting apart.
  for (int i = 0; i < 201; ++i) accents += "é";
  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += "é";
  EXPECT_EQ(ls::panic_message(accents), first200 + "…");
  // Exactly 200 characters is the boundary: nothing is cut and no ellipsis is added.
  EXPECT_EQ(ls::panic_message(first200), first200);
}

TEST(LiveSocketWire, ClientFramesAndTheChannelAreWrittenInTheirKeyOrder) {
  EXPECT_EQ(ls::subscribe_text("cp1"), R"({"projectId":"cp1","type":"subscribe"})");
  EXPECT_EQ(ls::unsubscribe_text("cp1"), R"({"projectId":"cp1","type":"unsubscribe"})");
  ls::SocketCells cells;
  // Without a stored intent the frame is still sent in full, with null for both fields, which says
  // that the user is on no task.
  EXPECT_EQ(ls::presence_text(cells, "cp1"), R"({"editing":null,"projectId":"cp1","taskId":null,"type":"presence"})");
  cells.intents["cp1"] = ls::PresenceIntent{"t-9", "title"};
  EXPECT_EQ(ls::presence_text(cells, "cp1"),
            R"({"editing":"title","projectId":"cp1","taskId":"t-9","type":"presence"})");

  const struct {
    ls::PresenceChannel channel;
    const char* text;
  } channels[] = {
      {ls::PresenceChannel::off(), R"({"state":"off"})"},
      {ls::PresenceChannel::live(), R"({"state":"live"})"},
      {ls::PresenceChannel::refused(401), R"({"state":"refused","status":401})"},
      {ls::PresenceChannel::unreachable("connection refused"), R"({"state":"unreachable","message":"connection refused"})"},
      {ls::PresenceChannel::failed("boom"), R"({"state":"failed","message":"boom"})"},
  };
  // The extra key depends on the state: refused carries a status, unreachable and failed carry a
  // message, off and live carry neither.
  for (const auto& c : channels) EXPECT_EQ(calvorine_core::json::to_text(c.channel), c.text);

  // A member has two written forms. This one follows the order of the fields and leaves out the
  // empty ones; the event form below sorts its keys by name.
  ls::PresenceMember m{"u1", std::nullopt, "t1", std::nullopt, 42};
  EXPECT_EQ(calvorine_core::json::to_text(m), R"({"userId":"u1","taskId":"t1","since":42})");
  std::string event;
  calvorine_core::json::write_value(event, ls::event_value(ls::PresenceMember{"u1", "d1", "t1", "body", 7}));
  EXPECT_EQ(event, R"({"deviceId":"d1","editing":"body","since":7,"taskId":"t1","userId":"u1"})");
}

// Passes frames to on_message on the test's own thread, with no connection, so the sink can be
// read right after frame() without a wait or a lock.
class LiveSocketFrames : public ::testing::Test {
 protected:
  // Frames name the cloud's project id and the sink hears the local one. This entry makes cloud-1
  // arrive as local-1; any other cloud id is unregistered.
  void SetUp() override { cells.projects["cloud-1"] = "local-1"; }
  void frame(std::string_view text) { ls::on_message(cells, "https://sync.example.com", sink, text); }
  ls::SocketCells cells;
  RecordingSink sink;
};

TEST_F(LiveSocketFrames, NudgesReachTheSinkOnlyForRegisteredProjects) {
  frame(R"({"type":"nudge","subject":"events","projectId":"cloud-1"})");
  frame(R"({"type":"nudge","subject":"events","projectId":"cloud-2"})");
  frame(R"({"type":"nudge","subject":"events"})");
  frame(R"({"type":"nudge","subject":"drafts"})");
  frame(R"({"type":"nudge","subject":"notifications"})");
  frame(R"({"type":"nudge","subject":"weather"})");
  frame(R"({"type":7})");
  frame("not json");
  frame(R"(["nudge"])");
  // Of the nine frames, three get through: events for cloud-1, drafts and notifications. Comparing
  // the whole map also proves that cloud-2 left no entry under another name.
  EXPECT_EQ(sink.events_by_project, (std::map<std::string, int>{{"local-1", 1}}));
  EXPECT_EQ(sink.drafts_count, 1);
  EXPECT_EQ(sink.notifications_count, 1);
}

TEST_F(LiveSocketFrames, ReadyGivesTheIdentityAndAClockSkewOnlyForAnInteger) {
  // The skew is the local clock less serverTime. `now` is read before on_message reads the clock
  // again, so a server time 5000 ms back gives at least 5000; the upper bound allows a slow run
  // one more minute.
  const std::int64_t now = ls::now_millis().value();
  frame(R"({"type":"ready","userId":"u1","deviceId":"d1","serverTime":)" + std::to_string(now - 5000) + "}");
  EXPECT_EQ(sink.identities["https://sync.example.com"].first, "u1");
  EXPECT_EQ(sink.identities["https://sync.example.com"].second, std::optional<std::string>("d1"));
  ASSERT_TRUE(sink.skews.contains("https://sync.example.com"));
  EXPECT_GE(sink.skews["https://sync.example.com"], 5000);
  EXPECT_LT(sink.skews["https://sync.example.com"], 65000);

  sink.skews.clear();
  sink.identities.clear();
  frame(R"({"type":"ready","serverTime":1.5})");
  // This is 2^63, one more than a signed 64-bit integer can hold, so it is refused like the
  // fraction and the string instead of wrapping to a negative time.
  frame(R"({"type":"ready","serverTime":9223372036854775808})");
  frame(R"({"type":"ready","serverTime":"12"})");
  EXPECT_TRUE(sink.skews.empty());
  // Zero is a valid time and must not be taken for a missing one.
  frame(R"({"type":"ready","serverTime":0})");  // no user id: the skew alone
  EXPECT_TRUE(sink.identities.empty());
  EXPECT_TRUE(sink.skews.contains("https://sync.example.com"));
}

TEST_F(LiveSocketFrames, RostersAreReadWholeOrNotAtAll) {
  // An unknown key is ignored, absent optional fields stay empty, and an absent `since` reads as
  // 0.
  frame(R"({"type":"presence","projectId":"cloud-1","members":[{"userId":"u1","taskId":"t1","extra":1},{"userId":"u2","deviceId":"d2","since":9}]})");
  ASSERT_EQ(sink.rosters["local-1"].size(), 2u);
  EXPECT_EQ(sink.rosters["local-1"][0], (ls::PresenceMember{"u1", std::nullopt, "t1", std::nullopt, 0}));
  EXPECT_EQ(sink.rosters["local-1"][1], (ls::PresenceMember{"u2", "d2", std::nullopt, std::nullopt, 9}));

  // Each of these leaves the roster as it was.
  for (const char* bad : {
           R"({"type":"presence","projectId":"cloud-1","members":[{"userId":"u3","since":null}]})",
           R"({"type":"presence","projectId":"cloud-1","members":[{"taskId":"t1"}]})",
           R"({"type":"presence","projectId":"cloud-1","members":[{"userId":"u3","userId":"u4"}]})",
           R"({"type":"presence","projectId":"cloud-1","members":[{"userId":"u3","since":1.5}]})",
           R"({"type":"presence","projectId":"cloud-1"})",
           R"({"type":"presence","projectId":"cloud-9","members":[]})",
       }) {
    // One bad member rejects the whole list: a null or fractional `since`, no userId, or the same
    // key twice. An absent `since` is accepted above, but an explicit null is not. The last two
    // frames lack a member list or name an unregistered project. roster_count staying at 1 shows
    // that the sink was not called at all.
    frame(bad);
    EXPECT_EQ(sink.rosters["local-1"].size(), 2u) << bad;
    EXPECT_EQ(sink.roster_count, 1) << bad;
  }
  // An empty list is a valid roster and clears the old one, unlike a frame with no list.
  frame(R"({"type":"presence","projectId":"cloud-1","members":[]})");
  EXPECT_TRUE(sink.rosters["local-1"].empty());
}

TEST_F(LiveSocketFrames, AnUnreadableRosterAndAServerErrorAreEachOneLine) {
  ::testing::internal::CaptureStderr();
  frame(R"({"type":"presence","projectId":"cloud-1","members":[{"userId":"u3","since":null}]})");
  // With no message and no code the line falls back to "refused" and "unknown".
  frame(R"({"type":"error"})");
  frame(R"({"type":"error","message":"slow down","code":"rate"})");
  // This ends the capture, so it has to come before the checks, whose own failure output would
  // otherwise go astray.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nudge socket: unreadable roster for local-1: "), std::string::npos) << err;
  EXPECT_NE(err.find("nudge socket: refused (unknown)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("nudge socket: slow down (rate)\n"), std::string::npos) << err;
}

// ---- The board and the snapshot ----

TEST(LivePresenceBoard, WhatTheSocketsHearBecomesWakeUpsEventsAndTheSnapshot) {
  ls::LivePresence presence;
  std::vector<std::string> woken;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::mutex mu;
  // The wake callback stands for the sync engine and the emitter below for the user interface. The
  // board decides which of the two hears about each call.
  presence.board().set_wake([&](const std::string& p) {
    std::lock_guard lock(mu);
    woken.push_back(p);
  });
  ls::PresenceBoard& board = presence.board();
  board.drafts();  // before the emitter: nothing is sent, nothing fails
  board.set_emitter([&](std::string_view event, const calvorine_core::json::Value& payload) {
    std::lock_guard lock(mu);
    std::string text;
    calvorine_core::json::write_value(text, payload);
    emitted.emplace_back(std::string(event), text);
  });
  board.events("local-1");
  board.drafts();
  board.notifications();
  board.presence("local-1", {ls::PresenceMember{"u2", "d2", "t1", std::nullopt, 5}});
  board.identity("https://sync.example.com", "u1", std::string("d1"));
  board.clock_skew("https://sync.example.com", -250);
  // `events` reaches the wake callback alone and has no entry in the list below. `identity` emits
  // nothing either: it is kept for the snapshot. So six calls give one wake-up and four events.
  EXPECT_EQ(woken, std::vector<std::string>{"local-1"});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"drafts://nudge", "{}"},
      {"notifications://nudge", "{}"},
      {"presence://updated", R"({"members":[{"deviceId":"d2","since":5,"taskId":"t1","userId":"u2"}],"projectId":"local-1"})"},
      {"clock://skew", R"({"serverUrl":"https://sync.example.com","skewMs":-250})"},
  };
  EXPECT_EQ(emitted, expected);

  // The identity and skew are found through the binding's URL in any spelling of it.
  EXPECT_EQ(calvorine_core::json::to_text(presence.snapshot("local-1", std::string("HTTPS://sync.example.com:443/"))),
            R"({"members":[{"userId":"u2","deviceId":"d2","taskId":"t1","since":5}],"selfUserId":"u1",)"
            R"("selfDeviceId":"d1","clockSkewMs":-250,"channel":{"state":"off"}})");
  // Without a binding: the roster still, the rest null; an unknown project has nobody.
  EXPECT_EQ(calvorine_core::json::to_text(presence.snapshot("local-2", std::nullopt)),
            R"({"members":[],"selfUserId":null,"selfDeviceId":null,"clockSkewMs":null,"channel":{"state":"off"}})");
  // A new roster replaces the old one whole; stopping the project's sync forgets it.
  board.presence("local-1", {});
  EXPECT_TRUE(presence.snapshot("local-1", std::nullopt).members.empty());
  // A member is put back first, since unregistering a project whose roster is already empty would
  // prove nothing.
  board.presence("local-1", {ls::PresenceMember{"u3", std::nullopt, std::nullopt, std::nullopt, 0}});
  presence.unregister_project("local-1");
  EXPECT_TRUE(presence.snapshot("local-1", std::nullopt).members.empty());
  // Announcing for a project no socket carries changes nothing.
  presence.announce("local-9", std::string("t1"), std::nullopt);
  EXPECT_EQ(presence.snapshot("local-9", std::nullopt).channel, ls::PresenceChannel::off());
}

// ---- Against the fake cloud ----

class LiveSocketCloud : public ::testing::Test {
 protected:
  // Puts two users on one cloud project: the owner creates it and invites the guest, who accepts
  // with a transport of their own. The order matters, as the invite needs the project's id and the
  // acceptance needs the invite's token. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    ASSERT_FALSE(cloud_.url().empty());
    owner_token_ = cloud_.token("owner@example.com");
    guest_token_ = cloud_.token("guest@example.com");
    cloudtx::SyncTransport owner(cloud_.url(), owner_token_, http_);
    auto project = owner.create_project("Voq", "VOQ", std::nullopt);
    ASSERT_TRUE(project.has_value()) << project.error().display();
    cloud_project_ = project->id;
    auto invite = owner.create_invite(cloud_project_, "guest@example.com");
    ASSERT_TRUE(invite.has_value()) << invite.error().display();
    cloudtx::SyncTransport guest(cloud_.url(), guest_token_, http_);
    ASSERT_TRUE(guest.accept_invite(invite->token).has_value());
  }

  // One control call serves both purposes: "state" asks for the counters, while "flood", "drop"
  // and "stall_upgrade" make the fake cloud misbehave.
  calvorine_core::json::Value live(const std::string& body) const { return cloud_.control("live", body); }
  // Gives -1 when the key is absent or not an unsigned integer, so a misspelt key cannot pass for
  // a count of zero.
  std::int64_t live_count(const std::string& key) const {
    const auto state = live(R"({"mode":"state"})");
    const auto* v = state.find(key);
    return v != nullptr && v->kind() == calvorine_core::json::Kind::U64 ? static_cast<std::int64_t>(v->as_u64()) : -1;
  }
  // Here a project without an entry counts as 0, so a wait for subscribers keeps polling until the
  // entry appears.
  std::int64_t subscribers() const {
    const auto state = live(R"({"mode":"state"})");
    const auto* subs = state.find("subscribers");
    const auto* n = subs != nullptr ? subs->find(cloud_project_) : nullptr;
    return n != nullptr && n->kind() == calvorine_core::json::Kind::U64 ? static_cast<std::int64_t>(n->as_u64()) : 0;
  }

  // A push of one event by `token`, as another machine's sync would make it.
  void push_one(const std::string& token, const std::string& id) const {
    // A failed push is recorded as a test failure inside the helper, but its ASSERT returns from
    // the helper alone and the test goes on.
    calvorine_test::push_one_event(cloud_.url(), token, http_, cloud_project_, id);
  }
  static bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& pred) {
    return calvorine_test::wait_until(limit, pred);
  }

  // The connection is made in the background, so its state is polled. The checks are 20 ms apart,
  // so a state that passes faster than that can be missed.
  static bool channel_is(ls::NudgeSockets& sockets, const std::string& project, ls::PresenceChannel::State s,
                         std::chrono::milliseconds limit = 5s) {
    return wait_until(limit, [&] { return sockets.channel(project).state == s; });
  }

  // The sockets are locals of each test, so they are destroyed before this member and do not
  // outlive the server they talk to.
  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::net::CloudWire> http_ = std::make_shared<calvorine_lib::net::CloudWire>(5);
  std::string owner_token_, guest_token_, cloud_project_;
};

TEST_F(LiveSocketCloud, APushOnOneSideNudgesTheOtherAndAFloodArrivesWholeOnALiveSocket) {
  auto sink = std::make_shared<RecordingSink>();
  ls::NudgeSockets sockets(sink);
  sockets.register_project("local-b", cloud_project_, cloud_.url(), guest_token_);
  ASSERT_TRUE(channel_is(sockets, "local-b", ls::PresenceChannel::State::Live));
  ASSERT_TRUE(wait_until(5s, [&] { return subscribers() == 1; }));
  // The identity of the greeting, under the canonical server URL.
  ASSERT_TRUE(sink->wait_for(5s, [&] { return !sink->identities.empty(); }));
  EXPECT_EQ(sink->identities.begin()->first, calvorine_core::sync::canonical_server_url(cloud_.url()));

  // Taken before the push, so the one second covers the request as well as the nudge. The wait
  // allows two, so a slow nudge shows up as late and not as absent.
  const auto pushed_at = std::chrono::steady_clock::now();
  push_one(owner_token_, "ev-1");
  ASSERT_TRUE(sink->wait_for(2s, [&] { return sink->events_by_project["local-b"] == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - pushed_at, 1s);

  // A flood: every nudge reaches the sink in order and the socket stays up for the next one.
  // (The engine's wake-up keeps one pending signal, so a flood costs it one more pull.)
  live(R"({"mode":"flood","count":5000,"projectId":")" + cloud_project_ + R"("})");
  // One push and 5000 flooded nudges make 5001. A single lost nudge would leave the count short
  // and run into the limit.
  EXPECT_TRUE(sink->wait_for(20s, [&] { return sink->events_by_project["local-b"] == 5001; }));
  push_one(owner_token_, "ev-2");
  EXPECT_TRUE(sink->wait_for(2s, [&] { return sink->events_by_project["local-b"] == 5002; }));
  EXPECT_EQ(sockets.channel("local-b").state, ls::PresenceChannel::State::Live);
  // A reconnect would end in Live as well, so the state alone proves little. One upgrade in total
  // shows that the first socket carried everything.
  EXPECT_EQ(live_count("upgrades"), 1);
}

TEST_F(LiveSocketCloud, ADroppedSocketIsSaidAndReconnectedAndSubscribesAgain) {
  auto sink = std::make_shared<RecordingSink>();
  ls::NudgeSockets sockets(sink);
  sockets.register_project("local-b", cloud_project_, cloud_.url(), guest_token_);
  ASSERT_TRUE(channel_is(sockets, "local-b", ls::PresenceChannel::State::Live));
  ASSERT_TRUE(wait_until(5s, [&] { return subscribers() == 1; }));
  live(R"({"mode":"drop"})");
  // Back within the first back-off (1 s and a quarter of it at most).
  ASSERT_TRUE(wait_until(5s, [&] { return live_count("upgrades") == 2; }));
  // The wait for the second upgrade comes first because the subscriber count and the Live state
  // could still be those of the old socket. After it, these checks speak about the new one.
  ASSERT_TRUE(wait_until(5s, [&] { return subscribers() == 1; }));
  ASSERT_TRUE(channel_is(sockets, "local-b", ls::PresenceChannel::State::Live));
  // No project was registered again after the drop, so this nudge shows that the socket repeated
  // its subscription by itself.
  push_one(owner_token_, "ev-after-drop");
  EXPECT_TRUE(sink->wait_for(2s, [&] { return sink->events_by_project["local-b"] == 1; }));
}

TEST_F(LiveSocketCloud, ARefusedUpgradeIsSaidWithItsStatusAndATokenChangeRetriesAtOnce) {
  auto sink = std::make_shared<RecordingSink>();
  ls::NudgeSockets sockets(sink);
  ::testing::internal::CaptureStderr();
  sockets.register_project("local-b", cloud_project_, cloud_.url(), "at-not-a-token");
  ASSERT_TRUE(channel_is(sockets, "local-b", ls::PresenceChannel::State::Refused));
  EXPECT_EQ(sockets.channel("local-b"), ls::PresenceChannel::refused(401));
  // The next attempt would wait 300 s; a new token ends the wait.
  sockets.update_token(cloud_.url(), guest_token_);
  // Live within the 5 s limit proves that the 300 s wait was cut short. The result is kept and
  // checked later, so the capture is closed before this check can end the test.
  const bool live_again = channel_is(sockets, "local-b", ls::PresenceChannel::State::Live);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(live_again);
  // The log names the address built from the canonical server URL, so the expected text goes
  // through the same two steps.
  const std::string socket_url = ls::socket_url_for(calvorine_core::sync::canonical_server_url(cloud_.url())).value();
  EXPECT_NE(err.find("nudge socket refused by " + socket_url + " (401); falling back to the sync poll\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("at-not-a-token"), std::string::npos) << "a token reached the log: " << err;
}

TEST_F(LiveSocketCloud, AServerDownIsSaidOnceAndAStalledHandshakeTimesOut) {
  // A port nothing listens on: the outage is said once, then retried silently.
  auto sink = std::make_shared<RecordingSink>();
  // Short limits keep the test quick: retries at most about 80 ms apart and a handshake given up
  // after 300 ms.
  ls::Timings fast;
  fast.first_backoff = 20ms;
  fast.max_backoff = 80ms;
  fast.handshake_limit = 300ms;
  {
    ls::NudgeSockets sockets(sink, fast);
    ::testing::internal::CaptureStderr();
    sockets.register_project("local-x", "cloud-x", "http://127.0.0.1:1", "tok");
    ASSERT_TRUE(channel_is(sockets, "local-x", ls::PresenceChannel::State::Unreachable));
    // Long enough for several retries at these back-offs, so a single line in the log means that
    // the repeats were silent and not that they had yet to happen.
    std::this_thread::sleep_for(600ms);
    sockets.stop_all();
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    // Each search resumes one character past the last hit, so every occurrence of the line is
    // counted.
    for (std::size_t at = err.find("nudge socket to ws://127.0.0.1:1/ws is down ("); at != std::string::npos;
         at = err.find("nudge socket to ws://127.0.0.1:1/ws is down (", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_EQ(sockets.channel("local-x"), ls::PresenceChannel::off());
  }
  // An upgrade the service holds past the limit.
  live(R"({"mode":"stall_upgrade","ms":3000,"count":50})");
  // The upgrade is held for 3000 ms against a limit of 300 ms, so the client gives up long before
  // the service answers. The message is compared too, which tells a timeout from a refused
  // connection.
  ls::NudgeSockets sockets(sink, fast);
  sockets.register_project("local-b", cloud_project_, cloud_.url(), guest_token_);
  EXPECT_TRUE(wait_until(3s, [&] {
    return sockets.channel("local-b") == ls::PresenceChannel::unreachable("the handshake timed out");
  }));
  sockets.stop_all();
}

TEST_F(LiveSocketCloud, PresenceAnnouncedOnOneMachineIsTheRosterOnTheOtherAndSurvivesAReconnect) {
  auto sink_a = std::make_shared<RecordingSink>();
  auto sink_b = std::make_shared<RecordingSink>();
  ls::NudgeSockets a(sink_a);
  ls::NudgeSockets b(sink_b);
  // Two socket sets stand for two machines. Their local ids differ, but both are bound to the same
  // cloud project, which is where their presence meets.
  a.register_project("local-a", cloud_project_, cloud_.url(), owner_token_);
  b.register_project("local-b", cloud_project_, cloud_.url(), guest_token_);
  ASSERT_TRUE(channel_is(a, "local-a", ls::PresenceChannel::State::Live));
  ASSERT_TRUE(channel_is(b, "local-b", ls::PresenceChannel::State::Live));

  a.announce("local-a", std::string("task-7"), std::string("description"));
  // Looks for a member by task and field, not by user. B announces no task of its own, so a match
  // can only be A.
  auto b_sees_a_on = [&](const std::optional<std::string>& task, const std::optional<std::string>& editing) {
    return sink_b->wait_for(5s, [&] {
      for (const auto& m : sink_b->rosters["local-b"])
        if (m.task_id == task && m.editing == editing) return true;
      return false;
    });
  };
  ASSERT_TRUE(b_sees_a_on("task-7", "description"));
  // The same intent again queues nothing; a change of "editing" alone sends again.
  const auto frames_before = live(R"({"mode":"state"})").find("received")->as_array().size();
  a.announce("local-a", std::string("task-7"), std::string("description"));
  // The roster showing "title" proves that this frame has arrived, so the count below is taken
  // after it. Had the repeated announce sent a frame, that would have arrived earlier and made the
  // difference two.
  a.announce("local-a", std::string("task-7"), std::string("title"));
  ASSERT_TRUE(b_sees_a_on("task-7", "title"));
  EXPECT_EQ(live(R"({"mode":"state"})").find("received")->as_array().size(), frames_before + 1);

  // After a drop, both reconnect and the service has A's last intent again without a new announce.
  live(R"({"mode":"drop"})");
  // Both sockets were dropped, so both must have subscribed again.
  ASSERT_TRUE(wait_until(6s, [&] { return subscribers() == 2; }));
  EXPECT_TRUE(b_sees_a_on("task-7", "title"));
  // Unregistering the last project of a server closes its socket.
  a.unregister("local-a");
  // The channel reads off as soon as unregister returns, while the service learns of the closing
  // later, so its count is polled. Two sockets were open and one remains.
  EXPECT_EQ(a.channel("local-a"), ls::PresenceChannel::off());
  EXPECT_TRUE(wait_until(5s, [&] { return live_count("open") == 1; }));
  // B's roster is now B alone (announced with no task on connect).
  EXPECT_TRUE(sink_b->wait_for(5s, [&] {
    const auto& r = sink_b->rosters["local-b"];
    return r.size() == 1 && !r[0].task_id;
  }));
}

TEST_F(LiveSocketCloud, ServersThatDifferOnlyInSpellingShareOneSocket) {
  auto sink = std::make_shared<RecordingSink>();
  ls::NudgeSockets sockets(sink);
  std::string upper = cloud_.url();
  // Upper-cases the first four letters, turning http into HTTP. The cast is needed because toupper
  // is undefined for negative char values.
  for (std::size_t i = 0; i < 4; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  sockets.register_project("local-1", cloud_project_, cloud_.url(), guest_token_);
  // The trailing slash is a second difference in spelling. The project id differs as well, so the
  // server is all that the two registrations have in common.
  sockets.register_project("local-2", cloud_project_ + "-other", upper + "/", guest_token_);
  ASSERT_TRUE(channel_is(sockets, "local-1", ls::PresenceChannel::State::Live));
  // Checked without a wait: local-2 shares the socket that is already live, and the single upgrade
  // below confirms it.
  EXPECT_EQ(sockets.channel("local-2").state, ls::PresenceChannel::State::Live);
  EXPECT_EQ(live_count("upgrades"), 1);
  // The socket has to stay open while local-2 still uses it; removing the last project is what
  // closes it.
  sockets.unregister("local-1");
  EXPECT_EQ(sockets.channel("local-2").state, ls::PresenceChannel::State::Live);
  EXPECT_EQ(live_count("open"), 1);
  sockets.unregister("local-2");
  EXPECT_TRUE(wait_until(5s, [&] { return live_count("open") == 0; }));
}

}  // namespace
