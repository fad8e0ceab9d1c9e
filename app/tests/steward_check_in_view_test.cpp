/*
 * Builds small ledgers and checks the view that steward::check_in_view makes of an initiative and
 * its members at a given time. Events are appended first, then the initiative is read back and
 * passed in with hand-written standings, a summary and a clock value. Standings and dependencies
 * therefore come from the test, while task states, progress, running steps and times come from the
 * ledger. Because the clock is an argument, each expected number of minutes can be worked out
 * exactly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "circuit_ledger/steward_vaz.h"
#include "app_state_fixture.h"
#include "circuit_ledger/check_in_view.h"
#include "circuit_ledger/initiative_ledger.h"
#include "circuit_ledger/ledger_ops.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace ini_ops = calvorine_lib::circuit::initiatives;
namespace steward = calvorine_lib::circuit::steward;
namespace vaz = calvorine_lib::circuit::steward_vaz;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::TaskState;
using calvorine_core::store::sqlite::Connection;
using ini_ops::Standing;
using ini_ops::SubtaskStanding;

// Times here are in milliseconds, so a minute is 60000.
constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kT0 = 1'000'000;  // every task event is stamped here unless said otherwise

class StewardCheckInView : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    // A key other than VOQ: the view still names tasks "VOQ-n".
    project_ = add_project("Zenith", "ZEN", {});
  }
  // Runs f on the project's ledger connection and hands back its result, errors included, for the
  // caller to check.
  template <class F>
  auto ledger(F&& f) {
    return state_->with_ledger(project_, std::forward<F>(f));
  }
  void project_event(const EventPayload& p) {
    auto r = ledger([&](Connection& c) { return events::append_project_event(c, Actor::user(), p, kT0); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // The time given here is what the view later counts minutes from, so a test that needs a
  // different age passes its own.
  void task_event(const std::string& task, const EventPayload& p, std::int64_t at = kT0) {
    auto r = ledger([&](Connection& c) { return events::append_event(c, task, Actor::user(), p, at); });
    ASSERT_TRUE(r) << r.error().display();
  }
  std::string task(const std::string& title) {
    auto t = ledger([&](Connection& c) { return events::create_task(c, Actor::user(), title, std::nullopt, std::nullopt, kT0); });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failure yields an empty id.
    EXPECT_TRUE(t) << t.error().display();
    return t ? t->task.id : std::string();
  }
  // A run whose one running step is `kind` ("wait_for_user" asks a person, "agent_session" does not).
  void run_with_step(const std::string& task_id, const std::string& kind) {
    payload::RunStarted started;
    // Run and step run ids are derived from the task id, so they differ between tasks. A second
    // call for the same task would reuse them.
    started.run_id = "run-" + task_id;
    started.circuit_id = "c1";
    // begin -> s1, so that s1's step run is the running step of a running run.
    started.circuit.circuit.steps = {
        calvorine_core::circuit::Step{.id = "begin", .name = "Begin"},
        *calvorine_core::json::from_text<calvorine_core::circuit::Step>(
            R"({"id":"s1","name":"S1","kind":{"kind":")" + kind + R"(","title":"?"}})")};
    started.circuit.circuit.edges = {{"e1", "begin", "out", "s1"}};
    task_event(task_id, started);
    // The step start refers to the run and to s1 by id, so it has to follow the RunStarted event
    // that introduces both.
    payload::StepStarted step;
    step.run_id = started.run_id;
    step.step_run_id = "sr-" + task_id;
    step.step_id = "s1";
    step.attempt = 1;
    task_event(task_id, step);
  }
  // Returns a snapshot of the ledger as it is now. Tests call it again after appending events, as
  // with the wake below, or the view would be built from old data.
  ini_ops::Initiative initiative(const std::string& id) {
    auto ini = ledger([&](Connection& c) { return ini_ops::get_initiative_by_id(c, id); });
    EXPECT_TRUE(ini) << ini.error().display();
    return ini ? *ini : ini_ops::Initiative{};
  }

  std::string project_;
};

TEST_F(StewardCheckInView, EveryMemberAsTheJudgementSeesIt) {
  project_event(payload::InitiativeCreated{"i1", "Faster search", InitiativeState::Active, false});
  project_event(payload::InitiativeGoalSet{"i1", std::string("Search answers in under 100 ms")});

  // Numbers follow the order of creation, so these lines must keep their order for the numbers in
  // the standings and the name "VOQ-1" to match.
  const std::string first = task("Index the titles");          // ZEN-1
  const std::string second = task("Rank by recency");          // ZEN-2, waits on 1
  const std::string third = task("Drop the old index");        // ZEN-3, done
  const std::string fourth = task("Tune the tokenizer");       // ZEN-4, stuck with a report
  const std::string fifth = task("Ask about the cut-over");    // ZEN-5, run waits on a person
  const std::string sixth = task("Rebuild the index");         // ZEN-6, run works
  task_event(third, payload::StateChanged{TaskState::Done, std::nullopt});
  // The report is stamped kT0 and the state change three minutes later. At minute 7 the progress
  // is 7 minutes old, yet the member last moved 4 minutes ago.
  payload::ProgressReported report;
  report.percent = 40;
  report.stage = "benchmarks";
  task_event(fourth, report);
  task_event(fourth, payload::StateChanged{TaskState::InProgress, std::nullopt}, kT0 + 3 * kMinute);
  run_with_step(fifth, "wait_for_user");
  run_with_step(sixth, "agent_session");

  // This is 479999 ms after kT0. Divided by 60000 and rounded down it gives 7, while rounding to
  // the nearest would give 8.
  const std::int64_t now = kT0 + 7 * kMinute + kMinute - 1;  // 7 whole minutes, not 8
  // Seven standings go in and six members come out, because the one whose task does not read is
  // left out without failing the view.
  const std::vector<SubtaskStanding> members = {
      {first, "Index the titles", 1, {}, Standing::Ready},
      {"no-such-task", "Vanished", 9, {}, Standing::Ready},
      // A dependency whose task does not read is not named.
      {second, "Rank by recency", 2, {first, "no-such-task"}, Standing::Blocked},
      {third, "Drop the old index", 3, {}, Standing::Done},
      {fourth, "Tune the tokenizer", 4, {}, Standing::Stopped},
      {fifth, "Ask about the cut-over", 5, {}, Standing::Running},
      {sixth, "Rebuild the index", 6, {}, Standing::Running},
  };
  auto view = steward::check_in_view(*state_, project_, initiative("i1"), members, "1 of 6 landed.", now);
  ASSERT_TRUE(view) << view.error().display();

  auto member = [](std::string title, std::string state, std::vector<std::string> waiting, std::string standing,
                   std::int64_t number, std::optional<vaz::MemberProgress> progress = std::nullopt,
                   std::int64_t moved = 7) {
    // The arguments are not in the order of MemberView's fields: progress comes before standing
    // there, but last but one here so that it can have a default.
    return vaz::MemberView{std::move(title), std::move(state), std::move(waiting), std::move(progress),
                           std::move(standing), number, moved};
  };
  // Running is worded in two ways: "waiting on a person" when the running step is wait_for_user,
  // "working" for an agent session. Blocked reads "waiting", Done "landed" and Stopped "stuck".
  const vaz::CheckInView expected{
      std::nullopt,
      "Faster search",
      "Search answers in under 100 ms",
      {
          member("Index the titles", "backlog", {}, "ready", 1),
          member("Rank by recency", "backlog", {"VOQ-1"}, "waiting", 2),
          member("Drop the old index", "done", {}, "landed", 3),
          member("Tune the tokenizer", "in_progress", {}, "stuck", 4, vaz::MemberProgress{"benchmarks", 40, 7}, 4),
          member("Ask about the cut-over", "backlog", {}, "waiting on a person", 5),
          member("Rebuild the index", "backlog", {}, "working", 6),
      },
      "1 of 6 landed.",
  };
  EXPECT_EQ(view->members.size(), expected.members.size());
  // The loop stops at the shorter list, so a wrong count still shows which member differs. The
  // whole-view comparison afterwards covers the remaining fields.
  for (std::size_t i = 0; i < std::min(view->members.size(), expected.members.size()); ++i) {
    EXPECT_EQ(view->members[i], expected.members[i]) << "member " << i << ": " << view->members[i].title;
  }
  EXPECT_EQ(*view, expected);
}

TEST_F(StewardCheckInView, LastWakeGoalAndTimesNeverNegative) {
  project_event(payload::InitiativeCreated{"i1", "No goal yet", InitiativeState::Draft, false});
  const std::string only = task("Only member");
  payload::ProgressReported report;
  report.stage = std::nullopt;
  report.percent = std::nullopt;
  // Even a report with nothing in it yields a progress entry. It is stamped at the very time the
  // first view is taken, so its age is 0.
  task_event(only, report, kT0 + 2 * kMinute);  // a report without stage or percent
  const std::vector<SubtaskStanding> members = {{only, "Only member", 1, {}, Standing::Ready}};

  // Never woken: no minutes; no goal: empty.
  auto unwoken = steward::check_in_view(*state_, project_, initiative("i1"), members, "", kT0 + 2 * kMinute);
  ASSERT_TRUE(unwoken) << unwoken.error().display();
  EXPECT_FALSE(unwoken->minutes_since_last_wake);
  EXPECT_EQ(unwoken->goal, "");
  ASSERT_EQ(unwoken->members.size(), 1u);
  EXPECT_EQ(unwoken->members[0].progress, (vaz::MemberProgress{std::nullopt, std::nullopt, 0}));

  // Minutes since the last wake count from its start, even once it has ended.
  auto wake = ledger([&](Connection& c) { return ini_ops::start_wake(c, "i1", "check-in", 0, 1, kT0); });
  ASSERT_TRUE(wake) << wake.error().display();
  ASSERT_TRUE(ledger([&](Connection& c) {
    return ini_ops::log_wake(c, "i1", *wake, "saw", "decided", std::nullopt, std::nullopt, kT0 + 30 * kMinute);
  }));
  // The wake began at kT0 and ended at minute 30. Counted from its start that is 45 minutes,
  // counted from its end it would be 15. The member's report at minute 2 gives 45 - 2 = 43.
  auto woken = steward::check_in_view(*state_, project_, initiative("i1"), members, "s", kT0 + 45 * kMinute + 1);
  ASSERT_TRUE(woken) << woken.error().display();
  EXPECT_EQ(woken->minutes_since_last_wake, 45);
  EXPECT_EQ(woken->members[0].minutes_since_it_moved, 43);
  EXPECT_EQ(woken->members[0].progress->minutes_ago, 43);

  // A clock behind the ledger's times reads as no time passed, never as negative minutes.
  auto behind = steward::check_in_view(*state_, project_, initiative("i1"), members, "s", kT0 - 90 * kMinute);
  ASSERT_TRUE(behind) << behind.error().display();
  EXPECT_EQ(behind->minutes_since_last_wake, 0);
  EXPECT_EQ(behind->members[0].minutes_since_it_moved, 0);
  EXPECT_EQ(behind->members[0].progress->minutes_ago, 0);
}

TEST_F(StewardCheckInView, NoMembersAndAnUnknownProject) {
  project_event(payload::InitiativeCreated{"i1", "Empty", InitiativeState::Active, false});
  auto view = steward::check_in_view(*state_, project_, initiative("i1"), {}, "No members yet.", kT0);
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_EQ(*view, (vaz::CheckInView{std::nullopt, "Empty", "", {}, "No members yet."}));

  // The initiative is real and only the project id is unknown, so the error comes from looking up
  // the project. The caller gets ProjectNotFound, not an empty view.
  auto unknown = steward::check_in_view(*state_, "../elsewhere", initiative("i1"), {}, "", kT0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), calvorine_core::store::StoreError::Kind::ProjectNotFound);
}

}  // namespace
