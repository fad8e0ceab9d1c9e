/*
 * Exercises appending events to a ledger database: how an event gets its per-stream seq and
 * ledger-wide stamp, which appends are refused, and what a failed one leaves behind. The first
 * tests append through their fixture's helpers, then hold the returned event against raw SQL
 * counts and the read functions. The later ones open an append group on the connection, append
 * through the same calls, and either commit the group or let it go out of scope. Their fixture
 * records what the commit observer is told, so one commit can be told from several. Expected event
 * counts include the creation event a new task starts with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/project_level.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/commit_observer.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::store {
namespace {

using domain::Actor;
using domain::Hlc;
using events::Connection;
namespace payload = domain::payload;

class LedgerAppend : public LedgerTest {
 protected:
  // Creating a task stores the first event of its stream, so the first append a test makes to it
  // gets seq 2. The helper returns a value, which rules out the ASSERT macros here: they return
  // void on failure.
  std::string new_task(const std::string& title = "T", std::int64_t ts = 1000) {
    auto created = events::create_task(conn(), Actor::user(), title, std::nullopt, std::nullopt, ts);
    EXPECT_TRUE(created) << created.error().display();
    return created->task.id;
  }
  domain::Event append(const std::string& stream, const domain::EventPayload& p, std::int64_t ts) {
    auto e = events::append_event(conn(), stream, Actor::user(), p, ts);
    EXPECT_TRUE(e) << e.error().display();
    return std::move(e).value();
  }
};

// The clock's time is taken, with counter 0, only when it is above the highest wall. Otherwise the
// wall stays and the counter goes up by one: after {1000, 4}, both 999 and 1000 give {1000, 5},
// while 1001 gives {1001, 0}. A full counter carries into the wall instead.
TEST(LedgerClock, NextStampRules) {
  struct Case {
    Hlc highest;
    std::int64_t ts;
    Hlc want;
  };
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  for (const auto& [highest, ts, want] : std::vector<Case>{
           {{1000, 4}, 999, {1000, 5}},
           {{1000, 4}, 1000, {1000, 5}},
           {{1000, 4}, 1001, {1001, 0}},
           {{0, 0}, 7, {7, 0}},
           {{1000, kMax}, 1000, {1001, 0}},  // never wraps to a stamp below the highest
           {{1000, kMax}, 5, {1001, 0}},
           {{1000, kMax - 1}, 1000, {1000, kMax}},
       }) {
    EXPECT_EQ(events::next_local_stamp(highest, ts), want) << highest.wall << "," << highest.counter << " @" << ts;
  }
}

// The two creations at 500 already hold stamps {500, 0} and {500, 1}, so the first title change
// gets {500, 2}. Seq counts within one stream, the stamp across the whole ledger.
TEST_F(LedgerAppend, SeqCountsPerStreamAndStampsRiseAcrossStreams) {
  const auto a = new_task("a", 500);
  const auto b = new_task("b", 500);
  auto e1 = append(a, payload::TitleChanged{"a2"}, 500);
  auto e2 = append(b, payload::TitleChanged{"b2"}, 500);
  auto e3 = append(a, payload::TitleChanged{"a3"}, 400);  // the clock went back
  EXPECT_EQ(e1.seq, 2);
  EXPECT_EQ(e2.seq, 2);
  EXPECT_EQ(e3.seq, 3);
  EXPECT_EQ(e1.hlc, (Hlc{500, 2}));
  EXPECT_EQ(e2.hlc, (Hlc{500, 3}));
  EXPECT_EQ(e3.hlc, (Hlc{500, 4}));
  // The timestamp keeps the caller's clock even when it runs backwards; only the stamp is held
  // above the earlier ones.
  EXPECT_EQ(e3.timestamp, 400);
  auto later = append(a, payload::TitleChanged{"a4"}, 900);
  EXPECT_EQ(later.hlc, (Hlc{900, 0}));
  // The returned event is what the ledger holds.
  auto stored = events::load_task_events(conn(), a);
  ASSERT_TRUE(stored);
  // The creation plus a2, a3 and a4; the change to b is in its own stream.
  ASSERT_EQ(stored->size(), 4u);
  EXPECT_EQ(stored->back(), later);
  EXPECT_EQ(later.replica_id, *events::ensure_replica_id(conn()));
  // The author comes from the meta table at the time of the append. With no such key the event has
  // none, and once the key is set the next append on the same connection carries it.
  EXPECT_EQ(later.author_user_id, std::nullopt);
  ASSERT_TRUE(events::meta_set(conn(), "author_user_id", "u7"));
  EXPECT_EQ(append(a, payload::TitleChanged{"a5"}, 901).author_user_id, std::optional<std::string>("u7"));
}

TEST_F(LedgerAppend, CounterAtItsMaximumMovesToTheNextWall) {
  const auto t = new_task();
  // 4294967295 is the largest 32-bit unsigned value, so there is no room for another counter step
  // at wall 2000. The clock's 1500 is below that wall and cannot help, which leaves {2001, 0}. The
  // rows are changed by plain SQL, so the append has to find the highest stamp in the table.
  ASSERT_TRUE(conn().exec("UPDATE events SET hlc_wall = 2000, hlc_counter = 4294967295"));
  auto e = append(t, payload::TitleChanged{"x"}, 1500);
  EXPECT_EQ(e.hlc, (Hlc{2001, 0}));
}

TEST_F(LedgerAppend, WrongStreamIsRefusedBeforeAnythingIsWritten) {
  const auto t = new_task();
  // With the row removed, finding one after the refused appends would show that they had written
  // something before checking the stream.
  ASSERT_TRUE(conn().exec("DELETE FROM meta WHERE key = 'replica_id'"));
  struct Case {
    std::string stream;
    domain::EventPayload payload;
    std::string message;
  };
  std::vector<Case> cases;
  // The refusal works in both directions: project-level kinds on a task's stream, and a task kind
  // on the project's.
  cases.push_back({t, payload::LabelCreated{"l", "n", "c"}, "event label_created does not belong on stream " + t});
  cases.push_back({"__project__", payload::TitleChanged{"x"}, "event title_changed does not belong on stream __project__"});
  cases.push_back({t, payload::TourRecorded{}, "event tour_recorded does not belong on stream " + t});
  for (const auto& [stream, p, message] : cases) {
    auto r = events::append_event(conn(), stream, Actor::user(), p, 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Other);
    EXPECT_EQ(r.error().display(), message);
  }
  // Only the creation of the task is stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key = 'replica_id'"), 0);
  // The payload refused on the task's stream is accepted here, so it was the pairing with the
  // stream that was wrong, not the event.
  EXPECT_TRUE(events::append_project_event(conn(), Actor::user(), payload::TourRecorded{}, 5));
}

TEST_F(LedgerAppend, UnstorableValuesAreRefused) {
  const auto t = new_task();
  // None of the three is a finite number, and each must be turned down with an error before it
  // becomes a stored event.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    payload::NodeOverBudget over;
    over.run_id = "r";
    over.node_id = "n";
    over.spent = bad;
    auto r = events::append_event(conn(), t, Actor::system(), over, 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Other);
  }
  payload::FileAttached attached;
  // An attachment id has to have the form of a UUID, so one that reads like a relative path is
  // refused, and the message repeats the id.
  attached.attachment.id = "../../secrets";
  auto r = events::append_event(conn(), t, Actor::user(), attached, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "attachment id is not a UUID: ../../secrets");
  attached.attachment.id = domain::Event::new_id();
  EXPECT_TRUE(events::append_event(conn(), t, Actor::user(), attached, 5));
  // The creation and the one attachment with a proper id; the four refused appends left no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 2);
}

TEST_F(LedgerAppend, ReusedIdFailsAndLeavesEverythingUntouched) {
  const auto t = new_task();
  auto first = append(t, payload::TitleChanged{"kept"}, 2000);
  // The earlier writes queued this task for search. Emptying the queue means a row found later
  // could only come from the failed append.
  ASSERT_TRUE(conn().exec("DELETE FROM search_dirty"));
  auto again = events::append_event_with_id(conn(), first.id, t, Actor::user(), payload::TitleChanged{"lost"}, 3000);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), StoreError::Kind::Sqlite);
  // The failed append must end its own transaction, or the next append on this connection could
  // not begin one.
  EXPECT_FALSE(conn().in_transaction());
  // Seq 2 is the title change that was kept, so the failed append used up no number.
  EXPECT_EQ(count("SELECT MAX(seq) FROM events WHERE task_id = '" + t + "'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_dirty"), 0);
  EXPECT_EQ(events::get_task(conn(), t)->title, "kept");
  EXPECT_TRUE(*events::event_exists(conn(), first.id));
  EXPECT_FALSE(*events::event_exists(conn(), "nope"));
}

// A page pulled again asks for its ids at once: the held ones come back, whatever the others hold
// (quotes, brackets, repeats), and no ids is no read.
TEST_F(LedgerAppend, HeldIdsOfAPageAreFoundInOneLookUp) {
  const auto t = new_task();
  const auto a = append(t, payload::TitleChanged{"a"}, 2000);
  const auto b = append(t, payload::TitleChanged{"b"}, 3000);
  // The raw string holds x"],["y, which would close one quoted list item and open another if ids
  // were joined into a list without escaping. The id of a is passed twice, but the result is a set
  // and holds it once.
  auto held = events::held_event_ids(conn(), {a.id, "nope", R"(x"],["y)", b.id, a.id, ""});
  ASSERT_TRUE(held) << held.error().display();
  EXPECT_EQ(*held, (std::unordered_set<std::string>{a.id, b.id}));
  auto none = events::held_event_ids(conn(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(LedgerAppend, ProjectionFailureRollsTheEventBack) {
  const auto t = new_task();
  // The trigger makes every update of task_state fail, so the append breaks while bringing the
  // projection up to date. Event and projection share one transaction, and the event must
  // disappear with the failed update.
  ASSERT_TRUE(conn().exec("CREATE TRIGGER no_updates BEFORE UPDATE ON task_state BEGIN SELECT RAISE(ABORT, 'blocked'); END"));
  auto r = events::append_event(conn(), t, Actor::user(), payload::TitleChanged{"x"}, 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "database error: blocked");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(LedgerAppend, SearchQueueKeepsTheEarliestTimeAndSkipsOtherKinds) {
  const auto t = new_task("T", 100);
  append(t, payload::TitleChanged{"x"}, 300);
  // The creation queued the task at 100, and the title change at 300 leaves that time alone.
  EXPECT_EQ(count("SELECT queued_at FROM search_dirty WHERE task_id = '" + t + "'"), 100);
  ASSERT_TRUE(conn().exec("DELETE FROM search_dirty"));
  payload::PriorityChanged pri;
  pri.priority = domain::Priority::High;
  append(t, pri, 400);
  // A priority change does not queue the task, unlike the creation and the title change above.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_dirty"), 0);
}

TEST_F(LedgerAppend, NumberAssignedClearsThePendingRowOnly) {
  auto created = events::create_cloud_task(conn(), Actor::user(), "c", std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(created);
  const auto& id = created->task.id;
  EXPECT_TRUE(created->task.number_pending);
  // The pending state is a row in pending_numbers, kept until a number_assigned event for the task
  // is appended.
  EXPECT_TRUE(*events::is_number_pending(conn(), id));
  append(id, payload::NumberAssigned{77}, 20);
  EXPECT_FALSE(*events::is_number_pending(conn(), id));
  EXPECT_EQ(events::get_task(conn(), id)->number, 77);
  append(id, payload::NumberAssigned{78}, 30);  // no row any more: nothing else changes
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_numbers"), 0);
}

TEST_F(LedgerAppend, ProjectStreamTouchesNoProjection) {
  new_task();
  const auto before = count("SELECT COUNT(*) FROM task_state");
  append("__project__", payload::LabelCreated{"l", "Bug", "#f00"}, 10);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state"), before);
  // The project stream has events but is not a task, so it must not get a row among the tasks.
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_state WHERE id = '__project__'"), 0);
}

TEST_F(LedgerAppend, InsideAnOpenTransactionTheAppendFails) {
  const auto t = new_task();
  // An append begins its own transaction, and SQLite refuses a BEGIN inside an open one. Several
  // appends in one transaction need an AppendGroup instead.
  ASSERT_TRUE(conn().exec("BEGIN"));
  auto r = events::append_event(conn(), t, Actor::user(), payload::TitleChanged{"x"}, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Sqlite);
  // ROLLBACK succeeds only while a transaction is active, so this also shows that the failed
  // append left the caller's transaction open.
  ASSERT_TRUE(conn().exec("ROLLBACK"));
}

// Writers on separate connections (as the sync engine and the commands are) are ordered by the
// write lock: no stamp twice, no seq twice, no gap.
TEST_F(LedgerAppend, ConcurrentConnectionsNeverShareAStampOrSeq) {
  // Created at time 1, well below the 1000 that all threads pass. The first append therefore moves
  // the wall to 1000, and the other 99 can only differ by their counter.
  const auto t = new_task("shared", 1);
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so each writes its own element without a
  // lock. The main thread reads them after the joins.
  std::vector<std::string> failures(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto conn = events::open_in(data(), kProject);
      if (!conn) {
        failures[i] = conn.error().display();
        return;
      }
      for (int k = 0; k < kEach; ++k) {
        auto e = events::append_event(*conn, t, Actor::agent("w" + std::to_string(i)),
                                      payload::TitleChanged{"t" + std::to_string(k)}, 1000);
        if (!e) {
          failures[i] = e.error().display();
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  auto stored = events::load_task_events(conn(), t);
  ASSERT_TRUE(stored);
  // One creation and 4 * 25 appends make 101 events.
  ASSERT_EQ(stored->size(), 1u + kThreads * kEach);
  std::set<std::int64_t> seqs;
  std::set<std::pair<std::int64_t, std::uint32_t>> stamps;
  for (const auto& e : *stored) {
    seqs.insert(e.seq);
    stamps.insert({e.hlc.wall, e.hlc.counter});
  }
  EXPECT_EQ(seqs.size(), stored->size());
  // Seqs that are all different, start at 1 and end at the number of events leave no room for a
  // gap.
  EXPECT_EQ(*seqs.begin(), 1);
  EXPECT_EQ(*seqs.rbegin(), static_cast<std::int64_t>(stored->size()));
  EXPECT_EQ(stamps.size(), stored->size());
  // The projection followed every append: its title is the last event's in replay order.
  EXPECT_EQ(events::get_task(conn(), t)->title, stored->back().payload.get_if<payload::TitleChanged>()->title);
}

}  // namespace
}  // namespace calvorine_core::store

namespace calvorine_core::store {
namespace {

// Appends grouped into one commit: all stored together in order, the observer told once, and
// nothing stored when the group is dropped or one of its appends was refused.
class LedgerAppendGroup : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    commit_observer::install([this](const commit_observer::Change& c) { told.push_back(c.streams); });
  }
  // The observer holds a pointer to this fixture, so it is taken out before the fixture goes away.
  void TearDown() override {
    commit_observer::install({});
    LedgerTest::TearDown();
  }
  std::string new_task() {
    auto created = events::create_task(conn(), domain::Actor::user(), "T", std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(created) << created.error().display();
    // The creation is a commit of its own and is announced; clearing here leaves a test with only
    // the news of its own appends.
    told.clear();
    return created->task.id;
  }
  std::size_t stored(const std::string& task) {
    auto all = events::load_task_events(conn(), task);
    EXPECT_TRUE(all) << all.error().display();
    return all ? all->size() : 0;
  }
  // One entry per commit, holding the streams that commit touched.
  std::vector<std::vector<std::string>> told;
};

TEST_F(LedgerAppendGroup, CommittedTogetherAndToldOnce) {
  const auto a = new_task();
  const auto b = new_task();
  {
    // The appends below are not handed the group: they join it because they use the connection it
    // was begun on.
    auto group = events::AppendGroup::begin(conn());
    ASSERT_TRUE(group) << group.error().display();
    ASSERT_TRUE(events::append_event(conn(), a, domain::Actor::system(),
                                     domain::payload::StateChanged{domain::TaskState::InProgress, std::nullopt}, 2000));
    ASSERT_TRUE(events::append_event(conn(), b, domain::Actor::system(),
                                     domain::payload::StateChanged{domain::TaskState::InReview, std::nullopt}, 2001));
    ASSERT_TRUE(events::append_event(conn(), a, domain::Actor::system(),
                                     domain::payload::StateChanged{domain::TaskState::OnHold, std::nullopt}, 2002));
    EXPECT_TRUE(told.empty());  // nothing is told before the commit
    ASSERT_TRUE(group->commit());
  }
  // Three appends give one entry, and a is named once although two of them went to it.
  EXPECT_EQ(told, (std::vector<std::vector<std::string>>{{a, b}}));
  EXPECT_EQ(stored(a), 3u);
  auto ta = events::get_task(conn(), a);
  ASSERT_TRUE(ta);
  EXPECT_EQ(ta->state, domain::TaskState::OnHold);  // the cached task saw each append in order
  // Appends after the group are their own commits again.
  ASSERT_TRUE(events::append_event(conn(), b, domain::Actor::system(),
                                   domain::payload::StateChanged{domain::TaskState::Done, std::nullopt}, 3000));
  EXPECT_EQ(told.size(), 2u);
}

TEST_F(LedgerAppendGroup, ADroppedGroupStoresNothing) {
  const auto a = new_task();
  {
    auto group = events::AppendGroup::begin(conn());
    ASSERT_TRUE(group) << group.error().display();
    ASSERT_TRUE(events::append_event(conn(), a, domain::Actor::system(),
                                     domain::payload::StateChanged{domain::TaskState::InProgress, std::nullopt}, 2000));
    // The refusal concerns only the inner group; the outer one stays open until the end of this
    // block, where it is dropped uncommitted.
    EXPECT_FALSE(events::AppendGroup::begin(conn()));  // no group inside another
  }
  EXPECT_EQ(stored(a), 1u);  // only the task's creation
  EXPECT_TRUE(told.empty());
  auto ta = events::get_task(conn(), a);
  ASSERT_TRUE(ta);
  // The state the task was created with: the dropped InProgress must not show through from a
  // cached task either.
  EXPECT_EQ(ta->state, domain::TaskState::Backlog);
  // The connection is usable again, and a later group commits.
  auto again = events::AppendGroup::begin(conn());
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_TRUE(again->commit());
  EXPECT_FALSE(again->commit());  // once only
}

// Tasks made inside a group join its transaction: made and numbered together, told once at the
// commit; dropped with the group, numbers and all.
TEST_F(LedgerAppendGroup, TasksMadeInAGroupShareItsCommitOrItsEnd) {
  {
    auto group = events::AppendGroup::begin(conn());
    ASSERT_TRUE(group) << group.error().display();
    auto first = events::create_task_inner(conn(), domain::Actor::user(), "dropped", std::nullopt, std::nullopt, 1000,
                                           false);
    ASSERT_TRUE(first) << first.error().display();
    // The number is given out inside the open transaction, before it is known whether the group
    // will commit.
    EXPECT_EQ(first->task.number, 1);
  }
  auto none = events::list_tasks(conn());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(told.empty());

  std::vector<std::string> made;
  {
    auto group = events::AppendGroup::begin(conn());
    ASSERT_TRUE(group) << group.error().display();
    // The second task must count the first one's number although it is not committed yet, which
    // gives 1 and 2.
    for (const char* title : {"one", "two"}) {
      auto t = events::create_task_inner(conn(), domain::Actor::user(), title, std::nullopt, std::nullopt, 1000, false);
      ASSERT_TRUE(t) << t.error().display();
      made.push_back(t->task.id);
      ASSERT_TRUE(events::append_event(conn(), t->task.id, domain::Actor::system(),
                                       domain::payload::StateChanged{domain::TaskState::Todo, std::nullopt}, 2000));
    }
    EXPECT_TRUE(told.empty());
    ASSERT_TRUE(group->commit());
  }
  EXPECT_EQ(told, (std::vector<std::vector<std::string>>{made}));
  std::vector<std::int64_t> numbers;
  for (const auto& id : made) {
    auto t = events::get_task(conn(), id);
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_EQ(t->state, domain::TaskState::Todo);
    EXPECT_EQ(stored(id), 2u);
    numbers.push_back(t->number);
  }
  // The dropped group's number was not lost: the first task kept is number 1.
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace calvorine_core::store
