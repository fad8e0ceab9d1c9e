// What a merge by hand does about the task's circuit run and agent session: each rule, first match
// wins, and the stop-work flag turning a refusal into stopping first.
#include <gtest/gtest.h>

#include "circuit/circuit.h"
#include "git_commands/merging.h"

namespace {

namespace cc = calvorine_core::circuit;
using calvorine_core::domain::Task;
using calvorine_lib::git_commands::MergePlan;
using calvorine_lib::git_commands::plan_merge;
using Kind = MergePlan::Kind;

// The tests hand plan_merge a task built in memory, whether a session is running and the stop-work
// flag, and compare the kind of plan, whether the session was the cause and which step run to
// answer. road is the circuit they share, going from an agent step to a question and then to a
// merge. running makes one step run on it, and with_run wraps such runs and any ready steps in a
// run on the task.
cc::Circuit road() {
  cc::Circuit c;
  c.id = "test:road";
  c.name = "Road";
  c.steps = {cc::Step{"agent", "agent", cc::StepKind::AgentSession{}},
             cc::Step{"ask", "ask", cc::StepKind::WaitForUser{"Merge it?", std::nullopt, std::nullopt}},
             cc::Step{"merge", "merge", cc::StepKind::Merge{}}};
  return c;
}

// The status is left at its default, which the cases count as not finished. A finished step has to
// set it, as finished_agent does below.
cc::StepRun running(std::string id, std::string step) {
  cc::StepRun r;
  r.id = std::move(id);
  r.step_id = std::move(step);
  r.attempt = 1;
  return r;
}

// The run carries its own copy of the circuit, so a step run can name a step that copy lacks, as
// the case with "gone" does.
Task with_run(std::vector<cc::StepRun> steps, cc::RunStatus status = cc::RunStatus::Running,
              std::vector<cc::ReadyStep> ready = {}) {
  Task t;
  t.id = "t1";
  cc::RunState run;
  run.run_id = "r1";
  run.status = status;
  run.circuit = road();
  run.steps = std::move(steps);
  run.ready = std::move(ready);
  t.run = run;
  return t;
}

TEST(PlanMerge, EachRuleFirstMatchWins) {
  cc::StepRun finished_agent = running("s0", "agent");
  finished_agent.status = cc::StepStatus::Succeeded;
  struct Case {
    const char* what;
    Task task;
    bool session;
    bool stop_work;
    Kind kind;
    bool because_session;
    std::string step_run;
  };
  // Some cases meet two rules at once to fix the order. A running session beside a waiting
  // question gives StopFirst, so the session comes first. A waiting question beside a ready merge
  // gives AnswerStep with s2, so the question comes before ready steps.
  const std::vector<Case> cases = {
      {"a running session refuses", Task{}, true, false, Kind::Refuse, true, ""},
      {"a running session stops first with stop-work", with_run({running("s1", "ask")}), true, true, Kind::StopFirst,
       true, ""},
      {"no run proceeds", Task{}, false, false, Kind::Proceed, false, ""},
      {"an ended run proceeds and is left alone", with_run({running("s1", "merge")}, cc::RunStatus::Completed), false,
       false, Kind::Proceed, false, ""},
      {"a waiting approval is answered, even beside ready steps",
       with_run({finished_agent, running("s2", "ask")}, cc::RunStatus::Running, {{"merge", 1}}), false, false,
       Kind::AnswerStep, false, "s2"},
      {"ready steps refuse", with_run({finished_agent}, cc::RunStatus::Running, {{"merge", 1}}), false, false,
       Kind::Refuse, false, ""},
      {"ready steps stop first with stop-work", with_run({finished_agent}, cc::RunStatus::Running, {{"merge", 1}}),
       false, true, Kind::StopFirst, false, ""},
      {"a running merge refuses", with_run({finished_agent, running("s3", "merge")}), false, false, Kind::Refuse, false,
       ""},
      {"only an idle agent step closes the run", with_run({running("s1", "agent")}), false, false,
       Kind::ProceedClosingRun, false, ""},
      {"a step run whose step the copy lacks does not hold the run", with_run({running("s9", "gone")}), false, false,
       Kind::ProceedClosingRun, false, ""},
  };
  for (const auto& c : cases) {
    const MergePlan plan = plan_merge(c.task, c.session, c.stop_work);
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(plan.session, c.because_session) << c.what;
    EXPECT_EQ(plan.step_run_id, c.step_run) << c.what;
  }
}

}  // namespace
