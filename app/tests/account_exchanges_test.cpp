// The account's notification and draft exchanges against the fake cloud service, as two machines
// of one person see them: each machine its own data folder, the same account. Read marks, closes
// and edits travel; a refusal, a stall or garbage changes nothing here and the next run recovers;
// what was not yet sent survives a failed exchange.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "store/drafts.h"
#include "store/notifications.h"
#include "sync/drafts.h"
#include "sync/notifications.h"
#include "sync/transport.h"

namespace calvorine_test {
namespace {

namespace nstore = calvorine_core::store::notifications;
namespace dstore = calvorine_core::store::drafts;
namespace nsync = calvorine_core::sync::notifications;
namespace dsync = calvorine_core::sync::drafts;
namespace transport = calvorine_core::sync::transport;
namespace sqlite = calvorine_core::store::sqlite;
namespace json = calvorine_core::json;

// One machine: its data folder and a client with its own token of the shared account.
struct Machine {
  std::filesystem::path data;
  std::unique_ptr<transport::SyncTransport> client;

  // Opens a new connection on every call, so each check reads what is stored in the folder. ASSERT
  // macros need a function that returns void, hence EXPECT in this one.
  sqlite::Connection notifications() const {
    auto db = nstore::open_in(data);
    EXPECT_TRUE(db) << db.error().display();
    return std::move(db).value();
  }
  sqlite::Connection drafts() const {
    auto db = dstore::open_in(data);
    EXPECT_TRUE(db) << db.error().display();
    return std::move(db).value();
  }
  // sync_once receives a function that opens the store instead of a connection, so the exchange
  // works on connections of its own, apart from those a test has open.
  std::expected<nsync::SyncSummary, nsync::NotificationSyncError> sync_notifications() const {
    return nsync::sync_once(*client, [this] { return nstore::open_in(data); });
  }
  // The number answered counts drafts that the pull changed here, not drafts that were sent: the
  // tests below expect 0 after a machine pushes only its own draft.
  std::expected<std::uint64_t, dsync::DraftSyncError> sync_drafts() const {
    return dsync::sync_once(*client, [this] { return dstore::open_in(data); });
  }
};

// Every test gets its own service process and its own temporary folder, with machines "a" and "b"
// in subfolders of it.
class AccountExchanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/calvorine-exchanges-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Short, so that a stalled answer costs the test a second, not a minute.
    wire_ = std::make_shared<calvorine_lib::net::CloudWire>(1);
    // machine() reads root_ and wire_, so both must be set before this.
    a_ = machine("a");
    b_ = machine("b");
    // Notifications are filed by user id and not by email, so the id of the shared account is
    // fetched once here.
    user_ = cloud_.control("token", R"({"email":"ann@example.com"})").find("userId")->as_string();
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed cleanup cannot end the test
    // program.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  Machine machine(const std::string& name) {
    return Machine{root_ / name, std::make_unique<transport::SyncTransport>(
                                     cloud_.url(), cloud_.token("ann@example.com"), wire_)};
  }

  // A notification the service holds for the account.
  void file_notification(const std::string& id, std::int64_t at, const std::string& title = "Fix the login") {
    // The values go into the JSON text unescaped, so an id or title with a quote or a backslash
    // would break it. `at` is both the creation and the update time, and the update time is what
    // the pull cursor follows.
    cloud_.control("notification", R"({"userId":")" + user_ + R"(","notification":{"id":")" + id +
                                       R"(","projectId":"cp-1","actorUserId":"u-bob","kind":"assigned","title":")" +
                                       title + R"(","createdAt":)" + std::to_string(at) + R"(,"updatedAt":)" +
                                       std::to_string(at) + "}}");
  }

  static std::vector<nstore::Notification> listed(const Machine& m) {
    auto db = m.notifications();
    auto rows = nstore::list(db, 1000);
    EXPECT_TRUE(rows) << rows.error().display();
    return rows ? *rows : std::vector<nstore::Notification>{};
  }
  // The ids marked as read on this machine that the service has not yet been told about.
  static std::vector<std::string> pending(const Machine& m) {
    auto db = m.notifications();
    return *nstore::read_but_unreported(db, 1000);
  }
  // Keeps the parameters as a list of pairs, so a comparison also checks their order.
  static std::vector<std::pair<std::string, std::string>> query_of(const json::Value& last) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& pair : last.find("query")->as_array())
      out.emplace_back(pair.as_array()[0].as_string(), pair.as_array()[1].as_string());
    return out;
  }

  // Members are destroyed in reverse order, so the service process outlives the machines and the
  // wire that talk to it.
  FakeCloudProcess cloud_;
  std::filesystem::path root_;
  std::shared_ptr<calvorine_lib::net::CloudWire> wire_;
  Machine a_, b_;
  std::string user_;
};

