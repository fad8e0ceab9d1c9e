// Polling a task's pull requests: gh's answer read as a status, and the refresh that records only
// what changed, on a real ledger with a scripted forge.
#include <gtest/gtest.h>

#include <map>

#include "domain/payloads/commits_checks.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "task_commands_fixture.h"
#include "tracker_github/pull_requests.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::PrState;
using calvorine_core::domain::PrStatus;
using calvorine_lib::tracker::TrackerRef;
using calvorine_lib::tracker::service::PrPoll;

// Checks how gh's JSON becomes a poll and how a refresh stores polls. The first two tests feed
// JSON tables straight to fold_checks and pr_poll_from_gh. The others run refresh_pull_requests on
// a task in a real ledger, with a lambda standing in for the forge. That lambda answers from the
// fixture's `forge` and `failing` and logs each number in `asked`, so a test sets those fields,
// refreshes, then reads the task and its events back from the ledger.
std::optional<std::string> checks_of(const std::string& rollup_json) {
  auto v = json::parse(rollup_json);
  EXPECT_TRUE(v) << rollup_json;
  // A text that fails to parse is reported above and then folded as a null pointer. The text
  // "null" does parse, so it reaches the fold as a JSON null value instead.
  return calvorine_lib::tracker::service::fold_checks(v ? &*v : nullptr);
}

TEST(PullRequestPoll, ChecksFoldIntoOneResult) {
  // Pasted in front of other entries to show that one success does not settle the result: with an
  // IN_PROGRESS run after it, the list folds to "pending".
  const std::string ok_run = R"({"__typename":"CheckRun","status":"COMPLETED","conclusion":"SUCCESS"})";
  struct Case {
    std::string rollup;
    std::optional<std::string> expected;
  } cases[] = {
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {"[" + ok_run + "]", "success"},
      {R"([{"status":"completed","conclusion":"neutral"},{"status":"COMPLETED","conclusion":"Skipped"}])", "success"},
      {R"([{"__typename":"StatusContext","state":"SUCCESS"}])", "success"},
      {"[" + ok_run + R"(,{"status":"IN_PROGRESS","conclusion":""}])", "pending"},
      {"[" + ok_run + R"(,{"__typename":"StatusContext","state":"PENDING"}])", "pending"},
      {"[" + ok_run + R"(,{"status":"COMPLETED","conclusion":"WAITING"}])", "pending"},
      // A failure wins over anything still running, wherever it stands.
      {R"([{"status":"QUEUED"},{"status":"COMPLETED","conclusion":"TIMED_OUT"}])", "failure"},
      {R"([{"__typename":"StatusContext","state":"ERROR"},{"status":"QUEUED"}])", "failure"},
      {R"([{"status":"COMPLETED","conclusion":"startup_failure"}])", "failure"},
      {R"([{"status":"COMPLETED","conclusion":"Action_Required"}])", "failure"},
      {R"([{"status":"COMPLETED","conclusion":"stale"}])", "failure"},
      {R"([{"status":"COMPLETED","conclusion":"cancelled"}])", "failure"},
  };
  for (const Case& c : cases) EXPECT_EQ(checks_of(c.rollup), c.expected) << c.rollup;
}

// An empty, null or named review decision, a missing rollup and either letter case must all be
// readable. DRAFT has no state of its own here and reads as Open.
TEST(PullRequestPoll, StateAndReviewFromGh) {
  struct Case {
    std::string answer;
    PrPoll expected;
  } cases[] = {
      {R"({"state":"MERGED","reviewDecision":"APPROVED","statusCheckRollup":[]})", {PrState::Merged, "approved", std::nullopt}},
      {R"({"state":"closed","reviewDecision":""})", {PrState::Closed, std::nullopt, std::nullopt}},
      {R"({"state":"OPEN","reviewDecision":"CHANGES_REQUESTED"})", {PrState::Open, "changes_requested", std::nullopt}},
      {R"({"state":"DRAFT","reviewDecision":null,"statusCheckRollup":[{"state":"SUCCESS"}]})",
       {PrState::Open, std::nullopt, "success"}},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.answer);
    // Must be fatal, because the next check dereferences the parsed value.
    ASSERT_TRUE(v);
    EXPECT_EQ(calvorine_lib::tracker::service::pr_poll_from_gh(*v), c.expected) << c.answer;
  }
}

