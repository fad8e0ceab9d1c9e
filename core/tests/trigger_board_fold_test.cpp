// The trigger board folded from the project stream: machines by name and replica, requests with
// their first answer from the owner, waiting requests at the expiry boundary, and publishing only
// what changed, over a real ledger for the reading and writing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/payloads/project_level.h"
#include "ledger_fixture.h"
#include "trigger_board/board.h"

namespace calvorine_core::trigger_board {
namespace {

namespace payload = domain::payload;

// The replica is what identifies a machine's board and decides whether an answer comes from the
// owner; the timestamp comes back as a board's publication time or an answer's time.
domain::Event ev(const std::string& replica, std::int64_t at, domain::EventPayload p,
                 std::optional<std::string> author = std::nullopt) {
  domain::Event e;
  e.id = domain::Event::new_id();
  e.task_id = std::string(domain::kProjectStream);
  e.replica_id = replica;
  e.timestamp = at;
  e.payload = std::move(p);
  e.author_user_id = std::move(author);
  return e;
}

domain::TriggerSummary summary(const std::string& id) {
  domain::TriggerSummary s;
  s.id = id;
  s.name = "Nightly " + id;
  s.source = "Only by hand";
  s.target = "Starts its standing Task again";
  s.enabled = true;
  return s;
}

// The request time is fixed at 100 whatever timestamp the event gets, so the cases differ only in
// the ids, the owner and the expiry.
payload::TriggerRunRequested request(const std::string& id, const std::string& trigger, const std::string& owner,
                                     std::int64_t expires) {
  return payload::TriggerRunRequested{id, trigger, "Nightly", owner, 100, expires};
}

TEST(TriggerBoardFold, MachinesOneEntryPerReplicaSortedByLowerCasedName) {
  // Five events give four entries, since r-beta publishes twice.
  const auto boards = fold({
      ev("r-beta", 1, payload::TriggersPublished{"beta", false, {summary("a")}}),
      ev("r-dev2", 2, payload::TriggersPublished{"dev", false, {}}),
      ev("r-dev1", 3, payload::TriggersPublished{"Dev", false, {}}),
      ev("r-alpha", 4, payload::TriggersPublished{"Alpha", false, {}}),
      // The later publication of a replica replaces its board where it stood.
      ev("r-beta", 5, payload::TriggersPublished{"beta", true, {summary("b"), summary("c")}}),
  });
  ASSERT_EQ(boards.machines.size(), 4u);
  // Compared byte by byte, "Dev" would come before "beta"; lower-cased, the order is alpha, beta,
  // dev, dev.
  EXPECT_EQ(boards.machines[0].machine, "Alpha");
  // Equal once lower-cased: each replica's first publication decides.
  EXPECT_EQ(boards.machines[2].replica_id, "r-dev2");
  // By replica id r-dev1 would come first, so this order shows that the tie is not settled by id.
  EXPECT_EQ(boards.machines[3].replica_id, "r-dev1");
  // A new publication replaces the whole board: trigger "a" is gone, not merged with "b" and "c",
  // and the pause flag and time are those of the second event.
  const auto& beta = boards.machines[1];
  EXPECT_EQ(beta.replica_id, "r-beta");
  EXPECT_TRUE(beta.paused);
  EXPECT_EQ(beta.published_at, 5);
  ASSERT_EQ(beta.triggers.size(), 2u);
  EXPECT_EQ(beta.triggers[1].id, "c");
}

TEST(TriggerBoardFold, RequestsKeepTheirFirstEventAndTheOwnersFirstAnswer) {
  // Four requests come out, in the order their first request events stand here. The answer to
  // "unknown" names no request and creates no entry.
  const auto boards = fold({
      ev("phone", 1, payload::TriggerRunRequestCanceled{"early"}),  // before its request: ignored
      ev("phone", 2, request("early", "t1", "me", 1000), "user-1"),
      ev("phone", 3, request("dup", "t1", "me", 1000)),
      ev("phone", 4, request("dup", "t9", "other", 9000)),
      ev("phone", 5, request("answered", "t1", "me", 1000)),
      ev("intruder", 6, payload::TriggerRunRequestAnswered{"answered", "started", "task-x", std::nullopt}),
      ev("me", 7, payload::TriggerRunRequestAnswered{"answered", "skipped", std::nullopt, "busy"}),
      ev("me", 8, payload::TriggerRunRequestAnswered{"answered", "started", "task-y", std::nullopt}),
      ev("me", 9, payload::TriggerRunRequestAnswered{"unknown", "started", std::nullopt, std::nullopt}),
      ev("phone", 10, request("canceled", "t1", "me", 1000)),
      ev("phone", 11, payload::TriggerRunRequestCanceled{"canceled"}),
  });
  ASSERT_EQ(boards.requests.size(), 4u);
  const auto& early = boards.requests[0];
  EXPECT_FALSE(early.canceled);
  EXPECT_EQ(early.requested_by, std::optional<std::string>("user-1"));
  const auto& dup = boards.requests[1];
  // The second "dup" event names another trigger, owner and expiry. If any of them were taken
  // over, a repeated id could move a request to another machine or prolong it.
  EXPECT_EQ(dup.trigger_id, "t1");
  EXPECT_EQ(dup.owner, "me");
  EXPECT_EQ(dup.expires_at, 1000);
  const auto& answered = boards.requests[2];
  ASSERT_TRUE(answered.answer);
  // Of the three answers, the one at 6 is not from the owner "me", the one at 7 is the owner's
  // first and counts, and the one at 8 comes too late. The last field is the time of the answering
  // event.
  EXPECT_EQ(*answered.answer, (RequestAnswer{"skipped", std::nullopt, "busy", 7}));
  EXPECT_TRUE(boards.requests[3].canceled);

  // Waiting: owned by the machine, unanswered, not canceled, and strictly before its expiry.
  auto ids = [&](std::string_view replica, std::int64_t now) {
    std::vector<std::string> out;
    for (const auto* r : boards.waiting_for(replica, now)) out.push_back(r->request_id);
    return out;
  };
  // The answered and the canceled request drop out; the two left expire at 1000, so 999 still
  // finds them and 1000 does not.
  EXPECT_EQ(ids("me", 999), (std::vector<std::string>{"early", "dup"}));
  EXPECT_TRUE(ids("me", 1000).empty());
  // Only the ignored second "dup" event named "other" as owner, so nothing waits for it even at
  // time 0.
  EXPECT_TRUE(ids("other", 0).empty());
}

// Runs publishing, loading and answering against a real ledger, with rows from other replicas
// inserted as if they had been pulled.
class TriggerBoardLedger : public store::LedgerTest {
 protected:
  // Stores one project-stream event under another replica's id. Each call takes the next number,
  // so the first gets seq 1001, timestamp 1051 and wall clock 2001. A failed assertion in here
  // leaves only this helper, and the calling test goes on.
  void remote(const std::string& type, const std::string& payload_json, const std::string& replica) {
    store::events::RawEvent raw;
    raw.id = domain::Event::new_id();
    raw.task_id = std::string(domain::kProjectStream);
    raw.seq = ++seq_;
    raw.type = type;
    raw.actor = R"({"kind":"system"})";
    raw.timestamp = 50 + seq_;
    raw.payload = payload_json;
    raw.hlc_wall = 1'000 + seq_;
    raw.replica_id = replica;
    raw.author_user_id = "user-7";
    auto r = store::events::insert_remote_raw(conn(), {raw});
    ASSERT_TRUE(r) << r.error().display();
  }
  // Counts publications from every replica, so it equals this ledger's own only while no remote
  // board is stored.
  std::int64_t published() {
    return count("SELECT COUNT(*) FROM events WHERE type = 'triggers_published'");
  }
  std::int64_t seq_ = 1000;
};

TEST_F(TriggerBoardLedger, PublishesOnlyWhatChangedAndNeverAFirstEmptyBoard) {
  // The result has two layers: the outer one tells whether the call succeeded, the inner one
  // whether an event was appended.
  auto first = publish(conn(), "Studio", false, {}, 10);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_FALSE(*first);

  struct Step {
    const char* what;
    std::string machine;
    bool paused;
    std::vector<domain::TriggerSummary> triggers;
    bool appends;
  };
  // The steps build on each other, as each board is compared with the one left by the steps before
  // it. Trigger order, the pause flag and the machine name each count as a change on their own,
  // and an empty board is published once there is a fuller one to replace.
  const std::vector<Step> steps = {
      {"the first board", "Studio", false, {summary("a"), summary("b")}, true},
      {"the same board", "Studio", false, {summary("a"), summary("b")}, false},
      {"another order", "Studio", false, {summary("b"), summary("a")}, true},
      {"paused", "Studio", true, {summary("b"), summary("a")}, true},
      {"renamed", "Attic", true, {summary("b"), summary("a")}, true},
      {"emptied", "Attic", true, {}, true},
      {"still empty", "Attic", true, {}, false},
  };
  std::int64_t expected = 0;
  for (const auto& s : steps) {
    // The time moves on only after an append: the first board goes out at 20 and its repeat at 21,
    // so a later time alone must not count as a change.
    auto appended = publish(conn(), s.machine, s.paused, s.triggers, 20 + expected);
    ASSERT_TRUE(appended) << s.what << ": " << appended.error().display();
    EXPECT_EQ(appended->has_value(), s.appends) << s.what;
    if (s.appends) ++expected;
    EXPECT_EQ(published(), expected) << s.what;
  }
  auto boards = load_types(conn(), {kPublished});
  ASSERT_TRUE(boards);
  // Five publications fold into one entry because the replica is the key; the rename to "Attic"
  // leaves no "Studio" behind.
  ASSERT_EQ(boards->machines.size(), 1u);
  EXPECT_EQ(boards->machines[0].machine, "Attic");
  EXPECT_TRUE(boards->machines[0].triggers.empty());
}

TEST_F(TriggerBoardLedger, UnreadableEventsAreSkippedAndRequestsLoadWithoutMachines) {
  // Pulls refuse such a row; one already stored is skipped when the board is read.
  auto raw = conn().exec(
      "INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, hlc_counter, replica_id) "
      "VALUES ('broken-1', '__project__', 1, 'triggers_published', '{\"kind\":\"system\"}', 1, "
      "'{\"type\":\"triggers_published\",\"triggers\":[]}', 1, 0, 'r-broken')");
  ASSERT_TRUE(raw) << raw.error().display();
  // The payload leaves out the pause flag and the trigger's target and enabled flag, yet it must
  // still load, unlike the row above, which has no machine name.
  remote("triggers_published", R"({"type":"triggers_published","machine":"Loft","triggers":[{"id":"t","name":"N","source":"Only by hand"}]})",
         "r-loft");
  // The request has to name this ledger's own replica id as owner, or the answer given below would
  // not count.
  auto me = store::events::ensure_replica_id(conn());
  ASSERT_TRUE(me);
  remote("trigger_run_requested",
         R"({"type":"trigger_run_requested","requestId":"q1","triggerId":"t","triggerName":"N","owner":")" + *me +
             R"(","requestedAt":1,"expiresAt":99999})",
         "phone");

  auto all = load_types(conn(), {kPublished, kRequested, kCanceled, kAnswered});
  ASSERT_TRUE(all) << all.error().display();
  // Only Loft's board is there: the broken row neither adds a machine nor makes the load fail.
  ASSERT_EQ(all->machines.size(), 1u);
  // Absent fields read as not paused, an empty target and enabled.
  EXPECT_FALSE(all->machines[0].paused);
  ASSERT_EQ(all->machines[0].triggers.size(), 1u);
  EXPECT_EQ(all->machines[0].triggers[0].target, "");
  EXPECT_TRUE(all->machines[0].triggers[0].enabled);

  auto requests = load_requests(conn());
  ASSERT_TRUE(requests);
  // Loft's board is still stored; this load just leaves publications out.
  EXPECT_TRUE(requests->machines.empty());
  ASSERT_EQ(requests->requests.size(), 1u);
  EXPECT_EQ(requests->requests[0].requested_by, std::optional<std::string>("user-7"));
  ASSERT_EQ(requests->waiting_for(*me, 100).size(), 1u);

  // This ledger's answer counts: it is the owner.
  ASSERT_TRUE(answer_request(conn(), "q1", "started", "task-1", std::nullopt, 200));
  // The loaded boards are a snapshot, so the answer shows only after loading again.
  requests = load_requests(conn());
  ASSERT_TRUE(requests);
  // At 300 the request is still far from its expiry at 99999, so it is the answer that ends the
  // waiting.
  EXPECT_TRUE(requests->waiting_for(*me, 300).empty());
  ASSERT_TRUE(requests->requests[0].answer);
  EXPECT_EQ(requests->requests[0].answer->task_id, std::optional<std::string>("task-1"));
}

}  // namespace
}  // namespace calvorine_core::trigger_board
