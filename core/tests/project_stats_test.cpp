// A project's statistics over a real ledger: review starts and first done times, agent time and
// working spans, the window cut, counts of commits, files, merges and tool calls, the label and
// code-area tallies, the follow-up order, and rows that do not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domain/actor.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/events_tasks.h"
#include "store/stats.h"

namespace calvorine_core::store {
namespace {

namespace payload = domain::payload;
using domain::TaskState;
using stats::Percentiles;

domain::CodeRef ref(const char* repo, const char* path) {
  domain::CodeRef r;
  r.repo = repo;
  r.path = path;
  return r;
}

// Each helper writes through the same calls the ledger itself uses, with the time given by the
// test, and run() then reads the statistics back from the stored rows. The expected spans are
// therefore plain differences between the times passed in.
class ProjectStatsTest : public LedgerTest {
 protected:
  // An ASSERT cannot be used in a function that returns a value, so a failed creation is recorded
  // with ADD_FAILURE and an empty id comes back. The test goes on and later appends on that id
  // report their own errors.
  std::string make(const std::string& title, std::int64_t at) {
    auto created = events::create_task(conn(), domain::Actor::user(), title, std::nullopt, std::nullopt, at);
    if (!created) ADD_FAILURE() << created.error().display();
    return created ? created->task.id : std::string();
  }
  // The ASSERT returns from this helper only, not from the test that called it, so the steps after
  // a failed append still run.
  void at(const std::string& task, const domain::EventPayload& p, std::int64_t t) {
    auto r = events::append_event(conn(), task, domain::Actor::user(), p, t);
    ASSERT_TRUE(r) << r.error().display();
  }
  void state(const std::string& task, TaskState s, std::int64_t t) { at(task, payload::StateChanged{s, {}}, t); }
  void commit(const std::string& task, std::int64_t t, std::vector<std::string> files, std::string repo = "app") {
    payload::CommitRecorded c;
    c.repo = std::move(repo);
    // The sha comes from the time, so 1500 gives "sha1500". Give commits in one test different
    // times if they are meant to be different commits.
    c.sha = "sha" + std::to_string(t);
    c.short_sha = c.sha;
    c.files = std::move(files);
    at(task, c, t);
  }
  // Without a since there is no window cut. The clock value is fixed at 99'000 so that
  // generated_at can be checked exactly; a failed query is reported and answered with empty
  // statistics, so the checks after it still run.
  stats::ProjectStats run(std::optional<std::int64_t> since = std::nullopt) {
    auto s = stats::project_stats(conn(), since, 99'000);
    EXPECT_TRUE(s) << s.error().display();
    return s.value_or(stats::ProjectStats{});
  }
  // Works on its own copy. Comparing sorted lists checks the times and their repeats without tying
  // the tests to the order in which tasks are read.
  static std::vector<std::int64_t> sorted(std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(ProjectStatsTest, AnEmptyLedgerAnswersZerosEveryStateAndNullPercentilesWithKeysInOrder) {
  const auto s = run(1234);
  EXPECT_EQ(s.total_tasks, 0);
  EXPECT_EQ(s.open_tasks, 0);
  // A state without tasks still has its entry, in the order of the enum. The next test relies on
  // that when it indexes by_state with the state's own value.
  ASSERT_EQ(s.by_state.size(), 10u);
  EXPECT_EQ(s.by_state.front().state, TaskState::Backlog);
  EXPECT_EQ(s.by_state.back().state, TaskState::Canceled);
  for (const auto& c : s.by_state) EXPECT_EQ(c.count, 0);
  for (const auto* p : {&s.time_to_done, &s.time_in_review, &s.agent_time}) EXPECT_EQ(*p, Percentiles{});
  EXPECT_EQ(s.since, 1234);
  EXPECT_EQ(s.generated_at, 99'000);

  std::string out;
  write_json(out, s);
  const char* keys[] = {"totalTasks", "openTasks",    "byState",      "createdAt",  "doneAt",       "timeToDone",
                        "timeInReview", "agentTime", "workingSpans", "commits",    "filesTouched", "merges",
                        "toolCalls",  "topLabels",    "topCodeAreas", "followUps",  "since",        "generatedAt"};
  // Zero works as the start because the opening brace comes first, so even the first key is found
  // at a position above it.
  std::size_t last = 0;
  for (const char* key : keys) {
    // The quotes and colon make this match a whole key and not part of a longer one. The ledger is
    // empty, so no follow-up entry can put a "since" of its own before the top-level one.
    const auto pos = out.find(std::string("\"") + key + "\":");
    ASSERT_NE(pos, std::string::npos) << key;
    EXPECT_GT(pos, last) << key << " out of order in " << out;
    last = pos;
  }
  EXPECT_NE(out.find(R"("timeToDone":{"count":0,"p50":null,"p90":null})"), std::string::npos) << out;
  std::string whole;
  write_json(whole, run());
  EXPECT_NE(whole.find(R"("since":null)"), std::string::npos) << whole;
}

TEST_F(ProjectStatsTest, TheFirstDoneCountsWithTheReviewThatLedToItAndTheWindowCutsWhatIsOlder) {
  const auto reviewed = make("Reviewed twice", 1000);
  state(reviewed, TaskState::InReview, 2000);
  state(reviewed, TaskState::ChangesRequested, 3000);
  state(reviewed, TaskState::InReview, 4000);
  state(reviewed, TaskState::Done, 5000);
  state(reviewed, TaskState::InReview, 6000);  // reopened: neither its done time nor its review start moves
  state(reviewed, TaskState::Done, 7000);
  const auto direct = make("Never reviewed", 1000);
  state(direct, TaskState::Done, 3000);
  const auto fresh = make("Made late", 4600);

  const auto all = run();
  EXPECT_EQ(all.total_tasks, 3);
  // Only the late task is open: the reviewed one passed through in_review again but ended as done.
  EXPECT_EQ(all.open_tasks, 1);
  EXPECT_EQ(sorted(all.done_at), (std::vector<std::int64_t>{3000, 5000}));
  EXPECT_EQ(sorted(all.created_at), (std::vector<std::int64_t>{1000, 1000, 4600}));
  // The samples are 3000 - 1000 = 2000 and 5000 - 1000 = 4000. With two samples the nearest rank
  // for p50 is the first and for p90 the second.
  EXPECT_EQ(all.time_to_done, (Percentiles{2, 2000, 4000}));
  EXPECT_EQ(all.time_in_review, (Percentiles{1, 1000, 1000}));  // from the second in_review
  EXPECT_EQ(all.by_state[static_cast<std::size_t>(TaskState::Done)].count, 2);
  EXPECT_EQ(all.by_state[static_cast<std::size_t>(TaskState::Backlog)].count, 1);

  // Created before the window and done inside it: in doneAt and the timings, not in createdAt.
  const auto late = run(4500);
  EXPECT_EQ(late.created_at, (std::vector<std::int64_t>{4600}));
  EXPECT_EQ(late.done_at, (std::vector<std::int64_t>{5000}));
  // The time still runs from the creation at 1000, giving 4000; it is not shortened to the 500
  // that lie inside the window.
  EXPECT_EQ(late.time_to_done, (Percentiles{1, 4000, 4000}));
  EXPECT_EQ(late.total_tasks, 3);  // the task figures are not cut
  (void)fresh;
}

TEST_F(ProjectStatsTest, SpansEndAtTheirStopOrTheTaskLastEventAndCountWhenTheyStartInTheWindow) {
  const auto stopped = make("Stopped", 1000);
  at(stopped, payload::SessionStarted{"s1", "/w", {}, {}}, 1100);
  at(stopped, payload::SessionStarted{"s2", "/w", {}, {}}, 1200);  // the span keeps its first start
  // The stop names s2 although s1 opened the span. One span results, from 1100 to 1600, and the
  // done event at 2000 does not stretch it.
  at(stopped, payload::SessionStopped{"s2", "done", {}}, 1600);
  state(stopped, TaskState::Done, 2000);
  const auto open_to_end = make("Never stopped", 1000);
  at(open_to_end, payload::SessionStarted{"s3", "/w", {}, {}}, 1100);
  // With no stop recorded, this last event closes the span: 1400 - 1100 = 300.
  state(open_to_end, TaskState::Done, 1400);
  const auto just_started = make("Started last", 1000);
  // The start is itself the last event, so the span begins and ends at 1300.
  at(just_started, payload::SessionStarted{"s4", "/w", {}, {}}, 1300);

  const auto all = run();
  EXPECT_EQ(all.working_spans, 3);  // the zero-length one too
  // The samples are 300 and 500. The span of zero length is counted above but adds no sample here.
  EXPECT_EQ(all.agent_time, (Percentiles{2, 300, 500}));

  // Starting before the window: the time still adds, the span is not counted.
  const auto late = run(1150);
  // Two spans start at 1100, before the cut at 1150, which leaves the one from 1300. The 500 below
  // is likewise whole, not trimmed to the 450 after the cut.
  EXPECT_EQ(late.working_spans, 1);
  EXPECT_EQ(late.agent_time, (Percentiles{2, 300, 500}));
}

TEST_F(ProjectStatsTest, CommitsFilesMergesAndToolCallsCountOnlyInsideTheWindowEachPathOnce) {
  const auto t = make("Busy", 1000);
  commit(t, 1500, {"old.txt"});
  commit(t, 2500, {"b.txt", "b.txt", "c.txt"});
  commit(t, 2600, {"c.txt"}, "other");  // the same path in another repository counts once
  // Appended after commits with later times, so the cut at 2000 has to go by the event's time and
  // not by its place in the stream.
  at(t, payload::Merged{}, 1800);
  at(t, payload::Merged{}, 2700);
  at(t, payload::SubtaskMerged{}, 2800);
  using domain::ToolCallDecision;
  at(t, payload::ToolCallResolved{"Bash", ToolCallDecision::AutoAccepted}, 1900);
  at(t, payload::ToolCallResolved{"Bash", ToolCallDecision::AutoAccepted}, 2900);
  at(t, payload::ToolCallResolved{"Edit", ToolCallDecision::UserAccepted}, 2950);
  at(t, payload::ToolCallResolved{"Bash", ToolCallDecision::Denied}, 2960);

  const auto late = run(2000);
  EXPECT_EQ(late.commits, 2);
  // b.txt and c.txt remain: the repeat within one commit and the repeat across repositories each
  // add nothing.
  EXPECT_EQ(late.files_touched, 2);
  // A sub-task's merge counts like a task's own, so 2700 and 2800 make two and the one at 1800 is
  // cut.
  EXPECT_EQ(late.merges, 2);
  EXPECT_EQ(late.tool_calls, (domain::ToolCallStats{1, 1, 1}));
  const auto all = run();
  EXPECT_EQ(all.commits, 3);
  EXPECT_EQ(all.files_touched, 3);
  EXPECT_EQ(all.merges, 3);
  EXPECT_EQ(all.tool_calls, (domain::ToolCallStats{2, 1, 1}));
}

TEST_F(ProjectStatsTest, OpenTasksAloneAreTalliedTopSixByCountThenKeyEachAreaOncePerTask) {
  const auto first = make("First", 1000);
  for (const char* l : {"z", "f", "a", "b", "c", "d", "e"}) at(first, payload::LabelAdded{l}, 1100);
  const auto second = make("Second", 1000);
  for (const char* l : {"z", "b"}) at(second, payload::LabelAdded{l}, 1100);
  const auto third = make("Third", 1000);
  at(third, payload::LabelAdded{"z"}, 1100);
  // Two done tasks share a label and a folder. If they were tallied, "w" and "app/src/done" would
  // each stand at 2 and show up in the lists below.
  for (int i = 0; i < 2; ++i) {
    const auto done = make("Done " + std::to_string(i), 1000);
    at(done, payload::LabelAdded{"w"}, 1100);
    at(done, payload::CodeRefAdded{ref("app", "src/done/x.ts")}, 1100);
    state(done, TaskState::Done, 1200);
  }
  at(first, payload::CodeRefAdded{ref("app", "src/ui/button.ts")}, 1200);
  // A second file in the same folder on the same task: "app/src/ui" must end at 2, one for each
  // task, and not at 3.
  at(first, payload::CodeRefAdded{ref("app", "src/ui/list.ts")}, 1200);
  at(first, payload::CodeRefAdded{ref("app", "main.rs")}, 1200);
  at(second, payload::CodeRefAdded{ref("app", "src/ui/x.ts")}, 1200);
  at(second, payload::CodeRefAdded{ref("lib", "/root.c")}, 1200);

  const auto s = run();
  // Seven labels are in use on open tasks. After z and b the rest tie at 1 and go by name, so "f"
  // comes seventh and drops out although it was added second.
  const std::vector<stats::Tally> labels{{"z", 3}, {"b", 2}, {"a", 1}, {"c", 1}, {"d", 1}, {"e", 1}};
  EXPECT_EQ(s.top_labels, labels);
  const std::vector<stats::Tally> areas{{"app/src/ui", 2}, {"app", 1}, {"lib", 1}};
  EXPECT_EQ(s.top_code_areas, areas);
}

TEST_F(ProjectStatsTest, FollowUpsComeInReasonOrderThenByHowLongTheyWaited) {
  // Created first but in review later than the other, so creation order cannot pass for the
  // expected order.
  const auto later = make("Later review", 1000);
  state(later, TaskState::InReview, 3000);
  const auto attention = make("Attention", 1000);
  state(attention, TaskState::NeedsAttention, 5000);
  const auto earlier = make("Earlier review", 1000);
  state(earlier, TaskState::InReview, 2000);
  const auto canceled = make("Canceled", 1000);
  state(canceled, TaskState::Canceled, 1500);

  const auto s = run();
  ASSERT_EQ(s.follow_ups.size(), 3u);
  // It has waited the shortest time, since 5000, yet leads because its reason ranks above a
  // review. Waiting time only orders entries with the same reason.
  EXPECT_EQ(s.follow_ups[0].task_id, attention);
  EXPECT_EQ(s.follow_ups[0].since, 5000);
  EXPECT_EQ(s.follow_ups[1].task_id, earlier);
  EXPECT_EQ(s.follow_ups[1].since, 2000);
  EXPECT_EQ(s.follow_ups[2].task_id, later);
  EXPECT_EQ(s.open_tasks, 3);
}

TEST_F(ProjectStatsTest, UnreadableRowsArePassedOverWithTheReaderMessageAndTheirEventsStillCount) {
  const auto kept = make("Kept", 1000);
  commit(kept, 1500, {"x.txt"});
  commit(kept, 1600, {"broken.txt"});
  const auto lost = make("Row lost", 1000);
  commit(lost, 1700, {"z.txt"});
  // The row is changed behind the event writer's back, with a number where the repo's text
  // belongs. The time 1600 picks out that one commit.
  ASSERT_TRUE(conn().exec(R"(UPDATE events SET payload = '{"type":"commit_recorded","repo":5}')"
                          " WHERE type = 'commit_recorded' AND timestamp = 1600"));
  // A lone brace is not complete JSON, so the task's row cannot be read while its events stay
  // intact.
  ASSERT_TRUE(conn().exec("UPDATE task_state SET data = '{' WHERE id = '" + lost + "'"));

  testing::internal::CaptureStderr();
  const auto s = run();
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the start of the message is matched; the reader's own wording after the colon may change
  // freely.
  EXPECT_NE(err.find("stats: skipping unreadable event on task " + kept + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("stats: skipping unreadable task_state row: "), std::string::npos) << err;
  EXPECT_EQ(s.total_tasks, 1);
  EXPECT_EQ(s.commits, 2);  // the task without a readable row still adds its commit
  EXPECT_EQ(s.files_touched, 2);
}

TEST(ProjectStatsParts, PercentilesTakeTheNearestRankAndCodeAreasTheFolder) {
  std::vector<std::int64_t> ten;
  // Filled from 10 down to 1, so the function has to order the values itself. Of ten samples p50
  // is the 5th smallest and p90 the 9th, here 5 and 9.
  for (std::int64_t v = 10; v >= 1; --v) ten.push_back(v);
  EXPECT_EQ(stats::percentiles(ten), (Percentiles{10, 5, 9}));
  EXPECT_EQ(stats::percentiles({7}), (Percentiles{1, 7, 7}));
  EXPECT_EQ(stats::percentiles({3, 1}), (Percentiles{2, 1, 3}));
  EXPECT_EQ(stats::percentiles({}), Percentiles{});
  struct Case {
    const char* repo;
    const char* path;
    const char* area;
  };
  // The file name is dropped and the folder follows the repository. A file at the root, with or
  // without a leading slash, leaves the repository alone.
  for (const auto& c : {Case{"app", "src/ui/button.ts", "app/src/ui"}, Case{"app", "main.rs", "app"},
                        Case{"app", "/main.rs", "app"}, Case{"app", "a/b", "app/a"}}) {
    EXPECT_EQ(stats::code_area(ref(c.repo, c.path)), c.area) << c.path;
  }
}

}  // namespace
}  // namespace calvorine_core::store
