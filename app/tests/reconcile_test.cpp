// Reconciling a project's tasks after the program was stopped with agents at work: what happens to
// a run's agent step, to a finished task's run, and to a session outside any run; that a second
// pass finds nothing left to do; and that the agents found stay reported until they are taken up.
#include <gtest/gtest.h>

#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "reconcile/reconcile.h"
#include "runner/circuit_runner.h"
#include "runner_fixture.h"
#include "store/events.h"

namespace runner_test {
namespace {

namespace cmd = calvorine_lib::commands;
namespace session_commands = calvorine_lib::session_commands;
using calvorine_core::domain::Actor;

class Reconcile : public RunnerTest {
 protected:
  // The program goes away with SIGKILL: nothing of it ends the session; the ledger stays.
  void restart() {
    const std::string id = task_id_;
    make_replica({repo_.string()});
    task_id_ = id;
  }
  cmd::ReconcileReport reconcile() {
    auto r = cmd::reconcile_tasks(handle(), "proj");
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : cmd::ReconcileReport{};
  }
  void append(const calvorine_core::domain::EventPayload& p) {
    auto stored = calvorine_core::store::events::append_event(replica_->conn(), task_id_, Actor::user(), p, 5000);
    ASSERT_TRUE(stored) << stored.error().display();
  }
};

TEST_F(Reconcile, AnAgentStepCutOffIsParkedForAResumeAndTheAgentIsReported) {
  install_agent("out working\nhang\n");
  begin(default_road());
  pump();
  ASSERT_TRUE(replica_->sessions()->is_running(task_id_));
  // While this process runs the agent, there is nothing to reconcile.
  EXPECT_EQ(reconcile().reconciled, 0u);
  ASSERT_EQ(current("agent")->status, cc::StepStatus::Running);

  restart();
  ASSERT_TRUE(replica_->task(task_id_).session->running);
  const auto report = reconcile();
  EXPECT_EQ(report.reconciled, 1u);
  ASSERT_EQ(report.interrupted.size(), 1u);
  EXPECT_EQ(report.interrupted[0].task_id, task_id_);
  EXPECT_EQ(report.interrupted[0].parked_step, std::optional<std::string>("agent"));
  EXPECT_EQ(report.interrupted[0].circuit_name, std::optional<std::string>("Test graph"));

  // The step waits, parked, for the person to resume or restart it; nothing claims it finished.
  EXPECT_EQ(current("agent")->status, cc::StepStatus::Running);
  EXPECT_EQ(port_of("agent"), "");
  const auto t = replica_->task(task_id_);
  ASSERT_TRUE(t.run);
  EXPECT_EQ(t.run->status, cc::RunStatus::Running);
  EXPECT_FALSE(t.session && t.session->running);
  const auto events = replica_->events_of(task_id_);
  EXPECT_EQ(payloads<payload::SessionPaused>(events).size(), 1u);
  EXPECT_TRUE(payloads<payload::SessionStopped>(events).empty());
  EXPECT_EQ(port_of("merge"), "");  // nothing half-done went on to land

  const auto count = replica_->events_of(task_id_).size();
  const auto again = reconcile();
  EXPECT_EQ(again.reconciled, 0u);
  EXPECT_TRUE(again.interrupted.empty());
  EXPECT_EQ(replica_->events_of(task_id_).size(), count);
}

TEST_F(Reconcile, AFinishedTasksAgentIsStoppedAndItsRunClosedOnSuccess) {
  install_agent("out working\nhang\n");
  begin(default_road());
  pump();
  append(payload::StateChanged{TaskState::Done, std::nullopt});
  restart();
  const auto report = reconcile();
  EXPECT_EQ(report.reconciled, 1u);
  EXPECT_TRUE(report.interrupted.empty());
  const auto events = replica_->events_of(task_id_);
  const auto stopped = payloads<payload::SessionStopped>(events);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].reason, "the app closed while this finished task still had an agent running");
  const auto finished = payloads<payload::RunFinished>(events);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].outcome, cc::RunOutcome::Success);
  const auto t = replica_->task(task_id_);
  EXPECT_EQ(t.run->status, cc::RunStatus::Completed);
  EXPECT_EQ(t.run->reason, std::optional<std::string>(
                               "this task was already finished when the app reopened, so its circuit was closed"));
  EXPECT_EQ(t.state, TaskState::Done);
}

