// The account's notification and draft side stores on a real file: the merge of a pulled
// notification beside this machine's own marks, pruning, the cursors read back or refused, the
// drafts' refusals, and the conflict rule that makes two machines agree whatever order they merge.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/source.h"
#include "store/drafts.h"
#include "store/notifications.h"

namespace {

namespace nstore = calvorine_core::store::notifications;
namespace dstore = calvorine_core::store::drafts;
namespace sqlite = calvorine_core::store::sqlite;

// Gives each test its own root under /tmp, so nothing written by one is seen by the next. notes()
// and drafts() open the two stores beneath the same data_ path, while set_meta and pending_flag go
// round the store functions with plain SQL, to plant values the setters would not write and to
// read a mark the tests want apart from read_at.
class SideStores : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-sidestores-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array. A
    // failed ASSERT in SetUp keeps the test body from running.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Not there yet: opening makes it.
    data_ = root_ / "nested" / "data";
  }
  void TearDown() override {
    // The error_code overload reports a failed removal there instead of throwing out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Uses EXPECT because ASSERT returns without a value and so compiles only in void functions.
  sqlite::Connection notes() {
    auto db = nstore::open_in(data_);
    EXPECT_TRUE(db) << db.error().display();
    return std::move(db).value();
  }
  sqlite::Connection drafts() {
    auto db = dstore::open_in(data_);
    EXPECT_TRUE(db) << db.error().display();
    return std::move(db).value();
  }
  // With no read time given, read_at stays empty, which is how the tests play a record the service
  // still holds as unread. The title and kind are fixed so that a later merge can be seen to try
  // to change them.
  static nstore::Notification note(const std::string& id, std::int64_t created, std::int64_t updated,
                                   std::optional<std::int64_t> read = std::nullopt) {
    nstore::Notification n;
    n.id = id;
    n.project_id = "cp-1";
    n.actor_user_id = "u-1";
    n.kind = "assigned";
    n.title = "First title";
    n.body = "You were assigned this Task";
    n.created_at = created;
    n.updated_at = updated;
    n.read_at = read;
    return n;
  }
  // Replaces the row of that key, so a second call for the same cursor leaves just the latest
  // text.
  void set_meta(sqlite::Connection& db, const std::string& key, const std::string& value) {
    auto stmt = db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(key, value));
    ASSERT_TRUE(stmt->step());
  }
  static std::int64_t pending_flag(sqlite::Connection& db, const std::string& id) {
    auto stmt = db.prepare("SELECT read_pending FROM notifications WHERE id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, id) && *stmt->step());
    return *stmt->column_i64(0);
  }

  std::filesystem::path root_, data_;
};

TEST_F(SideStores, AMergeTakesOnlyTheServicesTimesAndKeepsTheLocalMarks) {
  auto db = notes();
  // The result says whether the row changed: true for the insert, false when the same record
  // arrives again.
  EXPECT_TRUE(*nstore::merge(db, note("n1", 10, 10)));
  EXPECT_FALSE(*nstore::merge(db, note("n1", 10, 10)));
  ASSERT_TRUE(nstore::mark_surfaced(db, {"n1"}, 20));
  // mark_read answers with the ids it newly marked. At 99 the notification is already read, so the
  // list is empty.
  EXPECT_EQ(*nstore::mark_read(db, {"n1"}, 30), std::vector<std::string>{"n1"});
  EXPECT_TRUE(nstore::mark_read(db, {"n1"}, 99)->empty());

  // Only updated_at may pass from this record into the row: 10 becomes 40, while the different
  // title and kind are dropped.
  auto changed = note("n1", 10, 40);
  changed.title = "Another title";
  changed.kind = "commented";
  EXPECT_TRUE(*nstore::merge(db, changed));
  const auto stored = nstore::list(db, 10)->at(0);
  EXPECT_EQ(stored.title, "First title");
  EXPECT_EQ(stored.kind, "assigned");
  EXPECT_EQ(stored.updated_at, 40);
  // Pulled without a read time: the read here is lost from the row, not from the queue.
  EXPECT_FALSE(stored.read_at.has_value());
  EXPECT_EQ(pending_flag(db, "n1"), 1);
  // The row has no read time at this point, so it is the surfaced mark set at 20, kept through the
  // merge, that holds it out of this list.
  EXPECT_TRUE(nstore::unsurfaced(db, 10)->empty());

  // A read time from the service is taken over: read_at becomes 45, not the 30 marked here
  // earlier. The pending flag is then checked after mark_reported, which clears it.
  EXPECT_TRUE(*nstore::merge(db, note("n1", 10, 50, 45)));
  EXPECT_EQ(nstore::list(db, 10)->at(0).read_at, 45);
  ASSERT_TRUE(nstore::mark_reported(db, {"n1"}));
  EXPECT_EQ(pending_flag(db, "n1"), 0);
}

