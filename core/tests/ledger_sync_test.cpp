#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/payloads/commits_checks.h"
#include "domain/payloads/project_level.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::store {
namespace {

using domain::Actor;
using domain::Hlc;
using events::Connection;
using events::RawEvent;
using store::sync::SyncCursor;
namespace payload = domain::payload;

class LedgerSync : public LedgerTest {
 protected:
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
};

TEST_F(LedgerSync, CursorReadsPageInReplayOrderAndCountOnlyLocalEvents) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(events::append_project_event(conn(), Actor::user(), payload::LabelCreated{"l", "n", "c"}, 100 + i));
  }
  ASSERT_TRUE(events::insert_remote_raw(conn(), {raw("zz", "__project__", payload::LabelCreated{"m", "o", "c"}, 500)}));
  auto first = events::events_after_cursor(conn(), SyncCursor{}, 2);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].timestamp, 100);
  const auto& second = (*first)[1];
  SyncCursor after{second.hlc.wall, second.hlc.counter, second.replica_id, second.id};
  auto next = events::events_after_cursor(conn(), after, 2);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 2u);
  EXPECT_EQ((*next)[0].timestamp, 102);
  EXPECT_EQ((*next)[1].timestamp, 103);
  const auto replica = *events::ensure_replica_id(conn());
  EXPECT_EQ(*events::count_local_events_after_cursor(conn(), SyncCursor{}, replica), 5);
  EXPECT_EQ(*events::count_local_events_after_cursor(conn(), after, replica), 3);
  EXPECT_EQ(*events::count_local_events_after_cursor(conn(), after, "cloud:r2"), 1);
  // Unlike stream reads, one unreadable event fails the whole page.
  ASSERT_TRUE(conn().exec("UPDATE events SET payload = '{' WHERE timestamp = 103"));
  auto broken = events::events_after_cursor(conn(), after, 10);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), StoreError::Kind::Json);
  testing::internal::CaptureStderr();
  auto stream = events::load_task_events(conn(), domain::kProjectStream);
  const std::string warned = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->size(), 5u);
  EXPECT_EQ(warned.rfind("skipping unreadable event for task __project__: serialization error: ", 0), 0u) << warned;
}

TEST_F(LedgerSync, NoticeCursorRoundTripsAndReadsMalformedValuesLeniently) {
  EXPECT_EQ(*events::notice_cursor(conn()), std::nullopt);
  SyncCursor cur{12, 3, "r", "e"};
  ASSERT_TRUE(events::set_notice_cursor(conn(), cur));
  EXPECT_EQ(*events::notice_cursor(conn()), std::optional<SyncCursor>(cur));
  ASSERT_TRUE(events::meta_set(conn(), "notice_cursor", "12\x1fx\x1fr\x1f" "e"));
  EXPECT_EQ(*events::notice_cursor(conn()), std::optional<SyncCursor>(SyncCursor{12, 0, "r", "e"}));
  ASSERT_TRUE(events::meta_set(conn(), "notice_cursor", "12\x1f" "3\x1fr"));
  EXPECT_EQ(*events::notice_cursor(conn()), std::nullopt);
}

TEST_F(LedgerSync, PulledBatchInsertsOnceAndRefoldsInClockOrder) {
  auto created = events::create_task(conn(), Actor::user(), "local", std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(created);
  const auto id = created->task.id;
  ASSERT_TRUE(events::append_event(conn(), id, Actor::user(), payload::TitleChanged{"newest"}, 3000));
  // An older title from an offline machine, twice in one batch.
  auto older = raw("old-title", id, payload::TitleChanged{"older"}, 2000);
  auto result = events::insert_remote_raw(conn(), {older, older});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->touched, std::vector<std::string>{id});
  EXPECT_TRUE(result->refused.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE id = 'old-title'"), 1);
  EXPECT_EQ(events::get_task(conn(), id)->title, "newest");
  EXPECT_EQ(count("SELECT queued_at FROM search_dirty WHERE task_id = '" + id + "'"), 0);
  auto again = events::insert_remote_raw(conn(), {older});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->touched.empty());
}

