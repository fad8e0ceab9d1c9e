#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/payloads/commits_checks.h"
#include "domain/payloads/project_level.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::store {
namespace {

using domain::Actor;
using domain::Hlc;
using events::Connection;
using events::RawEvent;
using sync::state::SyncCursor;
namespace payload = domain::payload;

class LedgerSync : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/calvorine-sync-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    conn_.emplace(open());
  }
  void TearDown() override {
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Connection open() {
    auto conn = events::open_in(paths::DataDir(root_), "p");
    if (!conn) ADD_FAILURE() << conn.error().display();
    return std::move(conn).value();
  }
  Connection& c() { return *conn_; }
  std::int64_t count(const std::string& sql) {
    auto stmt = c().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().display();
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->column_i64(0).value_or(-1);
  }
  static RawEvent raw(const std::string& id, const std::string& task, const domain::EventPayload& p, std::int64_t wall,
                      std::int64_t counter = 0, std::string replica = "cloud:r2") {
    RawEvent e;
    e.id = id;
    e.task_id = task;
    e.seq = 1;
    e.type = std::string(p.type_name());
    e.actor = R"({"kind":"user"})";
    e.timestamp = wall;
    e.payload = domain::write_payload(p);
    e.hlc_wall = wall;
    e.hlc_counter = counter;
    e.replica_id = std::move(replica);
    return e;
  }
  std::filesystem::path root_;
  std::optional<Connection> conn_;
};

TEST_F(LedgerSync, CursorReadsPageInReplayOrderAndCountOnlyLocalEvents) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(events::append_project_event(c(), Actor::user(), payload::LabelCreated{"l", "n", "c"}, 100 + i));
  }
  ASSERT_TRUE(events::insert_remote_raw(c(), {raw("zz", "__project__", payload::LabelCreated{"m", "o", "c"}, 500)}));
  auto first = events::events_after_cursor(c(), SyncCursor{}, 2);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].timestamp, 100);
  const auto& second = (*first)[1];
  SyncCursor after{second.hlc.wall, second.hlc.counter, second.replica_id, second.id};
  auto next = events::events_after_cursor(c(), after, 2);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 2u);
  EXPECT_EQ((*next)[0].timestamp, 102);
  EXPECT_EQ((*next)[1].timestamp, 103);
  const auto replica = *events::ensure_replica_id(c());
  EXPECT_EQ(*events::count_local_events_after_cursor(c(), SyncCursor{}, replica), 5);
  EXPECT_EQ(*events::count_local_events_after_cursor(c(), after, replica), 3);
  EXPECT_EQ(*events::count_local_events_after_cursor(c(), after, "cloud:r2"), 1);
  // Unlike stream reads, one unreadable event fails the whole page.
  ASSERT_TRUE(c().exec("UPDATE events SET payload = '{' WHERE timestamp = 103"));
  auto broken = events::events_after_cursor(c(), after, 10);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), StoreError::Kind::Json);
  testing::internal::CaptureStderr();
  auto stream = events::load_task_events(c(), domain::kProjectStream);
  const std::string warned = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->size(), 5u);
  EXPECT_EQ(warned.rfind("skipping unreadable event for task __project__: serialization error: ", 0), 0u) << warned;
}

TEST_F(LedgerSync, NoticeCursorRoundTripsAndReadsMalformedValuesLeniently) {
  EXPECT_EQ(*events::notice_cursor(c()), std::nullopt);
  SyncCursor cur{12, 3, "r", "e"};
  ASSERT_TRUE(events::set_notice_cursor(c(), cur));
  EXPECT_EQ(*events::notice_cursor(c()), std::optional<SyncCursor>(cur));
  ASSERT_TRUE(events::meta_set(c(), "notice_cursor", "12\x1fx\x1fr\x1f" "e"));
  EXPECT_EQ(*events::notice_cursor(c()), std::optional<SyncCursor>(SyncCursor{12, 0, "r", "e"}));
  ASSERT_TRUE(events::meta_set(c(), "notice_cursor", "12\x1f" "3\x1fr"));
  EXPECT_EQ(*events::notice_cursor(c()), std::nullopt);
}