TEST_F(SideStores, ReadsAreReportedOldestFirstAndUnsurfacedLeavesOutReadOnes) {
  auto db = notes();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(nstore::merge(db, note("n" + std::to_string(i), i, i)));
  // The read times run against the order of ids and creation: n2 at 500, n3 at 600, n0 at 700.
  // With a limit of 2 the answer is n2, n3, which ordering by id would not give.
  ASSERT_TRUE(nstore::mark_read(db, {"n2"}, 500));
  ASSERT_TRUE(nstore::mark_read(db, {"n0"}, 700));
  ASSERT_TRUE(nstore::mark_read(db, {"n3"}, 600));
  EXPECT_EQ(*nstore::read_but_unreported(db, 2), (std::vector<std::string>{"n2", "n3"}));
  // Nothing was marked surfaced here, so n0, n2 and n3 are missing purely because they were read.
  const auto open = *nstore::unsurfaced(db, 10);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, "n1");
  EXPECT_EQ(*nstore::unread_count(db), 1);
}

TEST_F(SideStores, PruneKeepsTheNewestAndBreaksTiesByIdDescending) {
  auto db = notes();
  // One transaction around all 501 merges spares a commit for each row.
  ASSERT_TRUE(db.exec("BEGIN"));
  // Creation times run from 100 to 598, so these 499 are newer than the two tied at 5. Together
  // that makes 501 rows, one above the bound given to prune.
  for (int i = 0; i < 499; ++i) ASSERT_TRUE(nstore::merge(db, note("m" + std::to_string(1000 + i), 100 + i, 1)));
  ASSERT_TRUE(nstore::merge(db, note("a-tied", 5, 1)));
  ASSERT_TRUE(nstore::merge(db, note("b-tied", 5, 1)));
  ASSERT_TRUE(db.exec("COMMIT"));
  ASSERT_TRUE(nstore::prune(db, 500));
  // The limit of 1000 is above the number of rows, so the size shows what prune kept and not where
  // list stopped. The list runs newest first, and of the tied pair a-tied is the one removed.
  const auto kept = *nstore::list(db, 1000);
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.back().id, "b-tied");
}

TEST_F(SideStores, CursorsReadBackOrCountAsNone) {
  auto db = notes();
  EXPECT_FALSE(nstore::pull_cursor(db));
  // Only the first \x1f separates time from id, so an id holding that byte comes back whole.
  // Negative times are kept too.
  ASSERT_TRUE(nstore::set_pull_cursor(db, -7, "id\x1fwith separator"));
  EXPECT_EQ(nstore::pull_cursor(db), (nstore::PullCursor{-7, "id\x1fwith separator"}));
  // Everything before the first separator must be one whole integer, with a single sign at most.
  // An empty id is accepted; a missing separator, a missing number, stray characters or a value
  // too large for 64 bits, such as the twenty nines, count as no cursor.
  struct Case {
    std::string value;
    std::optional<nstore::PullCursor> read;
  } cases[] = {
      {"+42\x1fn1", nstore::PullCursor{42, "n1"}},
      {"42\x1f", nstore::PullCursor{42, ""}},
      {"42n1", std::nullopt},
      {"x42\x1fn1", std::nullopt},
      {"4 2\x1fn1", std::nullopt},
      {"+-4\x1fn1", std::nullopt},
      {"\x1fn1", std::nullopt},
      {"99999999999999999999\x1fn1", std::nullopt},
  };
  for (const auto& c : cases) {
    set_meta(db, "pull_cursor", c.value);
    EXPECT_EQ(nstore::pull_cursor(db), c.read) << c.value;
  }

  auto d = drafts();
  ASSERT_TRUE(dstore::set_pull_cursor(d, 5, "d1", "rep-a"));
  EXPECT_EQ(*dstore::pull_cursor(d), (dstore::DraftCursor{5, "d1", "rep-a"}));
  // The literals are split because a hex escape takes as many hex digits as follow: \x1fd1 would
  // be read as one character. Text after a third separator is left out of the result.
  set_meta(d, "pull_cursor", "5\x1f" "d1\x1frep-a\x1f" "extra");
  EXPECT_EQ(*dstore::pull_cursor(d), (dstore::DraftCursor{5, "d1", "rep-a"}));
  // Reading such a value succeeds with an empty optional and is not an error, hence the
  // dereference before has_value(). The first lacks the replica field, the second has no number.
  for (const char* bad : {"5\x1f" "d1", "five\x1f" "d1\x1frep"}) {
    set_meta(d, "pull_cursor", bad);
    EXPECT_FALSE(dstore::pull_cursor(d)->has_value()) << bad;
  }
  set_meta(d, "push_cursor", "5-d1");
  EXPECT_FALSE(dstore::push_cursor(d)->has_value());
  ASSERT_TRUE(dstore::set_push_cursor(d, 5, "d1"));
  EXPECT_EQ(dstore::push_cursor(d)->value(), (dstore::PushCursor{5, "d1"}));
}

