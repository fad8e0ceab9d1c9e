// Notices composed from a ledger: which of this machine's own events call for one and to whom,
// the history skipped on the first composition, the batch's limits and cursor, and the stable ids.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "sync/notify.h"

namespace calvorine_core::sync {
namespace {

namespace payload = domain::payload;
using domain::Actor;
using store::sync::SyncCursor;

// Both ids have the UUID form because a recipient must have it; an assignee such as "not-a-uuid"
// gets no notice.
constexpr const char* kMe = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kPeer = "bbbbbbbb-0000-4000-8000-000000000002";

TEST(SyncNoticeId, TheSameEventAndRecipientGiveTheSameDigestAnywhere) {
  // The literal digest pins the scheme itself. If the hashed input or its layout changed, an event
  // already announced would get a second id, and two machines could disagree about the same
  // notice.
  EXPECT_EQ(notify::notice_id("event-1", "11111111-2222-3333-4444-555555555555"),
            "30f0081133773abfff2395922690da2803c75682362a5ddde0137a9f4d43cefe");
  EXPECT_NE(notify::notice_id("event-1", "u1"), notify::notice_id("event-1", "u2"));
}

class SyncNotices : public store::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    conn_.emplace(open());
    // Set before any event is written, so that the events the tests add count as this user's own.
    ASSERT_TRUE(store::events::meta_set(*conn_, "author_user_id", kMe));
    replica_ = store::events::ensure_replica_id(*conn_).value_or("");
  }
  std::string task(const std::string& title) {
    // The clock moves on by one for each event, giving them distinct, rising times.
    auto made = store::events::create_task(*conn_, Actor::user(), title, std::nullopt, std::nullopt, ++at_);
    EXPECT_TRUE(made.has_value());
    return made ? made->task.id : std::string();
  }
  void add(const std::string& id, const domain::EventPayload& p) {
    ASSERT_TRUE(store::events::append_event(*conn_, id, Actor::user(), p, ++at_).has_value());
  }
  // Stores nothing, so calling it twice gives the same batch. Passing nullopt stands for being
  // signed out.
  notify::NoticeBatch compose(std::optional<std::string> me = kMe) {
    auto batch = notify::compose(*conn_, replica_, me);
    EXPECT_TRUE(batch.has_value()) << batch.error().display();
    return batch.value_or(notify::NoticeBatch{});
  }
  // Composes and stores the cursor, as the cycle does after a good post.
  notify::NoticeBatch dealt_with() {
    auto batch = compose();
    // A batch without a cursor leaves the stored one where it is.
    if (batch.cursor) {
      EXPECT_TRUE(store::events::set_notice_cursor(*conn_, *batch.cursor).has_value());
    }
    return batch;
  }
  SyncCursor last_position() {
    // Reads from the start with a limit far above what a test writes, so the last element is the
    // newest event. The ledger must not be empty, since back() is taken unchecked.
    auto all = store::events::events_after_cursor(*conn_, SyncCursor{}, 1'000'000);
    const auto& e = all->back();
    return SyncCursor{e.hlc.wall, e.hlc.counter, e.replica_id, e.id};
  }

  std::optional<store::sqlite::Connection> conn_;
  std::string replica_;
  std::int64_t at_ = 1'000;
};

TEST_F(SyncNotices, NoUserMeansNoCursorAndTheFirstCompositionSkipsTheHistory) {
  EXPECT_EQ(compose().cursor, std::optional<SyncCursor>(SyncCursor{}));  // an empty ledger
  const std::string t = task("Old work");
  add(t, payload::AssigneeChanged{kPeer});
  auto signed_out = compose(std::nullopt);
  EXPECT_TRUE(signed_out.notices.empty());
  // No cursor while signed out: if one were given and stored, the first composition after signing
  // in would no longer be the one that skips the history.
  EXPECT_FALSE(signed_out.cursor.has_value());

  auto first = dealt_with();
  // The assignment to the peer would call for a notice, but it happened before the first
  // composition and so is passed over.
  EXPECT_TRUE(first.notices.empty());
  EXPECT_EQ(first.cursor, std::optional<SyncCursor>(last_position()));
  // Nothing new: no notices and the cursor stays.
  auto idle = compose();
  EXPECT_TRUE(idle.notices.empty());
  EXPECT_FALSE(idle.cursor.has_value());
}

