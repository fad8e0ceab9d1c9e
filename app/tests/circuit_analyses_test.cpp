// The built-in circuits in the registry and the commands over circuit analyses: insights of one
// circuit from its recorded runs, headlines of every circuit of a project, and the layout command.
#include <gtest/gtest.h>

#include "app_state_fixture.h"
#include "circuit/builtin.h"
#include "circuit_builtin/circuit_runs.h"
#include "circuit_builtin/commands.h"
#include "registry/circuits.h"
#include "store/events.h"

namespace {

namespace builtin = calvorine_core::circuit::builtin;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace cb = calvorine_lib::circuit_builtin;
using calvorine_core::circuit::Circuit;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;

class CircuitAnalyses : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    project_ = add_project("P", "PP", {});
  }
  void TearDown() override {
    cb::set_spend_reader({});
    AppStateFixture::TearDown();
  }
  void append(const std::string& task, EventPayload p, std::int64_t at) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::append_event(c, task, Actor::system(), p, at);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  void start(const std::string& task, const std::string& run, const Circuit& c, std::int64_t at) {
    append(task, payload::RunStarted{run, c.id, c}, at);
  }
  void step(const std::string& task, const std::string& run, const std::string& step_run, const std::string& step,
            std::optional<std::string> port, std::int64_t at) {
    append(task, payload::StepStarted{run, step_run, step, 1, std::nullopt, std::nullopt}, at);
    if (port) append(task, payload::StepFinished{run, step_run, *port, calvorine_core::json::Value()}, at + 1);
  }
  std::string project_;
};

TEST_F(CircuitAnalyses, BuiltinsAreSeededIntoTheRegistry) {
  for (const Circuit& c : builtin::all()) {
    auto row = state_->with_registry([&](calvorine_lib::store::Registry& r) { return calvorine_lib::store::circuits::get(r, c.id); });
    ASSERT_TRUE(row) << row.error().display();
    ASSERT_TRUE(*row) << c.id;
    EXPECT_TRUE((*row)->builtin);
    // The row carries the time it was written; everything else is the built-in as made.
    Circuit stored = (*row)->circuit;
    EXPECT_GT(stored.updated_at, 0);
    stored.created_at = stored.updated_at = 0;
    EXPECT_EQ(stored, c) << c.id;
  }
  auto reviewed = state_->with_registry(
      [&](calvorine_lib::store::Registry& r) { return calvorine_lib::store::circuits::get(r, "builtin:unattended-reviewed"); });
  ASSERT_TRUE(reviewed);
  EXPECT_FALSE(*reviewed);
}

TEST_F(CircuitAnalyses, InsightsAndHeadlinesFromRecordedRuns) {
  const Circuit tree = builtin::unattended_tree_circuit();
  append("t1", payload::TaskCreated{1, "First", std::nullopt, std::nullopt}, 10);
  append("t2", payload::TaskCreated{2, "Second", std::nullopt, std::nullopt}, 11);
  // t1: a run whose workspace failed, then a run still going; t2: a run of the default graph.
  start("t1", "run-a", tree, 100);
  step("t1", "run-a", "sr-a1", "workspace", "failed", 101);
  append("t1", payload::RunFinished{"run-a", calvorine_core::circuit::RunOutcome::Failure, std::nullopt}, 103);
  start("t1", "run-b", tree, 200);
  step("t1", "run-b", "sr-b1", "workspace", "ok", 201);
  const Circuit graph = builtin::default_circuit();
  start("t2", "run-c", graph, 300);
  append("t2", payload::RunFinished{"run-c", calvorine_core::circuit::RunOutcome::Success, std::nullopt}, 301);

  cb::set_spend_reader([](std::string_view, const std::vector<calvorine_core::domain::Event>&,
                          const calvorine_core::circuit::RunState& run) {
    cb::SpendByStepRun out;
    for (const auto& s : run.steps) out[s.id] = 0.25;
    return out;
  });
  const auto in = cb::circuit_insights(*state_, project_, tree.id);
  ASSERT_TRUE(in) << in.error().display();
  EXPECT_EQ(in->runs, 1u);
  EXPECT_EQ(in->failed, 1u);
  EXPECT_EQ(in->live, 1u);
  EXPECT_EQ(in->first_at, 100);
  ASSERT_TRUE(in->breaks_most);
  EXPECT_EQ(in->breaks_most->node_id, "workspace");
  EXPECT_TRUE(in->spend_known);
  ASSERT_EQ(in->nodes.size(), 12u);
  EXPECT_EQ(in->nodes[1].node_id, "workspace");
  EXPECT_EQ(in->nodes[1].failed, 1u);
  ASSERT_EQ(in->nodes[1].failures.size(), 1u);
  EXPECT_EQ(in->nodes[1].failures[0].task_title, "First");
  EXPECT_EQ(in->nodes[1].spend, (calvorine_core::circuit::insights::Spend{0.25, 1}));

  const auto gone = cb::circuit_insights(*state_, project_, "no-such-circuit");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "that circuit no longer exists");

  const auto heads = cb::circuit_headlines(*state_, project_);
  ASSERT_TRUE(heads) << heads.error().display();
  ASSERT_EQ(heads->size(), 9u);
  EXPECT_EQ(heads->front().circuit_id, "builtin:default");
  for (const auto& h : *heads) {
    EXPECT_TRUE(h.nodes.empty()) << h.circuit_id;
    EXPECT_FALSE(h.spend_known) << h.circuit_id;
    if (h.circuit_id == tree.id) {
      EXPECT_EQ(h.failed, 1u);
      EXPECT_EQ(h.live, 1u);
    } else if (h.circuit_id == graph.id) {
      EXPECT_EQ(h.succeeded, 1u);
    } else {
      EXPECT_EQ(h.runs + h.live, 0u) << h.circuit_id;
    }
  }
}

TEST_F(CircuitAnalyses, RunsOfAStreamKeepEveryRun) {
  const Circuit tree = builtin::unattended_tree_circuit();
  append("t1", payload::TaskCreated{1, "First", std::nullopt, std::nullopt}, 10);
  start("t1", "run-a", tree, 100);
  step("t1", "run-a", "sr-a1", "workspace", "failed", 101);
  start("t1", "run-b", tree, 200);
  // An event of the earlier run after the later one began still belongs to it.
  append("t1", payload::RunFinished{"run-a", calvorine_core::circuit::RunOutcome::Failure, std::nullopt}, 250);
  auto runs = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
    return cb::project_runs(c, std::nullopt);
  });
  ASSERT_TRUE(runs) << runs.error().display();
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].run.run_id, "run-a");
  EXPECT_EQ((*runs)[0].run.status, calvorine_core::circuit::RunStatus::Failed);
  EXPECT_EQ((*runs)[0].run.steps.size(), 1u);
  EXPECT_EQ((*runs)[1].run.run_id, "run-b");
  EXPECT_TRUE((*runs)[1].run.is_running());
  EXPECT_EQ((*runs)[1].task_number, 1);
}

TEST_F(CircuitAnalyses, LayoutCommand) {
  Circuit c = builtin::default_circuit();
  const Circuit laid = cb::layout_circuit(c);
  EXPECT_EQ(laid.steps[0].x, 0);
  EXPECT_EQ(laid.steps[0].y, 0);
  EXPECT_EQ(laid.steps[1].y, 140);  // the workspace, one edge from the start
  EXPECT_NE(laid, c);
  const Circuit tree = builtin::default_tree_circuit();
  EXPECT_EQ(cb::layout_circuit(tree), tree);
}

}  // namespace