TEST_F(SideStores, AClosedDraftIsRefusedWithItsReasonAndNothingIsWritten) {
  auto db = drafts();
  set_meta(db, "replica_id", "");
  // The second call must return the same id, since updated_by and the tie-breaks between machines
  // depend on it staying put.
  const std::string me = *dstore::ensure_replica_id(db);
  EXPECT_EQ(me.size(), 36u);
  EXPECT_EQ(*dstore::ensure_replica_id(db), me);

  // Whitespace is trimmed from both ends of the title, while the body keeps its spaces.
  auto d = *dstore::capture(db, "d1", " \t Title \n", "  body kept  ", std::string("Mac"), me, 10);
  EXPECT_EQ(d.title, "Title");
  EXPECT_EQ(d.body, "  body kept  ");
  ASSERT_TRUE(dstore::capture(db, "d2", "Other", "", std::nullopt, me, 10));
  ASSERT_TRUE(dstore::mark_filed(db, "d1", "task-1", std::string("VOQ-42"), me, 20));
  ASSERT_TRUE(dstore::discard(db, "d2", me, 30));
  ASSERT_TRUE(dstore::capture(db, "d3", "Filed, no label", "", std::nullopt, me, 10));
  ASSERT_TRUE(dstore::mark_filed(db, "d3", "task-3", std::nullopt, me, 20));
  struct Case {
    const char* id;
    const char* refusal;
  } cases[] = {
      {"nope", "no draft nope"},
      {"d1", "draft d1 has already been filed as VOQ-42"},
      {"d2", "draft d2 has been discarded"},
      {"d3", "draft d3 has already been filed"},
  };
  for (const auto& c : cases) {
    // Comparing the whole draft catches a refused call that still moved updated_at to 99. For the
    // unknown id both reads are empty.
    const auto before = *dstore::get(db, c.id);
    auto edited = dstore::edit(db, c.id, "new", "new", me, 99);
    ASSERT_FALSE(edited) << c.id;
    EXPECT_EQ(edited.error().display(), c.refusal);
    EXPECT_EQ(dstore::discard(db, c.id, me, 99).error().display(), c.refusal);
    EXPECT_EQ(*dstore::get(db, c.id), before) << c.id;
  }
  EXPECT_EQ(*dstore::open_count(db), 0u);
}

