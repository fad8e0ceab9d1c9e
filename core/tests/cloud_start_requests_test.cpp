// A task's cloud start requests on a real ledger: recording, replacing, withdrawing within the
// hour, delivery and failure, and the sentences that refuse a start.
#include <gtest/gtest.h>

#include <limits>

#include "circuit/run_state.h"
#include "cloud/start_requests.h"
#include "domain/payloads/coordination.h"
#include "ledger_fixture.h"
#include "store/events_tasks.h"

namespace calvorine_core::store {
namespace {

namespace cloud = calvorine_core::cloud;
namespace payload = domain::payload;

// Expected sentences also pin the order of the checks: a Done task whose run is still Running gets
// the running sentence, not the Done or Canceled one.
TEST(CloudStartUnavailable, TheFirstReasonThatAppliesIsWorded) {
  // An empty run status leaves the task with no run at all, which differs from a run that has
  // ended.
  auto task = [](domain::TaskState state, std::optional<circuit::RunStatus> run,
                 std::optional<domain::TaskClaim> claim) {
    domain::Task t;
    t.state = state;
    if (run) {
      t.run.emplace();
      t.run->status = *run;
    }
    t.claim = std::move(claim);
    return t;
  };
  auto claim = [](std::string replica, std::optional<std::string> label) {
    domain::TaskClaim c;
    c.replica_id = std::move(replica);
    c.replica_label = std::move(label);
    return c;
  };
  using S = domain::TaskState;
  using R = circuit::RunStatus;
  const std::string taken = " is working this Task. Take it over from there, or wait for it to finish.";
  struct Case {
    const char* what;
    domain::Task task;
    std::optional<std::string> reason;
  };
  // The accented label pins capitalising of a two-byte UTF-8 letter: C3 A9 must become C3 89. Each
  // hex escape ends at the l, which is not a hex digit; a following a to f would be absorbed into
  // it.
  const Case cases[] = {
      {"a running run, even when done", task(S::Done, R::Running, std::nullopt), "This Task is already running."},
      {"done with an ended run", task(S::Done, R::Completed, std::nullopt),
       "This Task is Done or Canceled \u2014 there is nothing to start."},
      {"canceled", task(S::Canceled, std::nullopt, std::nullopt),
       "This Task is Done or Canceled \u2014 there is nothing to start."},
      {"an unlabelled machine", task(S::Todo, std::nullopt, claim("far", std::nullopt)), "Another machine" + taken},
      {"an unlabelled cloud machine", task(S::Todo, std::nullopt, claim("cloud:1", std::nullopt)),
       "The cloud machine" + taken},
      {"a label starting with a non-ASCII letter", task(S::Todo, std::nullopt, claim("far", "\xC3\xA9lan")),
       "\xC3\x89lan" + taken},
      {"held here", task(S::InProgress, std::nullopt, claim("here", std::nullopt)), std::nullopt},
      {"a failed run does not block", task(S::Todo, R::Failed, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second argument is the replica asking, so a claim held by "here" gives no reason while
    // one held by "far" does.
    EXPECT_EQ(cloud::unavailable_reason(c.task, "here", 0), c.reason);
  }
}

class CloudStartRequests : public LedgerTest {
 protected:
  // ASSERT macros need a void function, so a failed creation is reported with EXPECT and yields an
  // empty id.
  std::string new_task() {
    auto made = events::create_task(conn(), domain::Actor::user(), "Ship", std::nullopt, std::nullopt, 10);
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->task.id : std::string();
  }
  // Loads the task anew on each call, so a check made after a write sees the stored state and not
  // an earlier copy.
  domain::Task read(const std::string& id) { return events::get_task(conn(), id).value(); }
};

TEST_F(CloudStartRequests, ARequestLapsesAfterAnHourAndANewOneReplacesIt) {
  const auto id = new_task();
  domain::StartMachine machine{"m1", "Build box"};
  auto first = cloud::request_on(conn(), id, machine, true, 1000);
  ASSERT_TRUE(first) << first.error().display();
  // The pointer refers into first, which must stay alive because p->request_id is compared again
  // after the second request.
  const auto* p = first->payload.get_if<payload::CloudStartRequested>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->requested_at, 1000);
  EXPECT_EQ(p->expires_at, 1000 + 3'600'000);
  EXPECT_EQ(p->machine, std::optional<domain::StartMachine>(machine));
  EXPECT_TRUE(p->plan);
  EXPECT_EQ(first->actor, domain::Actor::user());
  // The expiry instant itself is excluded: made at 1000, the request is pending at 3'600'999 and
  // lapsed at 3'601'000.
  EXPECT_TRUE(cloud::cloud_start_pending(read(id), 1000 + 3'599'999));
  EXPECT_FALSE(cloud::cloud_start_pending(read(id), 1000 + 3'600'000));

  // A second request while the first waits gets a new id and takes its place.
  auto second = cloud::request_on(conn(), id, std::nullopt, false, 2000);
  ASSERT_TRUE(second) << second.error().display();
  const auto second_id = second->payload.get_if<payload::CloudStartRequested>()->request_id;
  EXPECT_NE(second_id, p->request_id);
  ASSERT_TRUE(read(id).cloud_start_request);
  EXPECT_EQ(read(id).cloud_start_request->id, second_id);

  // Adding an hour to a time 5 ms below the 64-bit maximum would overflow, so the expiry is held
  // at the maximum.
  EXPECT_EQ(cloud::cloud_start_expiry(std::numeric_limits<std::int64_t>::max() - 5),
            std::numeric_limits<std::int64_t>::max());
  auto unknown = cloud::request_on(conn(), "no-such-task", std::nullopt, false, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "task not found: no-such-task");
}

TEST_F(CloudStartRequests, WithdrawingNeedsAPendingRequest) {
  struct Case {
    const char* what;
    std::optional<std::string> settle;  // "delivered" or "failed" before the cancel
    std::int64_t at;                    // after the request made at 0
    bool cancels;
  };
  const Case cases[] = {
      {"a millisecond before it lapses", std::nullopt, 3'599'999, true},
      {"when it lapses", std::nullopt, 3'600'000, false},
      {"after its delivery", "delivered", 10, true},
      {"after it failed", "failed", 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh task per case keeps an earlier request or its outcome from affecting the next one.
    const auto id = new_task();
    auto made = cloud::request_on(conn(), id, std::nullopt, false, 0);
    ASSERT_TRUE(made) << made.error().display();
    const auto request_id = made->payload.get_if<payload::CloudStartRequested>()->request_id;
    // An empty optional never equals a literal, so the two timing cases skip both settling
    // branches.
    if (c.settle == "delivered") {
      ASSERT_TRUE(cloud::record_delivered(conn(), id, request_id, "sbx-1", 5));
      EXPECT_EQ(read(id).cloud_start_request->sandbox_id, std::optional<std::string>("sbx-1"));
    }
    if (c.settle == "failed") {
      ASSERT_TRUE(cloud::record_failed(conn(), id, request_id, "no quota", 5));
    }
    // Counted after any settling, so only an event added by the cancel itself could change the
    // number.
    const auto before = events::load_task_events(conn(), id)->size();
    auto canceled = cloud::cancel(conn(), id, c.at);
    if (c.cancels) {
      ASSERT_TRUE(canceled) << canceled.error().display();
      EXPECT_EQ(canceled->payload.get_if<payload::CloudStartRequestCanceled>()->request_id, request_id);
      // Cancelling ends the wait early: at 3'599'999 the request would otherwise still be pending
      // for one more millisecond.
      EXPECT_FALSE(cloud::cloud_start_pending(read(id), c.at));
    } else {
      ASSERT_FALSE(canceled);
      // A lapsed request and a failed one are refused with the same sentence, and a refusal must
      // leave the task's event count unchanged.
      EXPECT_EQ(canceled.error().display(), "There is no cloud Start waiting on this Task.");
      EXPECT_EQ(events::load_task_events(conn(), id)->size(), before);
    }
  }
}

}  // namespace
}  // namespace calvorine_core::store
