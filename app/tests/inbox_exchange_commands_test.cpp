// The notification and draft exchanges as the page calls them, through the command table against
// the fake cloud service: signed out they answer false and touch nothing; signed in they bring and
// report, answer whether the store changed, read a 404 as nothing to exchange and give any other
// refusal in the service's words; the drafts' old tombstones are purged first.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "account/account.h"
#include "fake_cloud/fake_cloud_process.h"
#include "secrets/secret_store.h"
#include "store/drafts.h"
#include "store/notifications.h"
#include "task_commands_fixture.h"
#include "util/clock.h"

namespace calvorine_test {
namespace {

namespace acct = calvorine_lib::commands;
namespace dstore = calvorine_core::store::drafts;

// Runs sync_notifications and sync_drafts through the command table against a fake cloud process
// and checks each outcome from three sides: the JSON the page would get, the requests the service
// counted, and the rows in the stores opened straight from the data folder. A signed-in test first
// calls sign_in, which registers the account on the fake and yields the user id; file_notification
// needs that id to place a notification on the service side, where it stays until an exchange
// fetches it. Stores opened by a test are the very ones the commands use, so set-up and checks
// bypass the commands under test.
class InboxExchangeCommands : public TaskCommandsTest {
 protected:
  void SetUp() override {
    // The base fixture goes first and the in-memory secret store is installed after it, so that
    // registering an account in a test keeps its secrets in memory.
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
  }
  void TearDown() override {
    // The default store is set outside the fixture object and would carry over to the next test,
    // so it is cleared here, before the base takes its own state down.
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }
  // Registers ann@example.com; her user id.
  std::string sign_in() {
    ok("account_register", "{\"serverUrl\":" + q(cloud_.url()) +
                               ",\"email\":\"ann@example.com\",\"password\":\"pw-1234\",\"name\":\"Ann\"}");
    // The id is read back from the stored account, not from the command's answer, which also
    // proves that registering left an account behind. If that failed, the test is marked failed
    // and goes on with an empty id.
    auto stored = acct::read_account(*state_);
    EXPECT_TRUE(stored && *stored);
    return stored && *stored ? (*stored)->user_id : std::string();
  }
  void file_notification(const std::string& user, const std::string& id) {
    cloud_.control("notification", R"({"userId":")" + user + R"(","notification":{"id":")" + id +
                                       R"(","projectId":"cp-9","actorUserId":"u-bob","kind":"commented",)"
                                       R"("title":"Check the fix","createdAt":10,"updatedAt":10}})");
  }
  std::filesystem::path data() const { return dir_ / "data"; }
  // A command's whole-number answer.
  long long count(const std::string& command) {
    // A whole number may come back as either the unsigned or the signed JSON kind, so both are
    // accepted. Any other kind gives -1, which no expected count equals.
    auto v = ok(command, "{}");
    if (v.kind() == calvorine_core::json::Kind::U64) return static_cast<long long>(v.as_u64());
    return v.kind() == calvorine_core::json::Kind::I64 ? v.as_i64() : -1;
  }

  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
};

TEST_F(InboxExchangeCommands, SignedOutBothAnswerFalseAndTheDraftsFileIsNotMade) {
  EXPECT_EQ(call("sync_notifications", "{}").json, "false");
  EXPECT_EQ(call("sync_drafts", "{}").json, "false");
  // Has to be checked before anything in this test opens the drafts store: a missing drafts.db
  // shows that the signed-out command answered without even creating it.
  EXPECT_FALSE(std::filesystem::exists(data() / "drafts.db"));
  EXPECT_EQ(cloud_.hits("/notifications"), 0);
  EXPECT_EQ(cloud_.hits("/drafts"), 0);

  // A read made signed out is kept here, queued for the first exchange after signing in.
  {
    // The inner scope drops this connection before the command below works on the same store.
    auto db = calvorine_core::store::notifications::open_in(data());
    ASSERT_TRUE(db);
    calvorine_core::store::notifications::Notification n;
    n.id = "n1";
    n.project_id = "cp-9";
    n.actor_user_id = "u-bob";
    n.kind = "assigned";
    n.title = "T";
    ASSERT_TRUE(calvorine_core::store::notifications::merge(*db, n));
  }
  EXPECT_EQ(call("mark_notifications_read", R"({"ids":["n1"]})").json, "null");
  EXPECT_EQ(count("unread_notification_count"), 0);
  // With no account the mark takes effect here alone: the unread count falls to 0, the service
  // gets no request, and n1 waits in the list of reads not yet reported.
  EXPECT_EQ(cloud_.hits("/notifications/read"), 0);
  auto db = calvorine_core::store::notifications::open_in(data());
  EXPECT_EQ(*calvorine_core::store::notifications::read_but_unreported(*db, 10), std::vector<std::string>{"n1"});
}