class PullRequestRefresh : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    task_ = new_task("Ship it");
    // The order fixes the positions the tests index: pull_requests[0] is number 1, [1] is number 2
    // in the other repository, and [2] is number 3.
    for (const auto& pr : {payload::PrCreated{"o/r", "https://g/o/r/pull/1", 1},
                           payload::PrCreated{"o/other", "https://g/o/other/pull/2", 2},
                           payload::PrCreated{"o/r", "https://g/o/r/pull/3", 3}}) {
      auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
        return calvorine_core::store::events::append_event(c, task_, calvorine_core::domain::Actor::system(), pr, 1);
      });
      // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test starts
      // with fewer than three pull requests.
      ASSERT_TRUE(r) << r.error().display();
    }
  }
  // Reads the ledger anew on each call, so a refresh is handed the statuses that earlier refreshes
  // recorded.
  calvorine_lib::commands::Task task() {
    auto t = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::get_task(c, task_);
    });
    EXPECT_TRUE(t);
    return t ? *t : calvorine_lib::commands::Task{};
  }
  // One refresh against the scripted forge; what it answered.
  calvorine_lib::commands::CmdResult<bool> refresh() {
    // The callback receives a bare number, without its repository, so pull requests outside o/r
    // have to be dropped before it is called.
    return calvorine_lib::tracker::service::refresh_pull_requests(
        *state_, project_, task(), TrackerRef{TrackerRef::Kind::GitHub, "o/r"},
        [this](std::int64_t number) -> calvorine_lib::commands::CmdResult<std::optional<PrPoll>> {
          // Logged before the outcome is chosen, so failed and unknown requests count as asked
          // too.
          asked.push_back(number);
          // An empty `failing` equals no number, so by default no request fails.
          if (failing == number) return std::unexpected(calvorine_core::store::StoreError::other("gh is down"));
          auto found = forge.find(number);
          // Success with an empty answer means the forge does not know this number, which is
          // distinct from the error above.
          if (found == forge.end()) return std::optional<PrPoll>();
          return std::optional<PrPoll>(found->second);
        });
  }
  std::size_t status_events() {
    std::size_t n = 0;
    for (const auto& t : event_types(task_)) n += t == "pr_status_changed";
    return n;
  }

  std::string task_;
  std::map<std::int64_t, PrPoll> forge;
  std::optional<std::int64_t> failing;
  // Grows across refreshes until a test clears it.
  std::vector<std::int64_t> asked;
};

TEST_F(PullRequestRefresh, RecordsOnlyWhatChangedAndStopsPollingClosedOnes) {
  forge[1] = {PrState::Open, "review_required", "pending"};
  // A poll with neither review nor checks is still a first status, hence the two events expected
  // below.
  forge[3] = {PrState::Open, std::nullopt, std::nullopt};
  auto r = refresh();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(*r);
  EXPECT_EQ(asked, (std::vector<std::int64_t>{1, 3}));  // the other repository's pull request is not asked
  auto t = task();
  ASSERT_EQ(t.pull_requests.size(), 3u);
  ASSERT_TRUE(t.pull_requests[0].status);
  EXPECT_EQ(t.pull_requests[0].status->review, "review_required");
  EXPECT_EQ(t.pull_requests[0].status->polled_at, t.pull_requests[2].status->polled_at);  // one shared time
  EXPECT_FALSE(t.pull_requests[1].status);
  EXPECT_EQ(status_events(), 2u);

  // The same answers again record nothing.
  r = refresh();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(status_events(), 2u);

  // A review that goes away is a change; a merged pull request is not asked again.
  forge[1] = {PrState::Merged, std::nullopt, "pending"};
  r = refresh();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  t = task();
  EXPECT_EQ(t.pull_requests[0].status->state, PrState::Merged);
  EXPECT_FALSE(t.pull_requests[0].status->review);
  // Three refreshes have each asked for 1 and 3, so without this the list would still hold those
  // six numbers.
  asked.clear();
  r = refresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(asked, (std::vector<std::int64_t>{3}));
}

TEST_F(PullRequestRefresh, AFailedRequestRecordsNothing) {
  forge[1] = {PrState::Open, "approved", "success"};
  // Number 1 is asked before number 3, so its good answer is already in hand when the failure
  // comes. Zero events then means that answers are written only after every request has succeeded.
  failing = 3;
  auto r = refresh();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "gh is down");
  EXPECT_EQ(status_events(), 0u);
  EXPECT_FALSE(task().pull_requests[0].status);

  // A tracker that does not know the pull request skips it.
  failing.reset();
  r = refresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(status_events(), 1u);
  EXPECT_FALSE(task().pull_requests[2].status);
}

}  // namespace
}  // namespace calvorine_test