TEST_F(AccountExchanges, BothMachinesSeeTheNotificationsAndAReadMarkTravels) {
  file_notification("n1", 100);
  file_notification("n2", 200);
  for (const Machine* m : {&a_, &b_}) {
    auto run = m->sync_notifications();
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(run->changed, 2);
    ASSERT_EQ(listed(*m).size(), 2u);
    // The list is newest first: n2 was updated at 200 and n1 at 100.
    EXPECT_EQ(listed(*m)[0].id, "n2");
    EXPECT_EQ(listed(*m)[0].title, "Fix the login");
  }

  {
    auto db = a_.notifications();
    // mark_read answers only the ids it marked, so the unknown one is missing from the result and
    // causes no error.
    EXPECT_EQ(*nstore::mark_read(db, {"n1", "unknown"}, 5'000), std::vector<std::string>{"n1"});
  }
  auto reported = a_.sync_notifications();
  ASSERT_TRUE(reported) << reported.error().display();
  EXPECT_EQ(reported->reported, 1);
  EXPECT_TRUE(pending(a_).empty());

  auto pulled = b_.sync_notifications();
  ASSERT_TRUE(pulled) << pulled.error().display();
  // Reporting the read changed n1 on the service, so B receives that one row again and n2 is not
  // counted.
  EXPECT_EQ(pulled->changed, 1);
  auto db = b_.notifications();
  // n1 arrived as read, which leaves n2.
  EXPECT_EQ(*nstore::unread_count(db), 1);
  // The read came from the service: nothing for this machine to report.
  EXPECT_TRUE(pending(b_).empty());

  auto again = b_.sync_notifications();
  ASSERT_TRUE(again);
  // With no change on the service since the last pull, a repeated run counts nothing.
  EXPECT_EQ(again->changed, 0);
}

TEST_F(AccountExchanges, TheFirstPullAsksFromTheStartAndTheNextFromItsCursor) {
  file_notification("n1", 100);
  ASSERT_TRUE(a_.sync_notifications());
  using Query = std::vector<std::pair<std::string, std::string>>;
  // Without a stored cursor the request carries only the page limit.
  EXPECT_EQ(query_of(cloud_.last()), (Query{{"limit", "200"}}));
  ASSERT_TRUE(a_.sync_notifications());
  // The cursor is the update time and the id of the last row received, here 100 and n1.
  EXPECT_EQ(query_of(cloud_.last()), (Query{{"afterUpdatedAt", "100"}, {"afterId", "n1"}, {"limit", "200"}}));
  // An empty page leaves the cursor where it was.
  ASSERT_TRUE(a_.sync_notifications());
  EXPECT_EQ(query_of(cloud_.last()), (Query{{"afterUpdatedAt", "100"}, {"afterId", "n1"}, {"limit", "200"}}));
}

TEST_F(AccountExchanges, AFailedPullChangesNothingHereAndTheNextRunBringsThePage) {
  file_notification("n1", 100);
  // Each case holds a name for the messages, the fault to set and the start of the expected error
  // text. Only the start is compared, because the wording after "network error: " depends on the
  // kind of failure.
  struct Case {
    const char* what;
    std::string fault;
    std::string error_start;
  } cases[] = {
      {"a server error", R"({"mode":"status","status":500,"body":"boom","path":"/notifications"})",
       "server returned 500: boom"},
      {"a refused token", R"({"mode":"status","status":401,"body":"token expired","path":"/notifications"})",
       "server returned 401"},
      {"garbage", R"({"mode":"garbage","path":"/notifications"})", "network error: "},
      {"a cut-off page", R"({"mode":"cut","path":"/notifications"})", "network error: "},
      {"a stall", R"({"mode":"stall","ms":3000,"path":"/notifications"})", "network error: "},
  };
  for (const auto& c : cases) {
    // A fault without a count is spent on one request, so each round meets its own and the run
    // after the loop meets none.
    cloud_.fault(c.fault);
    auto run = a_.sync_notifications();
    ASSERT_FALSE(run) << c.what;
    // rfind with position 0 matches only at the very start, so this tests for a prefix.
    EXPECT_EQ(run.error().display().rfind(c.error_start, 0), 0u) << c.what << ": " << run.error().display();
    EXPECT_TRUE(listed(a_).empty()) << c.what;
    auto db = a_.notifications();
    // Still having no cursor means the next run asks from the beginning and misses nothing.
    EXPECT_FALSE(nstore::pull_cursor(db).has_value()) << c.what;
  }
  auto run = a_.sync_notifications();
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->changed, 1);
}

TEST_F(AccountExchanges, AReportThatCanWaitStaysQueuedWhileAnyOtherRefusalEndsTheRun) {
  file_notification("n1", 100);
  ASSERT_TRUE(a_.sync_notifications());
  {
    auto db = a_.notifications();
    ASSERT_TRUE(nstore::mark_read(db, {"n1"}, 5'000));
  }
  // Filed after the read so that the next run has something to pull, which shows whether it went
  // on after the failed report.
  file_notification("n2", 300);

  // The fault is limited to the path for reporting reads, so the pull of the same run is answered
  // normally.
  cloud_.fault(R"({"mode":"status","status":503,"body":"busy","path":"/notifications/read"})");
  testing::internal::CaptureStderr();
  auto waited = a_.sync_notifications();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waited) << waited.error().display();
  EXPECT_NE(log.find("notifications: reporting reads failed; they stay queued: server returned 503: busy"),
            std::string::npos)
      << log;
  EXPECT_EQ(waited->reported, 0);
  EXPECT_EQ(waited->changed, 1);  // the pull went on
  EXPECT_EQ(pending(a_), std::vector<std::string>{"n1"});

  file_notification("n3", 400);
  cloud_.fault(R"({"mode":"status","status":401,"body":"no","path":"/notifications/read"})");
  // Reads are reported before the pull. A 401 there ends the run, so n3 does not arrive and the
  // list stays at two rows.
  auto refused = a_.sync_notifications();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "server returned 401: no");
  EXPECT_EQ(listed(a_).size(), 2u);  // nothing pulled
  EXPECT_EQ(pending(a_), std::vector<std::string>{"n1"});

  auto recovered = a_.sync_notifications();
  ASSERT_TRUE(recovered) << recovered.error().display();
  // The read of n1 had stayed queued through both failures and is now sent, and the same run
  // brings n3 as the third row.
  EXPECT_EQ(recovered->reported, 1);
  EXPECT_TRUE(pending(a_).empty());
  EXPECT_EQ(listed(a_).size(), 3u);
}

TEST_F(AccountExchanges, AReadMadeHereStaysQueuedWhenTheServiceForgetsIt) {
  file_notification("n1", 100);
  ASSERT_TRUE(a_.sync_notifications());
  {
    auto db = a_.notifications();
    ASSERT_TRUE(nstore::mark_read(db, {"n1"}, 5'000));
    // The same row pulled again without a read time, as a service that has not heard of the read.
    nstore::Notification unread = listed(a_)[0];
    // Clears the read time and moves the update time from 100 to 150, so that merge has a later
    // version of the row to apply.
    unread.read_at.reset();
    unread.updated_at = 150;
    EXPECT_TRUE(*nstore::merge(db, unread));
  }
  EXPECT_EQ(pending(a_), std::vector<std::string>{"n1"});
  auto db = a_.notifications();
  // The merged row counts as unread again, yet the queue still holds n1. The queue therefore does
  // not depend on the read time shown in the row.
  EXPECT_EQ(*nstore::unread_count(db), 1);
}

TEST_F(AccountExchanges, DraftsTravelBothWaysAndAClosedDraftStaysClosed) {
  std::string id;
  {
    auto db = a_.drafts();
    const std::string by = *dstore::ensure_replica_id(db);
    auto d = dstore::capture(db, "d-1", "  Call the bank ", "about the card", std::string("Mac"), by, 1'000);
    ASSERT_TRUE(d) << d.error().display();
    // capture trims the title, which was given with spaces on both sides.
    EXPECT_EQ(d->title, "Call the bank");
    id = d->id;
  }
  auto pushed = a_.sync_drafts();
  ASSERT_TRUE(pushed) << pushed.error().display();
  EXPECT_EQ(*pushed, 0u);  // its own draft comes back identical
  auto pulled = b_.sync_drafts();
  ASSERT_TRUE(pulled) << pulled.error().display();
  EXPECT_EQ(*pulled, 1u);
  {
    auto db = b_.drafts();
    auto open = *dstore::list_open(db);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].title, "Call the bank");
    // B discards it while A edits it later: the close wins on both.
    const std::string by = *dstore::ensure_replica_id(db);
    ASSERT_TRUE(dstore::discard(db, id, by, 2'000));
  }
  {
    auto db = a_.drafts();
    const std::string by = *dstore::ensure_replica_id(db);
    // The edit succeeds because A has not yet heard of the discard that B made at 2000.
    ASSERT_TRUE(dstore::edit(db, id, "Call the bank today", "", by, 3'000));
  }
  // B sends its discard first, A then sends its edit and pulls the discard, and the second run of
  // B fetches whatever A's exchange left on the service. Without that last run B would not have
  // met the edit.
  ASSERT_TRUE(b_.sync_drafts());
  ASSERT_TRUE(a_.sync_drafts());
  ASSERT_TRUE(b_.sync_drafts());
  for (const Machine* m : {&a_, &b_}) {
    auto db = m->drafts();
    EXPECT_TRUE(dstore::list_open(db)->empty());
    auto stored = *dstore::get(db, id);
    ASSERT_TRUE(stored);
    // The discard keeps its own time of 2000 on both machines, although the edit at 3000 is later.
    EXPECT_EQ(stored->discarded_at, 2'000);
  }
}

TEST_F(AccountExchanges, AFailedPushKeepsTheLocalDraftAndItsCursorAndTheNextExchangeSendsIt) {
  {
    auto db = a_.drafts();
    ASSERT_TRUE(dstore::capture(db, "d-1", "Buy milk", "", std::nullopt, *dstore::ensure_replica_id(db), 1'000));
  }
  // Covers a server error, a refused token, an unreadable answer and an answer slower than the
  // wire's time-out.
  const char* faults[] = {
      R"({"mode":"status","status":502,"path":"/drafts"})",
      R"({"mode":"status","status":401,"body":"token expired","path":"/drafts"})",
      R"({"mode":"garbage","path":"/drafts"})",
      R"({"mode":"stall","ms":3000,"path":"/drafts"})",
  };
  for (const char* fault : faults) {
    cloud_.fault(fault);
    EXPECT_FALSE(a_.sync_drafts()) << fault;
    auto db = a_.drafts();
    EXPECT_EQ(dstore::list_open(db)->size(), 1u) << fault;
    // The push cursor is still absent, so the draft counts as unsent and goes out with the next
    // exchange.
    EXPECT_FALSE(dstore::push_cursor(db)->has_value()) << fault;
  }
  // Each failure above hit the first request, so nothing reached the service.
  EXPECT_EQ(cloud_.hits("/drafts"), 4);
  // B's exchange succeeds but finds no draft, which confirms from the other side that none of A's
  // attempts stored anything.
  ASSERT_TRUE(b_.sync_drafts());
  {
    auto db = b_.drafts();
    EXPECT_FALSE(dstore::get(db, "d-1")->has_value());
  }

  ASSERT_TRUE(a_.sync_drafts());
  auto pulled = b_.sync_drafts();
  ASSERT_TRUE(pulled);
  // The one change is the draft that A's repeated push has just delivered.
  EXPECT_EQ(*pulled, 1u);
}

TEST_F(AccountExchanges, AFailedPullAfterAGoodPushKeepsThePushAndPullsThePageNextTime) {
  {
    auto db = b_.drafts();
    ASSERT_TRUE(dstore::capture(db, "d-b", "From B", "", std::nullopt, *dstore::ensure_replica_id(db), 1'000));
  }
  ASSERT_TRUE(b_.sync_drafts());
  {
    auto db = a_.drafts();
    ASSERT_TRUE(dstore::capture(db, "d-a", "From A", "", std::nullopt, *dstore::ensure_replica_id(db), 2'000));
  }
  // The push passes, the pull that follows it gets a cut-off page.
  cloud_.fault(R"({"mode":"cut","path":"/drafts","skip":1})");
  // The exchange as a whole reports failure even though its push was accepted.
  EXPECT_FALSE(a_.sync_drafts());
  {
    auto db = a_.drafts();
    // The push cursor is the time and id of the last draft sent, and it is stored before the pull
    // is known to have worked.
    EXPECT_EQ(dstore::push_cursor(db)->value(), (dstore::PushCursor{2'000, "d-a"}));
    EXPECT_FALSE(dstore::pull_cursor(db)->has_value());
    EXPECT_FALSE(dstore::get(db, "d-b")->has_value());
  }
  auto again = a_.sync_drafts();
  ASSERT_TRUE(again) << again.error().display();
  // Counts only d-b; A's own d-a comes back unchanged.
  EXPECT_EQ(*again, 1u);
  auto db = a_.drafts();
  EXPECT_TRUE(dstore::get(db, "d-b")->has_value());
}

TEST_F(AccountExchanges, ABacklogIsPushedOneBatchPerExchange) {
  {
    auto db = a_.drafts();
    const std::string by = *dstore::ensure_replica_id(db);
    // One transaction around all the inserts saves SQLite a commit for each of the 300 drafts.
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int i = 0; i < 300; ++i) {
      char id[16];
      // Padding to three digits makes the ids sort as text in the order of their times: d-000 at
      // 1000 up to d-299 at 1299.
      std::snprintf(id, sizeof id, "d-%03d", i);
      ASSERT_TRUE(dstore::capture(db, id, "T", "", std::nullopt, by, 1'000 + i));
    }
    ASSERT_TRUE(db.exec("COMMIT"));
  }
  ASSERT_TRUE(a_.sync_drafts());
  {
    auto db = a_.drafts();
    // One exchange sends 250 drafts, the ones numbered 0 to 249, so the cursor stops at 1000 + 249
    // = 1249.
    EXPECT_EQ(dstore::push_cursor(db)->value(), (dstore::PushCursor{1'249, "d-249"}));
  }
  ASSERT_TRUE(a_.sync_drafts());
  auto db = a_.drafts();
  // The second exchange sends the remaining 50 and ends at 1299.
  EXPECT_EQ(dstore::push_cursor(db)->value(), (dstore::PushCursor{1'299, "d-299"}));
  auto b_first = b_.sync_drafts();
  ASSERT_TRUE(b_first);
  // The pull is limited as well: of the 300 drafts on the service, B's first exchange brings 250.
  EXPECT_EQ(*b_first, 250u);
}

}  // namespace
}  // namespace calvorine_test