TEST_F(LedgerSync, MissingAuthorIsFilledWithoutARefold) {
  auto e = raw("e1", "t", payload::TaskCreated{4, "pulled", {}, {}}, 100);
  ASSERT_TRUE(events::insert_remote_raw(conn(), {e}));
  e.author_user_id = "u1";
  auto second = events::insert_remote_raw(conn(), {e});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->touched.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE id = 'e1' AND author_user_id = 'u1'"), 1);
  e.author_user_id = "u2";
  ASSERT_TRUE(events::insert_remote_raw(conn(), {e}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE id = 'e1' AND author_user_id = 'u1'"), 1);
}

TEST_F(LedgerSync, LateCreationGivesTheTaskItsRowAndNumberAssignedClearsPending) {
  ASSERT_TRUE(events::insert_remote_raw(conn(), {raw("t2", "t", payload::TitleChanged{"later"}, 200)}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 0);
  ASSERT_TRUE(conn().exec("INSERT INTO pending_numbers VALUES ('t', 5)"));
  ASSERT_TRUE(events::insert_remote_raw(conn(), {raw("t1", "t", payload::TaskCreated{5, "first", {}, {}}, 100),
                                              raw("t3", "t", payload::NumberAssigned{50}, 300)}));
  auto task = events::get_task(conn(), "t");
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
  auto result = events::insert_remote_raw(conn(), {wrong_tag, good, wrong_stream, big_counter, negative, garbage, bad_actor});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->touched, std::vector<std::string>{"t"});
  std::vector<std::string> refused;
  for (const auto& r : result->refused) refused.push_back(r.id);
  EXPECT_EQ(refused, (std::vector<std::string>{"tag", "stream", "big", "neg", "junk", "actor"}));
  EXPECT_EQ(result->refused[0].reason, "type state_changed differs from the payload's tag title_changed");
  EXPECT_EQ(result->refused[1].reason, "event label_created does not belong on stream t");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
  EXPECT_EQ(events::get_task(conn(), "t")->title, "fine");
}

TEST_F(LedgerSync, BatchIsAllOrNothingOnADatabaseError) {
  ASSERT_TRUE(conn().exec("CREATE TRIGGER stop BEFORE INSERT ON events WHEN NEW.id = 'b' BEGIN SELECT RAISE(ABORT, 'no'); END"));
  auto r = events::insert_remote_raw(conn(), {raw("a", "t", payload::TaskCreated{1, "x", {}, {}}, 1),
                                           raw("b", "t", payload::TitleChanged{"y"}, 2)});
  ASSERT_FALSE(r);
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 0);
}

TEST_F(LedgerSync, TrackerEventsNumberAfterTheStreamAndMayLeaveGaps) {
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(events::append_event(conn(), "trk", Actor::user(), payload::TitleChanged{"x"}, 10 + i));
  }
  ASSERT_TRUE(events::insert_remote_raw(conn(), {raw("dup", "other", payload::TitleChanged{"o"}, 5)}));
  std::vector<std::tuple<std::string, Hlc, domain::EventPayload>> batch;
  batch.emplace_back("i1", Hlc{5000, 0}, payload::TitleChanged{"one"});
  batch.emplace_back("dup", Hlc{5001, 0}, payload::TitleChanged{"two"});
  batch.emplace_back("i3", Hlc{5002, 1}, payload::TitleChanged{"three"});
  auto r = events::append_tracker_events(conn(), "trk", "tracker:gh", Actor::tracker("gh"), batch);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(count("SELECT seq FROM events WHERE id = 'i1'"), 8);
  EXPECT_EQ(count("SELECT seq FROM events WHERE id = 'i3'"), 10);
  EXPECT_EQ(count("SELECT timestamp FROM events WHERE id = 'i3'"), 5002);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE task_id = 'trk' AND seq = 9"), 0);
  EXPECT_TRUE(events::append_tracker_events(conn(), "trk", "r", Actor::tracker("gh"), {})->touched.empty());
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
    ASSERT_TRUE(events::append_event(conn(), "t", Actor::user(), p, 5));
  }
  auto repos = events::referenced_repos(conn());
  ASSERT_TRUE(repos);
  EXPECT_EQ(*repos, (std::vector<std::pair<std::string, std::uint64_t>>{{"api", 3}, {"web", 1}}));
}

// The sync engine reads through a connection of its own while the commands append.
TEST_F(LedgerSync, SecondConnectionSeesCommittedEventsOnly) {
  auto reader = open();
  ASSERT_TRUE(events::append_project_event(conn(), Actor::user(), payload::LabelCreated{"l", "n", "c"}, 5));
  ASSERT_TRUE(conn().exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(conn().exec("INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload) "
                       "VALUES ('pending', 'x', 1, 'title_changed', '{\"kind\":\"user\"}', 1, "
                       "'{\"type\":\"title_changed\",\"title\":\"t\"}')"));
  auto seen = events::events_after_cursor(reader, SyncCursor{}, 10);
  ASSERT_TRUE(seen) << seen.error().display();
  EXPECT_EQ(seen->size(), 1u);
  ASSERT_TRUE(conn().exec("COMMIT"));
  EXPECT_EQ(events::events_after_cursor(reader, SyncCursor{}, 10)->size(), 2u);
}

}  // namespace
}  // namespace calvorine_core::store
