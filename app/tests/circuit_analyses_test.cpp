// The built-in circuits in the registry and the commands over circuit analyses: insights of one
// circuit from its recorded runs, headlines of every circuit of a project, and the layout command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app_state_fixture.h"
#include "circuit/builtin.h"
#include "circuit_builtin/circuit_runs.h"
#include "circuit_builtin/commands.h"
#include "registry/circuits.h"
#include "data_dir/data_paths.h"
#include "data_dir/transcripts.h"
#include "runner/spend.h"
#include "session_store/transcript_archive.h"
#include "store/events.h"

namespace {

namespace builtin = calvorine_core::circuit::builtin;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace cb = calvorine_lib::circuit_builtin;
namespace spend = calvorine_machine::circuit::spend;
using calvorine_core::circuit::Circuit;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;

// Tests write run histories straight into the project's ledger with times they choose, then ask
// the commands what they make of them. No circuit is executed, so a run is exactly the events
// appended for it.
class CircuitAnalyses : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    project_ = add_project("P", "PP", {});
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so a later check may
  // fail as a consequence.
  void append(const std::string& task, EventPayload p, std::int64_t at) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::append_event(c, task, Actor::system(), p, at);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // The event holds the circuit itself beside its id, so the run carries the definition it started
  // with.
  void start(const std::string& task, const std::string& run, const Circuit& c, std::int64_t at) {
    append(task, payload::RunStarted{run, c.id, c}, at);
  }
  // A step given a port finishes one time unit after it starts: started at 101, it ends at 102,
  // and the test can finish the run at 103. Without a port the step is left open.
  void step(const std::string& task, const std::string& run, const std::string& step_run, const std::string& step,
            std::optional<std::string> port, std::int64_t at) {
    append(task, payload::StepStarted{run, step_run, step, 1, std::nullopt, std::nullopt}, at);
    if (port) append(task, payload::StepFinished{run, step_run, *port, calvorine_core::json::Value()}, at + 1);
  }
  // The session's stored usage: a million input tokens of claude-opus-4, $5.
  void used(const std::string& session) {
    auto dir = calvorine_machine::store::paths::core_data_dir();
    ASSERT_TRUE(dir) << dir.error().display();
    // Of the four token counts only the first is set, which makes the cost a round 5.0 to compare
    // against.
    ASSERT_TRUE(calvorine_machine::store::transcripts::record_usage(*dir, project_, session,
                                                                    {{"claude-opus-4", {1'000'000, 0, 0, 0}}}));
  }
  std::string project_;
};

// Compares each built-in circuit with its registry row, so a field lost in storing or reading back
// shows up as a difference.
TEST_F(CircuitAnalyses, BuiltinsAreSeededIntoTheRegistry) {
  for (const Circuit& c : builtin::all()) {
    // The result has two layers: the outer one fails when the registry cannot be read, the inner
    // one is empty when it has no such circuit. Both are checked before the row is used.
    auto row = state_->with_registry([&](calvorine_lib::store::Registry& r) { return calvorine_lib::store::circuits::get(r, c.id); });
    ASSERT_TRUE(row) << row.error().display();
    ASSERT_TRUE(*row) << c.id;
    EXPECT_TRUE((*row)->builtin);
    // The row carries the time it was written; everything else is the built-in as made.
    Circuit stored = (*row)->circuit;
    EXPECT_GT(stored.updated_at, 0);
    // The built-ins carry zero in both times, so the stored times are cleared before the
    // whole-value comparison.
    stored.created_at = stored.updated_at = 0;
    EXPECT_EQ(stored, c) << c.id;
  }
  // An id that is not among the built-ins reads as an empty optional rather than an error.
  auto reviewed = state_->with_registry(
      [&](calvorine_lib::store::Registry& r) { return calvorine_lib::store::circuits::get(r, "builtin:unattended-reviewed"); });
  ASSERT_TRUE(reviewed);
  EXPECT_FALSE(*reviewed);
}

