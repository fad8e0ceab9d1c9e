// The dry run: settling steps that finish by themselves, moves of the script and their refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit_engine/simulate.h"
#include "json/codec.h"

namespace calvorine_core::circuit_engine::simulate {
namespace {

using circuit::Circuit;
using circuit::CmpOp;
using circuit::Edge;
using circuit::edge_id;
using circuit::Expr;
using circuit::RunStatus;
using circuit::Step;
using circuit::StepKind;

// Names are "Step " plus the id. Refusals quote this name for a step the circuit has, and the bare
// id for one it does not.
Step step(std::string id, StepKind kind) { return Step{.id = id, .name = "Step " + id, .kind = std::move(kind)}; }
Edge edge(std::string from, std::string port, std::string to) { return Edge{edge_id(from, port, to), from, port, to}; }

// The default limit of 100 step runs is far above what the short circuits need. The loop test
// passes its own limits to reach the guards.
Circuit graph(std::vector<Step> steps, std::vector<Edge> edges, std::uint32_t max_step_runs = 100) {
  Circuit c;
  c.id = "c";
  c.name = "C";
  c.steps = std::move(steps);
  c.edges = std::move(edges);
  c.max_step_runs = max_step_runs;
  return c;
}

SimAction finish(std::string step_id, std::string port) { return SimAction{SimAction::Finish{step_id, port}}; }
SimAction cancel() { return SimAction{SimAction::Cancel{}}; }

const StepKind kStart = StepKind::Start{};
const StepKind kNotify = StepKind::Notify{.message = "m"};
const StepKind kEnd = StepKind::End{};
const StepKind kCheck = StepKind::Check{};

// start -> check -> gate(reads check's output) -> end / notify loop.
Circuit review() {
  // Both ports of the gate and the check's "failed" port lead to the end, so the run completes
  // whichever way the script goes. The gate compares the "ok" field of the check's output with
  // true, which is why it depends on what the check recorded.
  return graph({step("s", kStart), step("k", kCheck),
                step("g", StepKind::Gate{.expr = Expr::step_output("k", "ok", CmpOp::Eq, json::Value(true))}),
                step("e", kEnd)},
               {edge("s", "out", "k"), edge("k", "passed", "g"), edge("k", "failed", "e"), edge("g", "true", "e"),
                edge("g", "false", "e")});
}

// With an empty script the whole line runs through, because neither a notify nor an end step waits
// for a move.
TEST(DryRun, SettlesWhatFinishesByItself) {
  const Circuit line =
      graph({step("s", kStart), step("n", kNotify), step("e", kEnd)}, {edge("s", "out", "n"), edge("n", "out", "e")});
  const Simulation sim = simulate(line, {});
  // The first moment is the settling before any move of the script, so it exists even for an empty
  // script and carries no action.
  ASSERT_EQ(sim.moments.size(), 1u);
  EXPECT_FALSE(sim.moments[0].action);
  EXPECT_FALSE(sim.refused);
  EXPECT_TRUE(sim.waiting.empty());
  EXPECT_EQ(sim.state.status, RunStatus::Completed);
  // The engine records the start step itself, so the dry run starts only the two after it.
  std::vector<std::string> ids;
  // Each step run started and finished within this one moment, yet it is listed once and marked as
  // started.
  for (const SimChange& c : sim.moments[0].changes) {
    ids.push_back(c.step_run_id);
    EXPECT_TRUE(c.started);
  }
  // The start step's run has the engine's own id, and the dry run's counter begins at sim-1 with
  // the notify step.
  EXPECT_EQ(ids, (std::vector<std::string>{"simulation:start", "sim-1", "sim-2"}));
  // Index 2 is the end step's run, after the start and the notify step. An end step with default
  // settings records a success outcome.
  EXPECT_EQ(sim.state.steps[2].output, *json::parse(R"({"outcome":"success"})"));
  // Searching backwards from position 0 can match only at the very beginning, so this is a prefix
  // test: the state comes first in the JSON and its run id is "simulation".
  EXPECT_EQ(json::to_text(sim).rfind(R"({"state":{"runId":"simulation",)", 0), 0u);
}

// A refusal carries the zero-based index of the refused move and a message. The number of moments
// is one for the opening settling plus one for each accepted move, so a refused move adds none.
TEST(DryRun, MovesAndRefusals) {
  struct Case {
    const char* what;
    std::vector<SimAction> script;
    std::optional<SimRefusal> refused;
    std::size_t moments;
    RunStatus status;
  };
  // For "after the end", finishing the check on "failed" reaches the end step and completes the
  // run, so the cancel at index 1 is refused and two moments remain. Port names are matched with
  // regard to case. A cancelled run counts as failed, but the check that was waiting at that point
  // did not itself fail, so there is nothing to retry from it.
  const Case cases[] = {
      {"the check waits", {}, std::nullopt, 1, RunStatus::Running},
      {"a port the kind lacks", {finish("k", "out")}, SimRefusal{0, "\"Step k\" cannot finish on \"out\""}, 1,
       RunStatus::Running},
      {"a port in another case", {finish("k", "Passed")}, SimRefusal{0, "\"Step k\" cannot finish on \"Passed\""}, 1,
       RunStatus::Running},
      {"a step not running", {finish("e", "out")}, SimRefusal{0, "\"Step e\" is not waiting on anything"}, 1,
       RunStatus::Running},
      {"an unknown step", {finish("zz", "out")}, SimRefusal{0, "\"zz\" is not waiting on anything"}, 1,
       RunStatus::Running},
      {"the gate reading an output waits", {finish("k", "passed")}, std::nullopt, 2, RunStatus::Running},
      {"finishing the gate ends the run", {finish("k", "passed"), finish("g", "false")}, std::nullopt, 3,
       RunStatus::Completed},
      {"after the end", {finish("k", "failed"), cancel()}, SimRefusal{1, "the run is already over"}, 2,
       RunStatus::Completed},
      {"cancel, twice", {cancel(), cancel()}, SimRefusal{1, "the run is already over"}, 2, RunStatus::Failed},
      {"retry while running", {SimAction{SimAction::RetryFrom{"k"}}},
       SimRefusal{0, "the run is still going, so there is nothing to retry yet"}, 1, RunStatus::Running},
      {"retry in a graph", {cancel(), SimAction{SimAction::RetryFrom{"k"}}},
       SimRefusal{1, "\"Step k\" did not fail in this run, so there is nothing to retry from it"}, 2,
       RunStatus::Failed},
      {"no deadline", {SimAction{SimAction::TimeOut{"k"}}}, SimRefusal{0, "\"Step k\" is not timing anything"}, 1,
       RunStatus::Running},
      {"no budget", {SimAction{SimAction::SpendRunsOut{"n1"}}}, SimRefusal{0, "\"n1\" is not metering anything"}, 1,
       RunStatus::Running},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Simulation sim = simulate(review(), c.script);
    EXPECT_EQ(sim.refused, c.refused);
    EXPECT_EQ(sim.moments.size(), c.moments);
    EXPECT_EQ(sim.state.status, c.status);
  }
  const Simulation cancelled = simulate(review(), {cancel()});
  EXPECT_EQ(cancelled.state.reason, "Canceled by the user");
  // The gate's finish records whether it passed; the check waits with its success port suggested.
  const Simulation gate = simulate(review(), {finish("k", "passed"), finish("g", "false")});
  EXPECT_EQ(gate.state.current("g")->output, *json::parse(R"({"passed":false})"));
  const Simulation waiting = simulate(review(), {});
  // The size is asserted first because the lines after it index the list.
  ASSERT_EQ(waiting.waiting.size(), 1u);
  EXPECT_EQ(waiting.waiting[0].step_id, "k");
  EXPECT_EQ(waiting.waiting[0].suggested, "passed");
  EXPECT_EQ(waiting.waiting[0].ports, (std::vector<std::string>{"passed", "failed"}));
  // Finishing the check by script records no "ok" field, so the gate's comparison with true does
  // not hold and "false" is suggested. The gate still waits for a move instead of following the
  // suggestion.
  const Simulation at_gate = simulate(review(), {finish("k", "passed")});
  ASSERT_EQ(at_gate.waiting.size(), 1u);
  EXPECT_EQ(at_gate.waiting[0].suggested, "false");  // the check's output holds no "ok"
  // Each moment lists only what changed since the one before.
  ASSERT_EQ(at_gate.moments.size(), 2u);
  std::vector<std::string> changed;
  // A plus sign marks a step run that started in this moment. The finish of the check changes
  // sim-1 and starts the gate as sim-2, and the start step's run is not repeated because it did
  // not change.
  for (const SimChange& c : at_gate.moments[1].changes) changed.push_back(c.step_run_id + (c.started ? "+" : ""));
  EXPECT_EQ(changed, (std::vector<std::string>{"sim-1", "sim-2+"}));
}

// A tree circuit's dry run goes through the tree walker: deadlines can be passed and a failed
// node retried from.
TEST(DryRun, TreeCircuits) {
  using K = circuit::tree::Control::Kind;
  // Each control must be complete before make_control receives it: the timeout gets its child
  // first, and the finished node then becomes a child of the root.
  circuit::tree::Control timeout(K::Timeout);
  timeout.seconds = 5;
  timeout.children.push_back(circuit::tree::TreeNode::leaf("k", "Step k", kCheck));
  circuit::tree::Control root(K::InOrder);
  root.children.push_back(circuit::tree::TreeNode::make_control("t", "Limit", timeout));
  root.children.push_back(circuit::tree::TreeNode::leaf("n", "Step n", kNotify));
  Circuit c;
  c.id = "c";
  c.name = "C";
  c.tree = circuit::tree::TreeNode::make_control("r", "Root", root);
  const Simulation waiting = simulate(c, {});
  EXPECT_EQ(waiting.state.status, RunStatus::Running);
  ASSERT_EQ(waiting.waiting.size(), 1u);
  EXPECT_EQ(waiting.waiting[0].step_id, "k");
  // The waiting check lies below the timeout, so the run carries one deadline while it waits.
  ASSERT_EQ(waiting.state.deadlines.size(), 1u);
  // The check's success ends the timeout node with success, the in-order root moves on to the
  // notify step, and that one needs no move.
  const Simulation passed = simulate(c, {finish("k", "passed")});
  EXPECT_EQ(passed.state.status, RunStatus::Completed);  // the notify step finished by itself
  // A deadline is passed by naming the timeout node "t", not the step below it. The reason then
  // quotes that node's name and its 5 seconds.
  const Simulation late = simulate(c, {SimAction{SimAction::TimeOut{"t"}}});
  EXPECT_FALSE(late.refused);
  EXPECT_EQ(late.state.status, RunStatus::Failed);
  EXPECT_EQ(late.state.reason, "\"Limit\" did not finish within 5 seconds.");
  // The timeout node failed, so it may be retried from. The check below it waits again, now as
  // attempt 2.
  const Simulation again = simulate(c, {SimAction{SimAction::TimeOut{"t"}}, SimAction{SimAction::RetryFrom{"t"}}});
  EXPECT_FALSE(again.refused);
  EXPECT_EQ(again.state.status, RunStatus::Running);
  ASSERT_EQ(again.waiting.size(), 1u);
  EXPECT_EQ(again.waiting[0].attempt, 2u);
  // The in-order root failed at "t" before it reached "n", so "n" has no failure to retry from.
  const Simulation refused = simulate(c, {SimAction{SimAction::TimeOut{"t"}}, SimAction{SimAction::RetryFrom{"n"}}});
  ASSERT_TRUE(refused.refused);
  EXPECT_EQ(refused.refused->message, "\"Step n\" did not fail in this run, so there is nothing to retry from it");
}

TEST(DryRun, SelfFinishingLoopsAreStopped) {
  // A notify step that loops back to itself forever; the start leads into it.
  const auto loop = [](std::uint32_t limit) {
    // The end step has no edge leading into it, so nothing but a guard can stop this circuit.
    return graph({step("s", kStart), step("n", kNotify), step("e", kEnd)},
                 {edge("s", "out", "n"), edge("n", "out", "n")}, limit);
  };
  struct Case {
    std::uint32_t limit;
    std::size_t started;
    const char* reason;
  };
  // With a limit of 5, the start step's run plus five runs of "n" make six, one over the limit.
  // With the largest 32-bit limit the settle cap is reached first, after kMaxSettlePasses - 1
  // starts, and gives a different reason.
  const Case cases[] = {
      // With a limit of 0 the engine stops the run before anything starts (the start step's own run
      // is over the limit).
      {0, 0, "this run exceeded its 0 step limit \u2014 check the circuit for a loop that never exits"},
      // Over the limit the engine stalls it; a huge limit is held to the dry run's own pass cap.
      {5, 5, "this run exceeded its 5 step limit \u2014 check the circuit for a loop that never exits"},
      {4294967295u, kMaxSettlePasses - 1, "this run made no progress and was stopped to avoid looping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const Simulation sim = simulate(loop(c.limit), {});
    // The extra one is the start step's run, which is present even with a limit of 0.
    EXPECT_EQ(sim.state.steps.size(), c.started + 1);
    // Settling records the end the engine decided, so the run shows as failed with its reason.
    EXPECT_EQ(sim.state.status, RunStatus::Failed);
    EXPECT_EQ(sim.state.reason, c.reason);
  }
}

// The input has an unknown field "x" and one object with its keys in another order. Both are
// accepted, while writing puts "action" first.
TEST(DryRun, ScriptJson) {
  auto script = json::from_text<std::vector<SimAction>>(
      R"([{"action":"finish","stepId":"k","port":"passed","x":1},{"action":"cancel"},{"nodeId":"n","action":"time_out"}])");
  ASSERT_TRUE(script) << script.error().display();
  ASSERT_EQ(script->size(), 3u);
  EXPECT_EQ((*script)[0], finish("k", "passed"));
  EXPECT_EQ(json::to_text((*script)[2]), R"({"action":"time_out","nodeId":"n"})");
  auto bad = json::from_text<std::vector<SimAction>>(R"([{"action":"pause"}])");
  ASSERT_FALSE(bad);
  // The error must list the accepted actions in this order. Searching for the text leaves the
  // wording around it free.
  EXPECT_NE(bad.error().message().find("`finish`, `time_out`, `spend_runs_out`, `cancel`, `retry_from`"),
            std::string::npos);
  // The error is read straight away, so this parse has to fail: "finish" without a port is refused
  // and the message names the field.
  EXPECT_NE(json::from_text<SimAction>(R"({"action":"finish","stepId":"k"})").error().message().find("`port`"),
            std::string::npos);
}

}  // namespace
}  // namespace calvorine_core::circuit_engine::simulate