// The rule, from strongest: a filing beats a discard whatever the times; a closed draft beats an
// open one; of two closes of the same kind the earlier wins, and a tie goes to the smaller replica
// id. Between open drafts the later updated_at wins, and a tie goes to the greater replica id.
TEST_F(SideStores, TwoMachinesSettleOnTheSameDraftWhicheverMergesFirst) {
  const auto base = [] {
    dstore::Draft d;
    d.id = "d1";
    d.title = "T";
    d.captured_at = 1;
    d.updated_at = 10;
    d.updated_by = "rep-a";
    return d;
  };
  auto later_edit = base();
  later_edit.updated_at = 20;
  auto same_time_greater = base();
  same_time_greater.updated_by = "rep-b";
  auto discarded_early = base();
  discarded_early.discarded_at = 5;
  // This is older than later_edit's 20, so a rule that looked at updated_at alone would reopen the
  // draft.
  discarded_early.updated_at = 5;
  auto discarded_late = base();
  discarded_late.discarded_at = 50;
  discarded_late.updated_at = 50;
  auto filed_late = base();
  // updated_at stays at 10 in both filings, so the time inside Filed, 60 against 30, has to
  // decide.
  filed_late.filed = dstore::Filed{60, "task", std::nullopt};
  auto filed_early = base();
  filed_early.filed = dstore::Filed{30, "task", std::nullopt};
  auto filed_tied_smaller = filed_early;
  filed_tied_smaller.updated_by = "rep";  // a prefix of "rep-a"
  struct Case {
    const char* what;
    dstore::Draft pulled, stored;
    bool pulled_wins;
  } cases[] = {
      {"later edit", later_edit, base(), true},
      {"earlier edit", base(), later_edit, false},
      {"same time, greater replica", same_time_greater, base(), true},
      {"identical", base(), base(), false},
      {"close beats an open draft", discarded_early, later_edit, true},
      {"an edit never reopens", later_edit, discarded_early, false},
      {"first close wins", discarded_early, discarded_late, true},
      {"filing beats an earlier discard", filed_late, discarded_early, true},
      {"a discard never replaces a filing", discarded_early, filed_late, false},
      {"earlier filing", filed_early, filed_late, true},
      {"tied close, smaller replica", filed_tied_smaller, filed_early, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dstore::wins(c.pulled, c.stored), c.pulled_wins) << c.what;
    // For two different drafts exactly one side may win when the roles are swapped; otherwise two
    // machines would each keep their own. Equal drafts win neither way, so merging one again
    // writes nothing.
    if (!(c.pulled == c.stored)) {
      EXPECT_NE(dstore::wins(c.stored, c.pulled), c.pulled_wins) << c.what;
    }
  }
  auto db = drafts();
  // The same rule through the store: the discard at 50 withstands the open edit, then gives way to
  // the filing at 60. Merging that filing again reports no change.
  ASSERT_TRUE(dstore::put(db, discarded_late));
  EXPECT_FALSE(*dstore::merge(db, later_edit));
  EXPECT_TRUE(*dstore::merge(db, filed_late));
  EXPECT_EQ(*dstore::get(db, "d1"), filed_late);
  EXPECT_FALSE(*dstore::merge(db, filed_late));
}

TEST_F(SideStores, SinceWalksPastTheCursorAndThePurgeKeepsWhatClosedAtTheBound) {
  auto db = drafts();
  // b is captured before a at the same time, so the order a, b expected below comes from sorting
  // by id and not from insertion.
  for (const auto& [id, at] : std::vector<std::pair<std::string, std::int64_t>>{{"b", 10}, {"a", 10}, {"c", 20}})
    ASSERT_TRUE(dstore::capture(db, id, "T", "", std::nullopt, "rep", at));
  const auto ids = [](const std::vector<dstore::Draft>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
  };
  EXPECT_EQ(ids(*dstore::since(db, std::nullopt, 10)), (std::vector<std::string>{"a", "b", "c"}));
  // The cursor is the pair of time and id. b shares the time 10 but has the greater id, so it
  // still follows; a cursor on the time alone would skip b or repeat a.
  EXPECT_EQ(ids(*dstore::since(db, dstore::PushCursor{10, "a"}, 10)), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ids(*dstore::since(db, dstore::PushCursor{10, "a"}, 1)), (std::vector<std::string>{"b"}));

  // With the bound at 1'000, only the discard at 999 lies before it, so one draft is purged and
  // the one closed exactly at the bound stays.
  ASSERT_TRUE(dstore::discard(db, "a", "rep", 1'000));
  ASSERT_TRUE(dstore::discard(db, "b", "rep", 999));
  EXPECT_EQ(*dstore::purge_tombstones(db, 1'000), 1u);
  EXPECT_TRUE(dstore::get(db, "a")->has_value());
  EXPECT_FALSE(dstore::get(db, "b")->has_value());
  EXPECT_TRUE(dstore::get(db, "c")->has_value());  // open, however old
}

// A missing body reads as empty, a missing filing as none, and the unknown key is ignored. Leaving
// out updatedBy fails the whole read; the conflict rule needs it to settle ties.
TEST_F(SideStores, APulledDraftNeedsItsKeysButNotItsBody) {
  auto d = calvorine_core::json::from_text<dstore::Draft>(
      R"({"id":"d1","title":"T","capturedAt":1,"updatedAt":2,"updatedBy":"r","extra":true})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body, "");
  EXPECT_FALSE(d->filed.has_value());
  EXPECT_FALSE(calvorine_core::json::from_text<dstore::Draft>(R"({"id":"d1","title":"T","capturedAt":1,"updatedAt":2})"));
}

}  // namespace