// Three runs over two circuits show what is counted where: run-a (failed) and run-b (still going)
// belong to the tree circuit, run-c to the default graph.
TEST_F(CircuitAnalyses, InsightsAndHeadlinesFromRecordedRuns) {
  const Circuit tree = builtin::unattended_tree_circuit();
  // The title given here is the one that comes back as task_title in the failure listed below.
  append("t1", payload::TaskCreated{1, "First", std::nullopt, std::nullopt}, 10);
  append("t2", payload::TaskCreated{2, "Second", std::nullopt, std::nullopt}, 11);
  // t1: a run whose workspace failed, then a run still going; t2: a run of the default graph.
  start("t1", "run-a", tree, 100);
  step("t1", "run-a", "sr-a1", "workspace", "failed", 101);
  append("t1", payload::RunFinished{"run-a", calvorine_core::circuit::RunOutcome::Failure, std::nullopt}, 103);
  // No RunFinished follows for run-b, which is what makes it live.
  start("t1", "run-b", tree, 200);
  step("t1", "run-b", "sr-b1", "workspace", "ok", 201);
  const Circuit graph = builtin::default_circuit();
  start("t2", "run-c", graph, 300);
  append("t2", payload::RunFinished{"run-c", calvorine_core::circuit::RunOutcome::Success, std::nullopt}, 301);

  // The workspace step of the failed run spent through a session it recorded; the later run's did not.
  ASSERT_TRUE(spend::write(project_, "sr-a1", {spend::Attribution{calvorine_machine::harness::HarnessId::Claude, "s-a", {}}}));
  // The spend is reached in two hops: the record of step run sr-a1 names session s-a, and the
  // usage stored for s-a gives the amount.
  used("s-a");
  const auto in = cb::circuit_insights(*state_, project_, tree.id);
  ASSERT_TRUE(in) << in.error().display();
  // `runs` counts finished runs only. Of the tree circuit's two runs, run-a is counted here and
  // run-b under `live`; run-c is of another circuit.
  EXPECT_EQ(in->runs, 1u);
  EXPECT_EQ(in->failed, 1u);
  EXPECT_EQ(in->live, 1u);
  EXPECT_EQ(in->first_at, 100);
  ASSERT_TRUE(in->breaks_most);
  EXPECT_EQ(in->breaks_most->node_id, "workspace");
  EXPECT_TRUE(in->spend_known);
  // The size is asserted first because nodes[1] is read next. The number follows the built-in
  // tree, so a step added to that circuit changes it.
  ASSERT_EQ(in->nodes.size(), 14u);
  EXPECT_EQ(in->nodes[1].node_id, "workspace");
  EXPECT_EQ(in->nodes[1].failed, 1u);
  ASSERT_EQ(in->nodes[1].failures.size(), 1u);
  EXPECT_EQ(in->nodes[1].failures[0].task_title, "First");
  EXPECT_EQ(in->nodes[1].spend, (calvorine_core::circuit::insights::Spend{5.0, 1}));

  // An unknown circuit is an error with its own text, not a set of zero counts.
  const auto gone = cb::circuit_insights(*state_, project_, "no-such-circuit");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "that circuit no longer exists");

  const auto heads = cb::circuit_headlines(*state_, project_);
  ASSERT_TRUE(heads) << heads.error().display();
  // The test stores no circuit itself, so this number and the first id depend on which circuits
  // are already registered and in what order.
  ASSERT_EQ(heads->size(), 9u);
  EXPECT_EQ(heads->front().circuit_id, "builtin:default");
  // Headlines carry no nodes and no spend, even for the tree circuit, whose full insights above
  // did know its spend.
  for (const auto& h : *heads) {
    EXPECT_TRUE(h.nodes.empty()) << h.circuit_id;
    EXPECT_FALSE(h.spend_known) << h.circuit_id;
    if (h.circuit_id == tree.id) {
      EXPECT_EQ(h.failed, 1u);
      EXPECT_EQ(h.live, 1u);
    } else if (h.circuit_id == graph.id) {
      EXPECT_EQ(h.succeeded, 1u);
    } else {
      // A circuit that never ran still gets a headline, with zero counts.
      EXPECT_EQ(h.runs + h.live, 0u) << h.circuit_id;
    }
  }
}

