#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// The read model a batch leaves must be the one a full refold gives, whether a batch's events
// follow all the task had (folded onto the stored state), start a new stream, or reach back
// before stored events (folded again from the stream).
TEST_F(LedgerSync, PulledBatchesLeaveTheSameTaskAsAFullRefold) {
  struct Case {
    const char* name;
    std::vector<std::vector<RawEvent>> batches;
  };
  const auto created = [](const std::string& id, std::int64_t wall) {
    return raw(id, "t", payload::TaskCreated{7, "created", {}, {}}, wall);
  };
  const auto titled = [](const std::string& id, const std::string& title, std::int64_t wall, std::int64_t counter = 0) {
    return raw(id, "t", payload::TitleChanged{title}, wall, counter);
  };
  const std::vector<Case> cases = {
      {"each batch after the last", {{created("c", 100), titled("a", "one", 200)},
                                     {titled("b", "two", 300), raw("l", "t", payload::LabelAdded{"bug"}, 310)},
                                     {raw("d", "t", payload::DescriptionChanged{"text"}, 400), titled("e", "three", 500)}}},
      {"a batch out of order within itself", {{titled("a", "late", 300), created("c", 100), titled("b", "early", 200)}}},
      {"a batch reaching before the stored end", {{created("c", 100), titled("a", "newest", 500)},
                                                  {titled("b", "older", 300), titled("e", "after", 600)}}},
      {"the same stamp ordered by replica and id", {{created("c", 100), titled("b", "bee", 200, 1)},
                                                    {titled("a", "ay", 200, 1), titled("z", "zed", 200, 0)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn().exec("DELETE FROM events; DELETE FROM task_state; DELETE FROM task_dependencies"));
    testing::internal::CaptureStderr();
    for (const auto& batch : c.batches) ASSERT_TRUE(events::insert_remote_raw(conn(), batch));
    auto pulled = events::get_task(conn(), "t");
    ASSERT_TRUE(events::rebuild_projections(conn()));
    testing::internal::GetCapturedStderr();
    auto refolded = events::get_task(conn(), "t");
    ASSERT_TRUE(pulled) << pulled.error().display();
    ASSERT_TRUE(refolded) << refolded.error().display();
    EXPECT_EQ(*pulled, *refolded);
  }
}

// Another machine's clock can be behind: its edit of a task can sort before the task's creation.
// However that edit arrives, the task keeps it, and a rebuild from scratch gives the task the
// pulls left, instead of losing the whole task because its stream no longer opens with the creation.
TEST_F(LedgerSync, AnEditStampedBeforeItsTasksCreationIsKeptByPullsAndRebuilds) {
  struct Step {
    std::vector<RawEvent> pulled;                    // a batch from the other machine, or
    std::optional<domain::EventPayload> appended{};  // an edit made here
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* title;
  };
  const auto created = [](std::int64_t wall) {
    return raw("c", "t", payload::TaskCreated{7, "created", {}, {}}, wall, 0, "cloud:r1");
  };
  const auto behind = [](const std::string& id, const domain::EventPayload& p, std::int64_t wall) {
    return raw(id, "t", p, wall, 0, "cloud:r2");
  };
  const RawEvent early_label = behind("early", payload::LabelAdded{"behind"}, 100);
  const std::vector<Case> cases = {
      {"pulled after its creation", {{{created(500)}}, {{early_label}}}, "created"},
      {"in the batch with its creation", {{{behind("x", payload::TitleChanged{"x"}, 600), created(500), early_label}}},
       "x"},
      {"pulled before its creation", {{{early_label}}, {{created(500), behind("x", payload::TitleChanged{"x"}, 600)}}},
       "x"},
      {"reaching back beside a later edit",
       {{{created(500)}}, {{early_label, behind("x", payload::TitleChanged{"x"}, 600)}}},
       "x"},
      {"two edits behind, the later one folded last",
       {{{created(500)}},
        {{behind("t1", payload::TitleChanged{"first"}, 150), early_label, behind("t2", payload::TitleChanged{"second"}, 200)}}},
       "second"},
      {"followed by an edit made here",
       {{{created(500)}}, {{early_label}}, {{}, payload::DescriptionChanged{"local"}}},
       "created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn().exec("DELETE FROM events; DELETE FROM task_state; DELETE FROM task_dependencies"));
    std::int64_t stored = 0;
    testing::internal::CaptureStderr();
    for (const auto& step : c.steps) {
      if (step.appended) {
        ASSERT_TRUE(events::append_event(conn(), "t", Actor::user(), *step.appended, 10'000));
        ++stored;
        continue;
      }
      auto result = events::insert_remote_raw(conn(), step.pulled);
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_TRUE(result->refused.empty());
      stored += static_cast<std::int64_t>(step.pulled.size());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE task_id = 't'"), stored);
    auto pulled = events::get_task(conn(), "t");
    ASSERT_TRUE(pulled) << pulled.error().display();
    EXPECT_EQ(pulled->title, c.title);
    EXPECT_EQ(pulled->number, 7);
    EXPECT_EQ(pulled->labels, std::vector<std::string>{"behind"});
    ASSERT_TRUE(events::rebuild_projections(conn()));
    const std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("task t has "), std::string::npos) << warned;
    EXPECT_NE(warned.find(" stamped before its creation; folded after it\n"), std::string::npos) << warned;
    auto rebuilt = events::get_task(conn(), "t");
    ASSERT_TRUE(rebuilt) << rebuilt.error().display();
    EXPECT_EQ(*rebuilt, *pulled);
    EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 1);
  }
  // Without a creation the stream still folds into nothing, as before.
  ASSERT_TRUE(conn().exec("DELETE FROM events; DELETE FROM task_state"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(events::insert_remote_raw(conn(), {early_label}));
  ASSERT_TRUE(events::rebuild_projections(conn()));
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("stamped before"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
}

TEST_F(LedgerSync, AKindOfANewerBuildIsKeptAsideAndTheRestOfTheBatchGoesIn) {
  auto later = raw("later", "t", payload::TitleChanged{"x"}, 150);
  later.type = "kind_of_a_newer_build";
  later.payload = R"({"type":"kind_of_a_newer_build","detail":")" + std::string(20'000, 'p') + R"("})";
  testing::internal::CaptureStderr();
  auto result = events::insert_remote_raw(
      conn(), {raw("c", "t", payload::TaskCreated{1, "made", {}, {}}, 100), later, raw("a", "t", payload::TitleChanged{"kept"}, 200)});
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->refused.empty());
  ASSERT_EQ(result->held.size(), 1u);
  EXPECT_EQ(result->held[0].id, "later");
  // One short line, never the payload.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_LT(said.size(), 300u) << said;
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM held_events WHERE id = 'later'"), 1);
  EXPECT_EQ(events::get_task(conn(), "t")->title, "kept");
  // The held row stays out of the replay, so pushing reads the ledger as before.
  auto all = events::events_after_cursor(conn(), SyncCursor{}, 10);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->size(), 2u);
  // Pulled twice (a cursor held back), it is held once.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(events::insert_remote_raw(conn(), {later}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(count("SELECT COUNT(*) FROM held_events"), 1);
}

TEST_F(LedgerSync, HeldRowsEnterTheLedgerOnceABuildKnowsTheirKind) {
  ASSERT_TRUE(events::insert_remote_raw(conn(), {raw("c", "t", payload::TaskCreated{1, "made", {}, {}}, 100),
                                               raw("a", "t", payload::TitleChanged{"second"}, 300)}));
  auto still_unknown = raw("u", "t", payload::TitleChanged{"x"}, 250);
  still_unknown.type = "kind_of_a_newer_build";
  still_unknown.payload = R"({"type":"kind_of_a_newer_build"})";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(events::insert_remote_raw(conn(), {still_unknown}));
  testing::internal::GetCapturedStderr();
  // The build that held the row offers it to nothing.
  auto same_build = events::release_held_events(conn());
  ASSERT_TRUE(same_build) << same_build.error().display();
  EXPECT_TRUE(same_build->touched.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM held_events"), 1);

  // As an older build would have left it: a row of a kind it did not know, which this build reads,
  // stamped between the stored events.
  const auto known = raw("k", "t", payload::TitleChanged{"from the newer kind"}, 200);
  ASSERT_TRUE(conn().exec(
      "INSERT INTO held_events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, hlc_counter, replica_id) "
      "VALUES ('k', 't', 1, 'title_changed', '{\"kind\":\"user\"}', 200, '" + known.payload + "', 200, 0, 'cloud:r2')"));
  ASSERT_TRUE(events::meta_set(conn(), "held_events_kinds", "1"));
  testing::internal::CaptureStderr();
  auto released = events::release_held_events(conn());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(released) << released.error().display();
  EXPECT_EQ(released->touched, std::vector<std::string>{"t"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE id = 'k'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM held_events WHERE id = 'k'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM held_events WHERE id = 'u'"), 1);
  // Folded into its place by the clock: the later title still wins.
  EXPECT_EQ(events::get_task(conn(), "t")->title, "second");
  auto again = events::release_held_events(conn());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->touched.empty());
}

TEST_F(LedgerSync, ARefusedRowsWarningIsOneBoundedLine) {
  auto garbage = raw("junk", "t", payload::TitleChanged{"y"}, 104);
  garbage.payload = "{\"type\":\"title_changed\",\"title\":\"" + std::string(50'000, 'q') + "\n\"";
  testing::internal::CaptureStderr();
  auto result = events::insert_remote_raw(conn(), {garbage});
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->refused.size(), 1u);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said.substr(0, 400);
  EXPECT_LT(said.size(), 400u);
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