TEST_F(InboxExchangeCommands, NotificationsArriveAndAReadIsToldToTheServiceAndKeptUntilConfirmed) {
  const std::string user = sign_in();
  file_notification(user, "n1");
  // The first exchange brings n1 and so changes the store; the second meets the same row unchanged
  // and answers false. The answer tells the page whether to reload, not whether the exchange
  // worked.
  EXPECT_EQ(call("sync_notifications", "{}").json, "true");
  EXPECT_EQ(call("sync_notifications", "{}").json, "false");
  auto listed = ok("list_notifications", "{}");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(listed.as_array()[0].find("title")->as_string(), "Check the fix");
  EXPECT_EQ(count("unread_notification_count"), 1);

  EXPECT_EQ(call("mark_notifications_read", R"({"ids":["n1"]})").json, "null");
  // Signed in, the mark itself tells the service at once, without waiting for an exchange. The two
  // exchanges before it had no read to report, so this is the first hit.
  EXPECT_EQ(cloud_.hits("/notifications/read"), 1);
  EXPECT_EQ(count("unread_notification_count"), 0);
  // Marking it again changes nothing here and sends nothing.
  EXPECT_EQ(call("mark_notifications_read", R"({"ids":["n1","unknown"]})").json, "null");
  EXPECT_EQ(cloud_.hits("/notifications/read"), 1);

  // Still queued until an exchange has the service confirm it.
  {
    auto db = calvorine_core::store::notifications::open_in(data());
    ASSERT_TRUE(db);
    // Reaching the service is not enough to leave the queue: n1 was sent once already and is still
    // listed.
    EXPECT_EQ(*calvorine_core::store::notifications::read_but_unreported(*db, 10), std::vector<std::string>{"n1"});
  }
  EXPECT_EQ(call("sync_notifications", "{}").json, "true");  // the service's read time came back
  // The second hit is the exchange sending the queued read again, one from the mark plus one from
  // here. The service must therefore accept the same read twice.
  EXPECT_EQ(cloud_.hits("/notifications/read"), 2);
  auto db = calvorine_core::store::notifications::open_in(data());
  EXPECT_TRUE(calvorine_core::store::notifications::read_but_unreported(*db, 10)->empty());
}

TEST_F(InboxExchangeCommands, AReadMarkedWhileTheServiceIsDownStaysForTheNextExchange) {
  const std::string user = sign_in();
  file_notification(user, "n1");
  ASSERT_EQ(call("sync_notifications", "{}").json, "true");
  // Nothing lifts this fault before the exchange below, so the test relies on the mark's own
  // request using it up. The failed report is not shown to the user: the mark still answers null
  // and the read still counts here.
  cloud_.fault(R"({"mode":"status","status":503,"path":"/notifications/read"})");
  EXPECT_EQ(call("mark_notifications_read", R"({"ids":["n1"]})").json, "null");
  EXPECT_EQ(count("unread_notification_count"), 0);
  EXPECT_EQ(call("sync_notifications", "{}").json, "true");
  auto db = calvorine_core::store::notifications::open_in(data());
  // An empty queue shows that the exchange sent the read that the 503 had turned away and had it
  // confirmed.
  EXPECT_TRUE(calvorine_core::store::notifications::read_but_unreported(*db, 10)->empty());
}

TEST_F(InboxExchangeCommands, ANotFoundIsNothingToExchangeAndOtherRefusalsAreTheServicesWords) {
  sign_in();
  struct Case {
    const char* command;
    const char* path;
    int status;
    const char* answer;  // the JSON answer, or the refusal's text
    bool ok;
  } cases[] = {
      {"sync_notifications", "/notifications", 404, "false", true},
      {"sync_notifications", "/notifications", 500, "server returned 500: boom", false},
      {"sync_drafts", "/drafts", 404, "false", true},
      {"sync_drafts", "/drafts", 500, "server returned 500: boom", false},
  };
  // The fault is set again for each row, while all rows share one sign-in. A 404 becomes a plain
  // false, but a 500 becomes a refusal made of the status and the body, "server returned 500:
  // boom".
  for (const auto& c : cases) {
    cloud_.fault(std::string(R"({"mode":"status","body":"boom","path":")") + c.path + R"(","status":)" +
                 std::to_string(c.status) + "}");
    if (c.ok) {
      EXPECT_EQ(call(c.command, "{}").json, c.answer) << c.command << " " << c.status;
    } else {
      EXPECT_EQ(refused(c.command, "{}"), c.answer) << c.command << " " << c.status;
    }
  }
}

TEST_F(InboxExchangeCommands, TheDraftsExchangePurgesOldTombstonesBeforeItPushes) {
  sign_in();
  const std::int64_t now = calvorine_core::util::now_ms();
  {
    auto db = dstore::open_in(data());
    ASSERT_TRUE(db);
    dstore::Draft old;
    old.id = "d-old";
    old.title = "Gone";
    old.updated_by = "rep";
    old.captured_at = old.updated_at = 1;
    // 7'776'000'000 ms is 90 days (90 x 86'400'000). This draft was discarded one minute past that
    // age and the next one a minute short of it; the margin keeps the time the test takes from
    // moving either across the limit.
    old.discarded_at = now - 7'776'000'000 - 60'000;
    ASSERT_TRUE(dstore::put(*db, old));
    // A copy with the same early capture and update times, so only the age of the discard can
    // explain why one draft is purged and the other kept.
    dstore::Draft recent = old;
    recent.id = "d-recent";
    recent.discarded_at = now - 7'776'000'000 + 60'000;
    ASSERT_TRUE(dstore::put(*db, recent));
  }
  auto captured = ok("capture_draft", R"({"title":"  Ring the plumber ","body":"Tuesday"})");
  EXPECT_EQ(captured.find("title")->as_string(), "Ring the plumber");
  EXPECT_EQ(captured.find("capturedOn")->as_string(), "Mac");

  EXPECT_EQ(call("sync_drafts", "{}").json, "false");  // its own drafts come back unchanged
  auto db = dstore::open_in(data());
  EXPECT_FALSE(dstore::get(*db, "d-old")->has_value());
  EXPECT_TRUE(dstore::get(*db, "d-recent")->has_value());
  const auto body = cloud_.last();
  // The last request the service saw is a GET, so the exchange finishes by reading from the
  // service.
  EXPECT_EQ(body.find("method")->as_string(), "GET");
  // d-recent is still stored but discarded, so only the newly captured draft is counted.
  EXPECT_EQ(count("count_drafts"), 1);
}

}  // namespace
}  // namespace calvorine_test