TEST_F(SyncNotices, OnlyTheKindsThatConcernAnotherMemberCallForANotice) {
  const std::string mine = task("  Spaced title ");
  const std::string blank = task(" ");
  const std::string unheld = task("Nobody holds it");
  const std::string others = task("Others' doing");
  // Moves the cursor past the four creations. Without it the next composition would be the first
  // one and would skip everything added below.
  dealt_with();

  // Must come first: the comment and the sent-back state after it go to whoever holds the task at
  // that point.
  add(mine, payload::AssigneeChanged{kPeer});                                    // assigned
  add(mine, payload::CommentAdded{"c1", "hello", std::nullopt});                 // commented
  add(mine, payload::StateChanged{domain::TaskState::ChangesRequested, std::nullopt});  // sent back
  add(mine, payload::StateChanged{domain::TaskState::InReview, std::nullopt});   // other states: none
  add(blank, payload::AssigneeChanged{kMe});                                     // oneself: none
  add(blank, payload::AssigneeChanged{std::string("not-a-uuid")});               // not a member id: none
  add(blank, payload::AssigneeChanged{std::nullopt});                            // cleared: none
  add(unheld, payload::CommentAdded{"c2", "anyone?", std::nullopt});             // unassigned: none
  add(blank, payload::AssigneeChanged{kPeer});                                   // blank title
  // Another signed-in user's event on this machine, and an event of another machine.
  ASSERT_TRUE(store::events::meta_set(*conn_, "author_user_id", "cccccccc-0000-4000-8000-000000000003"));
  // Written on this replica but under the other author, so the replica id alone is not enough to
  // make an event one's own.
  add(others, payload::AssigneeChanged{kPeer});
  store::events::RawEvent remote{"remote-1", others, 9, "assignee_changed", R"({"kind":"user"})", at_ + 1,
                                 domain::write_payload(payload::AssigneeChanged{kPeer}), at_ + 1'000'000, 0,
                                 "replica-elsewhere", std::nullopt};
  ASSERT_TRUE(store::events::insert_remote_raw(*conn_, {remote}).has_value());

  auto batch = compose();
  // Three notices come from the first task and one from the blank one; the other events add none.
  ASSERT_EQ(batch.notices.size(), 4u);
  const auto& assigned = batch.notices[0];
  EXPECT_EQ(assigned.kind, "assigned");
  EXPECT_EQ(assigned.recipient_user_id, kPeer);
  // The title is passed on with its spaces; only one that is blank throughout is replaced, by "A
  // Task" in the fourth notice.
  EXPECT_EQ(assigned.title, "  Spaced title ");
  EXPECT_EQ(assigned.body, std::optional<std::string>("You were assigned this Task"));
  EXPECT_EQ(assigned.task_id, std::optional<std::string>(mine));
  EXPECT_TRUE(assigned.task_number.has_value());
  ASSERT_TRUE(assigned.cause_event_id.has_value());
  // The id can be worked out again from the notice's own fields, so composing the same event twice
  // gives the same id.
  EXPECT_EQ(assigned.id, notify::notice_id(*assigned.cause_event_id, kPeer));
  EXPECT_EQ(batch.notices[1].kind, "commented");
  EXPECT_EQ(batch.notices[1].body, std::optional<std::string>("New comment on a Task you are assigned"));
  EXPECT_EQ(batch.notices[2].kind, "changes_requested");
  EXPECT_EQ(batch.notices[2].body, std::optional<std::string>("Changes were requested on your work"));
  EXPECT_EQ(batch.notices[3].title, "A Task");
  // The cursor goes to the end of the ledger, past the events after the fourth notice that called
  // for none; otherwise they would be read again each time.
  EXPECT_EQ(batch.cursor, std::optional<SyncCursor>(last_position()));
}

TEST_F(SyncNotices, ALongBacklogGoesFortyNoticesOrTwoHundredEventsAtATime) {
  const std::string t = task("Busy");
  dealt_with();
  // Each assignment is its own event, so repeating the same assignee still gives 45 notices.
  for (int i = 0; i < 45; ++i) add(t, payload::AssigneeChanged{kPeer});
  auto first = dealt_with();
  EXPECT_EQ(first.notices.size(), 40u);
  // The batch is full at 40, so the cursor stops at the event behind the last notice; going
  // further would lose the remaining 5.
  EXPECT_EQ(first.cursor->event_id, *first.notices.back().cause_event_id);
  EXPECT_EQ(dealt_with().notices.size(), 5u);

  // Title changes call for no notice, so here the limit on events read, 200, ends the batch, not
  // the limit on notices.
  for (int i = 0; i < 250; ++i) add(t, payload::TitleChanged{"v" + std::to_string(i)});
  auto quiet = dealt_with();
  EXPECT_TRUE(quiet.notices.empty());
  auto page = store::events::events_after_cursor(*conn_, SyncCursor{}, 1'000'000);
  // The 250 changes are the last events in the list. The last index is size - 1, so going back
  // another 50 lands on the 200th of them.
  const auto& two_hundredth = (*page)[page->size() - 50 - 1];
  // The cursor moves even though the batch is empty; if it stayed, the same 200 events would be
  // read for ever.
  EXPECT_EQ(quiet.cursor->event_id, two_hundredth.id);
}

}  // namespace
}  // namespace calvorine_core::sync