// Two tasks run the same step, and each session used $5. Only the session that began inside the
// step may count, so the expected total is 5.0 and not 10.0.
TEST_F(CircuitAnalyses, AnAgentStepsSpendCountsWhatItsOwnSessionsSpentAndNothingItCannotTell) {
  const Circuit tree = builtin::unattended_tree_circuit();
  const auto session = [](const std::string& id) {
    calvorine_core::domain::payload::SessionStarted started;
    started.session_id = id;
    started.harness = "claude";
    return started;
  };
  // t1's agent step resumes the session the task used before its run: what it spent before is not known.
  append("t1", payload::TaskCreated{1, "First", std::nullopt, std::nullopt}, 10);
  // The session begins at 290, before run-c starts at 300, so its total mixes earlier use with
  // whatever the step added.
  append("t1", session("s-old"), 290);
  start("t1", "run-c", tree, 300);
  step("t1", "run-c", "sr-c1", "workspace", "ok", 301);
  // The start and finish are appended by hand because step() writes them back to back, leaving no
  // room for the session event that must fall between them.
  append("t1", payload::StepStarted{"run-c", "sr-c2", "implement", 1, std::nullopt, std::nullopt}, 303);
  append("t1", payload::SessionResumed{"s-old", std::nullopt}, 304);
  append("t1", payload::StepFinished{"run-c", "sr-c2", "changes", calvorine_core::json::Value()}, 305);
  append("t1", payload::RunFinished{"run-c", calvorine_core::circuit::RunOutcome::Success, std::nullopt}, 306);
  used("s-old");
  // t2's agent step starts a session of its own: all it spent is the step run's.
  append("t2", payload::TaskCreated{2, "Second", std::nullopt, std::nullopt}, 11);
  start("t2", "run-d", tree, 400);
  step("t2", "run-d", "sr-d1", "workspace", "ok", 401);
  append("t2", payload::StepStarted{"run-d", "sr-d2", "implement", 1, std::nullopt, std::nullopt}, 403);
  // At 404 this lies between the step's start at 403 and its finish at 405, which ties the session
  // to step run sr-d2.
  append("t2", session("s-new"), 404);
  append("t2", payload::StepFinished{"run-d", "sr-d2", "changes", calvorine_core::json::Value()}, 405);
  append("t2", payload::RunFinished{"run-d", calvorine_core::circuit::RunOutcome::Success, std::nullopt}, 406);
  // That session has no stored record yet: its transcript says what it used.
  auto archive = calvorine_machine::store::paths::transcript_archive_path(project_, "s-new");
  ASSERT_TRUE(archive);
  std::filesystem::create_directories(archive->parent_path());
  // The transcript is one gzipped JSON line with the same model and token count as used(), hence
  // the same $5. The stream is a temporary, so the file is flushed and closed before the insights
  // are read.
  std::ofstream(*archive, std::ios::binary) << calvorine_machine::session_store::transcripts::gzip(
      R"({"type":"assistant","message":{"id":"m1","model":"claude-opus-4","usage":{"input_tokens":1000000,"output_tokens":0}}})"
      "\n");

  const auto in = cb::circuit_insights(*state_, project_, tree.id);
  ASSERT_TRUE(in) << in.error().display();
  EXPECT_EQ(in->succeeded, 2u);
  EXPECT_TRUE(in->spend_known);
  // The node is looked up by id, so the check does not depend on its place in the tree.
  const auto implement = std::find_if(in->nodes.begin(), in->nodes.end(),
                                      [](const auto& n) { return n.node_id == "implement"; });
  ASSERT_NE(implement, in->nodes.end());
  EXPECT_EQ(implement->spend, (calvorine_core::circuit::insights::Spend{5.0, 1}));
  // Reading the spend records nothing.
  for (const char* step_run : {"sr-c2", "sr-d2"}) {
    // A spend file left here would turn a mere query into a write, and later reads would find a
    // record that the run itself never made.
    auto path = spend::step_spend_path(project_, step_run);
    ASSERT_TRUE(path);
    EXPECT_FALSE(std::filesystem::exists(*path)) << step_run;
  }
}

// Two runs of one task overlap in the event stream: run-a finishes at 250, after run-b started at
// 200. Events must be matched to runs by run id, not by whichever run began last.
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
  // The step recorded before run-b began is still attached to run-a.
  EXPECT_EQ((*runs)[0].run.steps.size(), 1u);
  EXPECT_EQ((*runs)[1].run.run_id, "run-b");
  EXPECT_TRUE((*runs)[1].run.is_running());
  EXPECT_EQ((*runs)[1].task_number, 1);
}

// A graph gets computed positions, while a tree circuit comes back unchanged.
TEST_F(CircuitAnalyses, LayoutCommand) {
  Circuit c = builtin::default_circuit();
  const Circuit laid = cb::layout_circuit(c);
  EXPECT_EQ(laid.steps[0].x, 0);
  EXPECT_EQ(laid.steps[0].y, 0);
  EXPECT_EQ(laid.steps[1].y, 140);  // the workspace, one edge from the start
  // Layout returns its result and leaves `c` as it was, so the two can be compared.
  EXPECT_NE(laid, c);
  const Circuit tree = builtin::default_tree_circuit();
  EXPECT_EQ(cb::layout_circuit(tree), tree);
}

}  // namespace