TEST_F(Reconcile, ASessionOutsideARunStopsAndAsksForAttentionUnlessTheTaskIsSettled) {
  struct Case {
    TaskState before;
    TaskState after;
    bool noted;
  };
  const Case cases[] = {
      {TaskState::InProgress, TaskState::NeedsAttention, true},
      {TaskState::InReview, TaskState::NeedsAttention, true},
      {TaskState::OnHold, TaskState::OnHold, false},
      {TaskState::Canceled, TaskState::Canceled, false},
  };
  for (const auto& c : cases) {
    make_replica({repo_.string()});
    SCOPED_TRACE(std::string(calvorine_core::domain::display_name(c.before)));
    append(payload::StateChanged{c.before, std::nullopt});
    append(payload::SessionStarted{"sess-1", "/tmp/w", std::nullopt, std::string("claude")});
    const auto report = reconcile();
    EXPECT_EQ(report.reconciled, 1u);
    // Only an agent whose task now asks for attention is reported as cut off.
    ASSERT_EQ(report.interrupted.size(), c.noted ? 1u : 0u);
    if (c.noted) {
      EXPECT_EQ(report.interrupted[0].harness, std::optional<std::string>("claude"));
      EXPECT_FALSE(report.interrupted[0].parked_step.has_value());
    }
    const auto events = replica_->events_of(task_id_);
    const auto stopped = payloads<payload::SessionStopped>(events);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].session_id, "sess-1");
    EXPECT_EQ(stopped[0].reason, "exited on app close");
    const auto t = replica_->task(task_id_);
    EXPECT_EQ(t.state, c.after);
    const auto changes = payloads<payload::StateChanged>(events);
    const bool noted = changes.size() == 2 && changes[1].reason ==
        std::optional<std::string>("The agent session ended when the app closed. Resume it or review what it did.");
    EXPECT_EQ(noted, c.noted);
    EXPECT_EQ(reconcile().reconciled, 0u);
  }
}

TEST_F(Reconcile, ARunOfAnotherMachineIsLeftToIt) {
  install_agent("out working\nhang\n");
  begin(default_road());
  pump();
  append(payload::StateChanged{TaskState::Done, std::nullopt});
  restart();
  // This ledger now speaks for another machine: the run and its session are not ours to settle.
  auto other = calvorine_core::store::events::meta_set(replica_->conn(), "replica_id", "another-machine");
  ASSERT_TRUE(other) << other.error().display();
  const auto before = replica_->events_of(task_id_).size();
  const auto report = reconcile();
  EXPECT_EQ(report.reconciled, 0u);
  EXPECT_TRUE(report.interrupted.empty());
  EXPECT_EQ(replica_->events_of(task_id_).size(), before);
  EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Running);
}

TEST_F(Reconcile, ARunLeftBetweenStepsMovesOnAndIsCounted) {
  const auto circuit = graph({step("start", cc::StepKind::Start{}), step("ask", cc::StepKind::WaitForUser{"Go?"}),
                              step("done", cc::StepKind::End{cc::RunOutcome::Success})},
                             {{"start", "out", "ask"}, {"ask", "approved", "done"}});
  const auto started = begin(circuit);
  ASSERT_NE(current("ask"), nullptr);
  // The person's answer was recorded, and the program died before its tick moved the run on.
  append(payload::StepFinished{started.run->run_id, current("ask")->id, "approved", json::Value()});
  restart();
  ASSERT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Running);
  EXPECT_EQ(reconcile().reconciled, 1u);
  pump();
  EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Completed);
  EXPECT_EQ(reconcile().reconciled, 0u) << "a finished run is not counted again";
}

TEST_F(Reconcile, TheReportListsTheMostRecentlyActiveFirst) {
  std::vector<std::string> ids;
  for (std::int64_t at : {2000, 9000, 4000}) {
    make_replica({repo_.string()});
    auto stored = calvorine_core::store::events::append_event(
        replica_->conn(), task_id_, Actor::system(),
        payload::SessionStarted{"s", "/tmp/w", std::nullopt, std::nullopt}, at);
    ASSERT_TRUE(stored) << stored.error().display();
    ids.push_back(task_id_);
  }
  const auto report = reconcile();
  ASSERT_EQ(report.interrupted.size(), 3u);
  EXPECT_EQ(report.interrupted[0].task_id, ids[1]);
  EXPECT_EQ(report.interrupted[1].task_id, ids[2]);
  EXPECT_EQ(report.interrupted[2].task_id, ids[0]);
  EXPECT_FALSE(report.interrupted[0].harness.has_value());
}