TEST_F(LedgerSync, PulledBatchInsertsOnceAndRefoldsInClockOrder) {
  auto created = events::create_task(c(), Actor::user(), "local", std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(created);
  const auto id = created->task.id;
  ASSERT_TRUE(events::append_event(c(), id, Actor::user(), payload::TitleChanged{"newest"}, 3000));
  // An older title from an offline machine, twice in one batch.
  auto older = raw("old-title", id, payload::TitleChanged{"older"}, 2000);
  auto result = events::insert_remote_raw(c(), {older, older});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->touched, std::vector<std::string>{id});
  EXPECT_TRUE(result->refused.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE id = 'old-title'"), 1);
  EXPECT_EQ(events::get_task(c(), id)->title, "newest");
  EXPECT_EQ(count("SELECT queued_at FROM search_dirty WHERE task_id = '" + id + "'"), 0);
  auto again = events::insert_remote_raw(c(), {older});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->touched.empty());
}

TEST_F(LedgerSync, MissingAuthorIsFilledWithoutARefold) {
  auto e = raw("e1", "t", payload::TaskCreated{4, "pulled", {}, {}}, 100);
  ASSERT_TRUE(events::insert_remote_raw(c(), {e}));
  e.author_user_id = "u1";
  auto second = events::insert_remote_raw(c(), {e});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->touched.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE id = 'e1' AND author_user_id = 'u1'"), 1);
  e.author_user_id = "u2";
  ASSERT_TRUE(events::insert_remote_raw(c(), {e}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE id = 'e1' AND author_user_id = 'u1'"), 1);
}

TEST_F(LedgerSync, LateCreationGivesTheTaskItsRowAndNumberAssignedClearsPending) {
  ASSERT_TRUE(events::insert_remote_raw(c(), {raw("t2", "t", payload::TitleChanged{"later"}, 200)}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 0);
  ASSERT_TRUE(c().exec("INSERT INTO pending_numbers VALUES ('t', 5)"));
  ASSERT_TRUE(events::insert_remote_raw(c(), {raw("t1", "t", payload::TaskCreated{5, "first", {}, {}}, 100),
                                              raw("t3", "t", payload::NumberAssigned{50}, 300)}));
  auto task = events::get_task(c(), "t");
  ASSERT_TRUE(task) << task.error().display();
  EXPECT_EQ(task->title, "later");
  EXPECT_EQ(task->number, 50);
  EXPECT_FALSE(task->number_pending);
}

TEST_F(LedgerSync, RowsThatFailTheirChecksAreRefusedAndTheRestGoesIn) {
  auto good = raw("good", "t", payload::TaskCreated{1, "fine", {}, {}}, 100);
  auto wrong_tag = raw("tag", "t", payload::TitleChanged{"x"}, 101);
  wrong_tag.type = "state_changed";
  auto wrong_stream = raw("stream", "t", payload::LabelCreated{"l", "n", "c"}, 102);
  auto big_counter = raw("big", "t", payload::TitleChanged{"y"}, 103, 4294967296LL);
  auto negative = raw("neg", "t", payload::TitleChanged{"y"}, 103, -1);
  auto garbage = raw("junk", "t", payload::TitleChanged{"y"}, 104);
  garbage.payload = "{\"type\":\"title_changed\"";
  auto bad_actor = raw("actor", "t", payload::TitleChanged{"y"}, 105);
  bad_actor.actor = "{\"kind\":\"robot\"}";
  testing::internal::CaptureStderr();
  auto result = events::insert_remote_raw(c(), {wrong_tag, good, wrong_stream, big_counter, negative, garbage, bad_actor});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->touched, std::vector<std::string>{"t"});
  std::vector<std::string> refused;
  for (const auto& r : result->refused) refused.push_back(r.id);
  EXPECT_EQ(refused, (std::vector<std::string>{"tag", "stream", "big", "neg", "junk", "actor"}));
  EXPECT_EQ(result->refused[0].reason, "type state_changed differs from the payload's tag title_changed");
  EXPECT_EQ(result->refused[1].reason, "event label_created does not belong on stream t");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
  EXPECT_EQ(events::get_task(c(), "t")->title, "fine");
}

TEST_F(LedgerSync, BatchIsAllOrNothingOnADatabaseError) {
  ASSERT_TRUE(c().exec("CREATE TRIGGER stop BEFORE INSERT ON events WHEN NEW.id = 'b' BEGIN SELECT RAISE(ABORT, 'no'); END"));
  auto r = events::insert_remote_raw(c(), {raw("a", "t", payload::TaskCreated{1, "x", {}, {}}, 1),
                                           raw("b", "t", payload::TitleChanged{"y"}, 2)});
  ASSERT_FALSE(r);
  EXPECT_FALSE(c().in_transaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 0);
}

TEST_F(LedgerSync, TrackerEventsNumberAfterTheStreamAndMayLeaveGaps) {
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(events::append_event(c(), "trk", Actor::user(), payload::TitleChanged{"x"}, 10 + i));
  }
  ASSERT_TRUE(events::insert_remote_raw(c(), {raw("dup", "other", payload::TitleChanged{"o"}, 5)}));
  std::vector<std::tuple<std::string, Hlc, domain::EventPayload>> batch;
  batch.emplace_back("i1", Hlc{5000, 0}, payload::TitleChanged{"one"});
  batch.emplace_back("dup", Hlc{5001, 0}, payload::TitleChanged{"two"});
  batch.emplace_back("i3", Hlc{5002, 1}, payload::TitleChanged{"three"});
  auto r = events::append_tracker_events(c(), "trk", "tracker:gh", Actor::tracker("gh"), batch);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(count("SELECT seq FROM events WHERE id = 'i1'"), 8);
  EXPECT_EQ(count("SELECT seq FROM events WHERE id = 'i3'"), 10);
  EXPECT_EQ(count("SELECT timestamp FROM events WHERE id = 'i3'"), 5002);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE task_id = 'trk' AND seq = 9"), 0);
  EXPECT_TRUE(events::append_tracker_events(c(), "trk", "r", Actor::tracker("gh"), {})->touched.empty());
}

TEST_F(LedgerSync, ReferencedReposAreTrimmedCountedAndSorted) {
  payload::CommitRecorded commit;
  commit.repo = "  api ";
  payload::CheckRecorded check;
  check.repo = "api";
  payload::CheckRecorded blank;
  blank.repo = "   ";
  payload::Merged merged;
  merged.commits = {domain::MergeRecord{"web", "s", "s", false, {}, {}}, domain::MergeRecord{"api", "t", "t", true, {}, {}}};
  for (const domain::EventPayload& p : {domain::EventPayload(commit), domain::EventPayload(check),
                                        domain::EventPayload(blank), domain::EventPayload(merged)}) {
    ASSERT_TRUE(events::append_event(c(), "t", Actor::user(), p, 5));
  }
  auto repos = events::referenced_repos(c());
  ASSERT_TRUE(repos);
  EXPECT_EQ(*repos, (std::vector<std::pair<std::string, std::uint64_t>>{{"api", 3}, {"web", 1}}));
}

// The sync engine reads through a connection of its own while the commands append.
TEST_F(LedgerSync, SecondConnectionSeesCommittedEventsOnly) {
  auto reader = open();
  ASSERT_TRUE(events::append_project_event(c(), Actor::user(), payload::LabelCreated{"l", "n", "c"}, 5));
  ASSERT_TRUE(c().exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(c().exec("INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload) "
                       "VALUES ('pending', 'x', 1, 'title_changed', '{\"kind\":\"user\"}', 1, "
                       "'{\"type\":\"title_changed\",\"title\":\"t\"}')"));
  auto seen = events::events_after_cursor(reader, SyncCursor{}, 10);
  ASSERT_TRUE(seen) << seen.error().display();
  EXPECT_EQ(seen->size(), 1u);
  ASSERT_TRUE(c().exec("COMMIT"));
  EXPECT_EQ(events::events_after_cursor(reader, SyncCursor{}, 10)->size(), 2u);
}

}  // namespace
}  // namespace calvorine_core::store