// The start-up pass runs before any page is open: the agent it found cut off is still in the
// report a page asks for later, until something takes the agent up.
TEST_F(Reconcile, ACutOffAgentStaysReportedUntilItIsTakenUp) {
  struct Case {
    const char* what;
    std::optional<calvorine_core::domain::EventPayload> later;  // none: nothing happens
    bool still_reported;
  };
  const Case cases[] = {
      {"nothing happened", std::nullopt, true},
      {"finished", calvorine_core::domain::EventPayload(payload::StateChanged{TaskState::Done, std::nullopt}), false},
      {"canceled", calvorine_core::domain::EventPayload(payload::StateChanged{TaskState::Canceled, std::nullopt}), false},
      // Neither running nor finished: the person moving the task on is what takes it up.
      {"moved on by the person", calvorine_core::domain::EventPayload(payload::StateChanged{TaskState::InReview, std::nullopt}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_replica({repo_.string()});
    append(payload::SessionStarted{"sess-1", "/tmp/w", std::nullopt, std::string("claude")});
    // Each case is a new task of the one ledger: the cases before it may still be kept.
    auto mine = [&](const cmd::ReconcileReport& r) {
      std::vector<session_commands::InterruptedAgent> out;
      for (const auto& a : r.interrupted) if (a.task_id == task_id_) out.push_back(a);
      return out;
    };
    auto first = cmd::reconcile_keeping(handle(), "proj");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->reconciled, 1u);
    const auto found = mine(*first);
    ASSERT_EQ(found.size(), 1u);
    // The plain pass has nothing left to do.
    EXPECT_TRUE(reconcile().interrupted.empty());
    if (c.later) {
      auto stored = calvorine_core::store::events::append_event(replica_->conn(), task_id_, Actor::user(), *c.later, 2000000);
      ASSERT_TRUE(stored) << stored.error().display();
    }
    for (int call = 0; call < 2; ++call) {
      auto later = cmd::reconcile_keeping(handle(), "proj");
      ASSERT_TRUE(later) << later.error().display();
      EXPECT_EQ(later->reconciled, 0u);
      const auto kept = mine(*later);
      ASSERT_EQ(kept.size(), c.still_reported ? 1u : 0u) << "call " << call;
      if (c.still_reported) {
        EXPECT_EQ(kept[0], found[0]);
      }
    }
  }
}

// The start reads a project's tasks once, before its sweeps: what a sweep ended since is read
// again, so the stale listing neither counts it nor moves it on.
TEST_F(Reconcile, TheTasksReadOnceAtTheStartAreReadAgainWhereTheSweepsMovedThem) {
  install_agent("hang\n");
  begin(default_road());
  pump();
  agent_commits_and_finishes();
  ASSERT_EQ(replica_->jobs().queued(), 1u);  // the merge waits for its thread
  restart();
  auto listed = cmd::tasks_to_reconcile(replica_->conn());
  ASSERT_TRUE(listed) << listed.error().display();
  const auto was = std::find_if(listed->begin(), listed->end(), [&](const auto& t) { return t.id == task_id_; });
  ASSERT_NE(was, listed->end());
  ASSERT_TRUE(was->run && was->run->is_running());

  auto swept = runner::sweep_interrupted_steps(handle(), "proj", &*listed);
  ASSERT_TRUE(swept) << swept.error().display();
  EXPECT_EQ(*swept, 1u);
  EXPECT_EQ(port_of("merge"), "blocked");
  ASSERT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Failed);

  const auto count = replica_->events_of(task_id_).size();
  auto report = cmd::reconcile_tasks(handle(), "proj", &*listed);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->reconciled, 0u);
  EXPECT_TRUE(report->interrupted.empty());
  EXPECT_EQ(replica_->events_of(task_id_).size(), count);
  // A second sweep over the same listing finds the step already ended.
  auto again = runner::sweep_interrupted_steps(handle(), "proj", &*listed);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

// Given the start's listing, the cut-off agent is parked and reported as a pass of its own would.
TEST_F(Reconcile, TheListingReadAtTheStartSettlesACutOffAgentAsItsOwnReadWould) {
  install_agent("out working\nhang\n");
  begin(default_road());
  pump();
  restart();
  auto listed = cmd::tasks_to_reconcile(replica_->conn());
  ASSERT_TRUE(listed) << listed.error().display();
  auto report = cmd::reconcile_keeping(handle(), "proj", &*listed);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->reconciled, 1u);
  ASSERT_EQ(report->interrupted.size(), 1u);
  EXPECT_EQ(report->interrupted[0].task_id, task_id_);
  EXPECT_EQ(report->interrupted[0].parked_step, std::optional<std::string>("agent"));
  EXPECT_EQ(payloads<payload::SessionPaused>(replica_->events_of(task_id_)).size(), 1u);
  // The same listing again: the task is read afresh, so nothing is paused twice.
  auto again = cmd::reconcile_tasks(handle(), "proj", &*listed);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->reconciled, 0u);
  EXPECT_EQ(payloads<payload::SessionPaused>(replica_->events_of(task_id_)).size(), 1u);
}

}  // namespace
}  // namespace runner_test
