// Run insights over recorded runs: run counts, earlier versions, the node that breaks runs,
// per-node figures (reasons, failures, durations, rounds, spend) and the JSON the interface reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit/insights.h"
#include "json/codec.h"

namespace calvorine_core::circuit::insights {
namespace {

using tree::Control;
using tree::TreeNode;

// The id is used twice, as the node's id and inside its title, so it is passed on uncopied by
// neither use and is not moved from. A leaf is a check unless another kind is given, which suits
// tests where only its place in the tree matters.
TreeNode lf(std::string id, StepKind kind = StepKind::Check{}) { return TreeNode::leaf(id, "L " + id, std::move(kind)); }
// Replaces whatever children the control already holds, so a caller passes a control that carries
// only its settings, such as the retry limit, and hands the children over here.
TreeNode ctl(std::string id, Control c, std::vector<TreeNode> kids) {
  c.children = std::move(kids);
  return TreeNode::make_control(id, "C " + id, std::move(c));
}
Control retry(std::uint32_t max) {
  Control c(Control::Kind::Retry);
  c.max = max;
  return c;
}

// root: in_order [ a, r: retry(b) with cleanup m, gave: end(failure) ]
Circuit stored() {
  // Order matters to the tests that edit this tree: "a" comes first, so it is the first entry of
  // steps_mut(), and it must stay an agent session because EarlierVersions reads it as one. The
  // cleanup "m" hangs off "r" and is not one of the root's children.
  Circuit c;
  c.id = "c1";
  std::vector<TreeNode> kids;
  kids.push_back(lf("a", StepKind::AgentSession{}));
  kids.push_back(ctl("r", retry(3), {lf("b")}).with_cleanup(lf("m", StepKind::Notify{})));
  kids.push_back(lf("gave", StepKind::End{.outcome = RunOutcome::Failure}));
  c.tree = ctl("root", Control(Control::Kind::InOrder), std::move(kids));
  return c;
}

// Times and round keep their defaults, so a test that needs durations or rounds sets them on the
// returned record, as the timed helper does further down.
NodeRun ns(std::string id, NodeStatus s, std::optional<std::string> code = std::nullopt,
           std::optional<std::string> reason = std::nullopt) {
  NodeRun n;
  n.node_id = std::move(id);
  n.status = s;
  n.code = std::move(code);
  n.reason = std::move(reason);
  return n;
}

// Builds a finished or live run of circuit "c1" which carries its own copy of the circuit, the
// stored one unless another is given. That copy is what lets a run differ from the circuit as it
// stands now.
InsightRun run(std::string id, RunStatus status, std::int64_t at, std::vector<NodeRun> nodes = {},
               std::optional<Circuit> copy = std::nullopt) {
  InsightRun r;
  r.run.run_id = id;
  r.run.circuit_id = "c1";
  r.run.status = status;
  r.run.started_at = at;
  // Any status but Running gets a finish time, stalled runs included. A run started at 1011
  // finishes at 1021, which is the time the failure list is checked against.
  if (status != RunStatus::Running) r.run.finished_at = at + 10;
  r.run.circuit = copy ? *copy : stored();
  r.run.nodes = std::move(nodes);
  r.task_id = "t-" + id;
  r.task_number = 7;
  r.task_title = "Task " + id;
  return r;
}

// Returns a reference into the given insights, so that object must outlive the result and must not
// be reassigned while the result is in use. A missing id throws, which fails the test instead of
// giving back an empty entry.
const NodeInsight& node(const CircuitInsights& in, std::string_view id) {
  for (const NodeInsight& n : in.nodes)
    if (n.node_id == id) return n;
  throw std::runtime_error("no node");
}

TEST(Insights, NoRunsGivesZerosAndOmittedKeys) {
  Circuit tiny;
  tiny.id = "tiny";
  tiny.tree = ctl("root", Control(Control::Kind::InOrder), {lf("a")});
  // The run passed in belongs to "c1", not "tiny", so it counts for nothing and every figure stays
  // zero. The expected text then has no key for first and last times, breaking node, duration or
  // spend, while empty lists are still written.
  const CircuitInsights in = insights(tiny, tiny, {run("x", RunStatus::Completed, 5)}, {});
  EXPECT_EQ(json::to_text(in),
            R"({"circuitId":"tiny","runs":0,"succeeded":0,"failed":0,"canceled":0,"live":0,"onEarlier":0,)"
            R"("spendKnown":false,"nodes":[)"
            R"({"nodeId":"root","reached":0,"succeeded":0,"failed":0,"interrupted":0,"stopped":0,"unfinished":0,)"
            R"("failedRoot":0,"onFailureRan":0,"reasons":[],"rounds":[],"failures":[]},)"
            R"({"nodeId":"a","reached":0,"succeeded":0,"failed":0,"interrupted":0,"stopped":0,"unfinished":0,)"
            R"("failedRoot":0,"onFailureRan":0,"reasons":[],"rounds":[],"failures":[]}]})");
}

TEST(Insights, RunCounts) {
  Circuit other_copy = stored();
  // Start times are out of order on purpose of the checks below: the earliest finished run is
  // neither first in the list nor the earliest overall, since the live run starts at 50.
  std::vector<InsightRun> runs = {
      run("done", RunStatus::Completed, 300, {ns("root", NodeStatus::Succeeded)}),
      run("live", RunStatus::Running, 50, {ns("root", NodeStatus::Running)}),
      run("cancel", RunStatus::Canceled, 200),
      run("stall-open", RunStatus::Stalled, 250, {ns("root", NodeStatus::Running)}),
      run("stall-failed", RunStatus::Stalled, 260, {ns("root", NodeStatus::Failed), ns("a", NodeStatus::Failed)}),
      run("failed-bare", RunStatus::Failed, 100),
  };
  // Starts before all the others, so counting it by mistake would show up in the first time as
  // well as in the run and failure counts.
  InsightRun foreign = run("foreign", RunStatus::Failed, 1);
  foreign.run.circuit_id = "c2";
  runs.push_back(foreign);
  const CircuitInsights in = insights(stored(), stored(), runs, {});
  EXPECT_EQ(in.live, 1u);
  // Six runs belong to this circuit, and the live one is counted apart, which leaves five.
  EXPECT_EQ(in.runs, 5u);
  EXPECT_EQ(in.succeeded, 1u);
  // One run is canceled outright. The other is "stall-open", a stalled run whose root is still
  // running and so never reached a result.
  EXPECT_EQ(in.canceled, 2u);
  // "stall-failed" counts here because its root had already failed, and "failed-bare" counts by
  // its run status alone, having no node records.
  EXPECT_EQ(in.failed, 2u);
  // The bounds are start times of the finished runs: 100 from "failed-bare" and 300 from "done",
  // not its finish at 310. The live run at 50 and the foreign one at 1 are left out.
  EXPECT_EQ(in.first_at, 100);
  EXPECT_EQ(in.last_at, 300);
  EXPECT_EQ(in.on_earlier, 0u);
  EXPECT_FALSE(in.breaks_most);  // the stalled run's failure breaks nothing: only failed runs have a breaker
  EXPECT_EQ(node(in, "root").reached, 3u);  // the live run adds to no node
  // This is the root of "stall-open", still marked running although its run is over.
  EXPECT_EQ(node(in, "root").unfinished, 1u);

  // A graph circuit: counted, but no nodes and never earlier.
  Circuit graph;
  // Same id as the runs carry, so they are counted; with no tree set there are no nodes to report
  // on.
  graph.id = "c1";
  graph.steps = {Step{.id = "s", .kind = StepKind::Start{}}};
  std::vector<InsightRun> graph_runs = {run("g1", RunStatus::Completed, 1, {}, graph),
                                        run("g2", RunStatus::Failed, 2, {}, graph)};
  const CircuitInsights g = insights(graph, graph, graph_runs, {});
  EXPECT_TRUE(g.nodes.empty());
  EXPECT_EQ(g.runs, 2u);
  EXPECT_EQ(g.failed, 1u);
  EXPECT_EQ(g.on_earlier, 0u);
}

TEST(Insights, EarlierVersions) {
  Circuit planned = stored();
  // The pointer is used without a check, which works only while the first step of the stored tree
  // is an agent session.
  planned.steps_mut()[0]->kind.get_if<StepKind::AgentSession>()->plan = true;
  Circuit grown = stored();
  // A node added to the tree does change its shape, unlike the flag set on the first copy.
  grown.tree->control.children.push_back(lf("extra"));
  Circuit graph;
  graph.id = "c1";
  // Four runs go in, and the live one also holds the grown tree. The expected count of two shows
  // that a live run is not counted as being on an earlier version.
  const CircuitInsights in = insights(stored(), stored(),
                                      {run("p", RunStatus::Completed, 1, {}, planned),
                                       run("g", RunStatus::Completed, 2, {}, grown),
                                       run("graph", RunStatus::Completed, 3, {}, graph),
                                       run("live", RunStatus::Running, 4, {}, grown)},
                                      {});
  EXPECT_EQ(in.on_earlier, 2u);  // the grown tree and the graph; a plan-mode flag is not a new version
}

TEST(Insights, BreakingNodes) {
  // The stored circuit uses another one at "u"; runs hold the inlined copy.
  Circuit with_use;
  // The id must match the one the run helper writes, or none of the runs below would be counted.
  with_use.id = "c1";
  Control use(Control::Kind::UseCircuit);
  use.circuit = "other";
  with_use.tree = ctl("root", Control(Control::Kind::InOrder), {lf("a"), TreeNode::make_control("u", "U", use)});
  Circuit inlined = with_use;
  // Position 1 is "u". It keeps its id but becomes an ordinary in-order node with children, so the
  // runs record "u.x" and "u.y", which the stored tree does not have.
  inlined.tree->control.children[1] = ctl("u", Control(Control::Kind::InOrder), {lf("u.x"), lf("u.y")});
  const std::vector<InsightRun> runs = {
      run("f1", RunStatus::Failed, 1,
          {ns("root", NodeStatus::Failed), ns("a", NodeStatus::Succeeded), ns("u", NodeStatus::Failed),
           ns("u.y", NodeStatus::Failed, "failed", "y broke")},
          inlined),
      run("f2", RunStatus::Failed, 2, {ns("root", NodeStatus::Failed), ns("a", NodeStatus::Failed)}, inlined),
      run("f3", RunStatus::Failed, 3,
          {ns("root", NodeStatus::Failed), ns("u", NodeStatus::Failed), ns("u.x", NodeStatus::Failed)}, inlined),
  };
  // The stored tree and its inlined form are passed separately, so results are reported under the
  // stored ids while the runs are compared with the inlined copy.
  const CircuitInsights in = insights(with_use, inlined, runs, {});
  // Runs "f1" and "f3" fail inside the used circuit, at "u.y" and "u.x". Both count for "u",
  // giving two, rather than one for each inner step.
  EXPECT_EQ(node(in, "u").failed_root, 2u);
  EXPECT_EQ(node(in, "a").failed_root, 1u);
  ASSERT_TRUE(in.breaks_most);
  EXPECT_EQ(*in.breaks_most, (RootBreaker{"u", 2}));
  // A tie goes to the first in walk order.
  const CircuitInsights tie = insights(with_use, inlined, {runs[0], runs[1]}, {});
  // Only "f1" and "f2" are given, one break each for "u" and "a". "a" wins because it stands
  // earlier in the tree, though the run that "u" broke comes first in the list.
  EXPECT_EQ(*tie.breaks_most, (RootBreaker{"a", 1}));
  // A stopped root is broken by the failing end that ran; the retry's cleanup counts as having run.
  const CircuitInsights stopped = insights(
      stored(), stored(),
      {run("s", RunStatus::Failed, 1,
           {ns("root", NodeStatus::Stopped), ns("r", NodeStatus::Failed), ns("m", NodeStatus::Succeeded),
            ns("gave", NodeStatus::Succeeded)})},
      {});
  // "gave" is named although its own status is succeeded and "r" is the node marked failed: an end
  // step with a failure outcome has done its work when it ends the run.
  EXPECT_EQ(*stopped.breaks_most, (RootBreaker{"gave", 1}));
  // The record of "m" is what shows that the cleanup of "r" ran; "a" has no cleanup, so its count
  // stays zero.
  EXPECT_EQ(node(stopped, "r").on_failure_ran, 1u);
  EXPECT_EQ(node(stopped, "a").on_failure_ran, 0u);
}

TEST(Insights, ReasonsFailuresDurationsRounds) {
  std::vector<InsightRun> runs;
  // Twelve failed runs of "a": seven codes once each (runs 0-6), then five more of c0.
  for (int i = 0; i < 12; ++i) {
    // Runs 0 to 6 give c0 to c6, and runs 7 to 11 all give c0, so c0 ends with six failures and
    // the other codes with one each.
    const std::string code = "c" + std::to_string(i < 7 ? i : 0);
    // Start times rise with i, so a higher run number always means a more recent run.
    runs.push_back(run("f" + std::to_string(i), RunStatus::Failed, 1000 + i,
                       {ns("root", NodeStatus::Failed), ns("a", NodeStatus::Failed, code, "because " + std::to_string(i))}));
  }
  CircuitInsights in = insights(stored(), stored(), runs, {});
  // Refers into "in", which is reassigned further down, so the checks after that point look the
  // node up again.
  const NodeInsight& a = node(in, "a");
  EXPECT_EQ(a.failed, 12u);
  EXPECT_TRUE(a.rounds.empty());  // only retry and repeat nodes count rounds
  // There are seven distinct codes, and the list stops at five.
  ASSERT_EQ(a.reasons.size(), 5u);
  // The text shown with a code is that of its latest failure: run 11, not run 0, though both
  // failed with c0.
  EXPECT_EQ(a.reasons[0], (ReasonCount{"c0", "because 11", 6}));
  std::vector<std::string> codes;
  for (const ReasonCount& r : a.reasons) codes.push_back(r.code);
  // The higher count comes first, then equal counts by most recent failure. After c0 with six come
  // c6 down to c3, and c2 and c1 fall off the end.
  EXPECT_EQ(codes, (std::vector<std::string>{"c0", "c6", "c5", "c4", "c3"}));
  // Twelve failures are cut to the eight latest, newest first, which leaves f11 down to f4.
  ASSERT_EQ(a.failures.size(), 8u);
  EXPECT_EQ(a.failures.front().run_id, "f11");
  EXPECT_EQ(a.failures.back().run_id, "f4");
  // Run 11 starts at 1011 and the helper adds 10.
  EXPECT_EQ(a.failures.front().at, 1021);  // the finish time
  EXPECT_EQ(a.failures.front().task_title, "Task f11");
  // Seven equal counts: the five most recent.
  runs.resize(7);
  in = insights(stored(), stored(), runs, {});
  codes.clear();
  for (const ReasonCount& r : node(in, "a").reasons) codes.push_back(r.code);
  // Each code now has a count of one, so only recency orders them: runs 6 to 2 are kept, and c1
  // and c0 drop out.
  EXPECT_EQ(codes, (std::vector<std::string>{"c6", "c5", "c4", "c3", "c2"}));

  // Durations and rounds.
  const auto timed = [](std::string id, std::int64_t ms, std::uint32_t round) {
    // The record is for the retry node "r", since rounds are not counted on a plain step. A
    // negative ms puts the finish before the start.
    NodeRun n = ns("r", NodeStatus::Succeeded);
    n.started_at = 1000;
    n.finished_at = 1000 + ms;
    n.round = round;
    return run(id, RunStatus::Completed, 1, {n});
  };
  in = insights(stored(), stored(), {timed("d1", 300, 2), timed("d2", 100, 1), timed("d3", -5, 2)}, {});
  // The three figures are the number of samples, the middle one and the 90th percentile. The run
  // with -5 still counts as a sample and sorts lowest, so the middle of three is 100 and the top
  // is 300.
  EXPECT_EQ(node(in, "r").duration, (Durations{3, 100, 300}));
  // Each pair is a round number and how many runs ended on it, in rising order: round 1 once,
  // round 2 twice.
  EXPECT_EQ(node(in, "r").rounds, (std::vector<RoundCount>{{1, 1}, {2, 2}}));
  in = insights(stored(), stored(), {timed("d1", 300, 0), timed("d2", 100, 0)}, {});
  // With two samples the middle figure is the lower one, 100, and not the average of 200.
  EXPECT_EQ(node(in, "r").duration, (Durations{2, 100, 300}));
  std::vector<InsightRun> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(timed("t" + std::to_string(i), i * 10, 1));
  in = insights(stored(), stored(), ten, {});
  // Samples of 10 to 100 give the fifth and the ninth value, so both figures are measured
  // durations, with nothing interpolated between them.
  EXPECT_EQ(node(in, "r").duration, (Durations{10, 50, 90}));
}

TEST(Insights, SpendBySubtree) {
  InsightRun r = run("s1", RunStatus::Completed, 1,
                     {ns("root", NodeStatus::Succeeded), ns("a", NodeStatus::Succeeded), ns("r", NodeStatus::Succeeded),
                      ns("b", NodeStatus::Succeeded)});
  // Step "b" ran twice, as it may under a retry, so its spend has to be added up over two step
  // runs.
  for (const auto& [id, step] : {std::pair{"sr-a", "a"}, std::pair{"sr-b", "b"}, std::pair{"sr-b2", "b"}}) {
    StepRun sr;
    sr.id = id;
    sr.step_id = step;
    r.run.steps.push_back(sr);
  }
  InsightRun unpriced = run("s2", RunStatus::Completed, 2, {ns("root", NodeStatus::Succeeded)});
  // Spend is keyed by step run id. "elsewhere" matches no step run here, so its 9.0 must not reach
  // any node.
  const SpendByStepRun spend = {{"sr-a", 1.5}, {"sr-b", 0.25}, {"sr-b2", 0.25}, {"elsewhere", 9.0}};
  const CircuitInsights in = insights(stored(), stored(), {r, unpriced}, spend);
  EXPECT_TRUE(in.spend_known);
  // The root takes in everything below it, 1.5 + 0.25 + 0.25 = 2.0. The second figure counts runs
  // with a known spend, which is one because the run "s2" has no priced step run.
  EXPECT_EQ(node(in, "root").spend, (Spend{2.0, 1}));
  // Only "b" sits under the retry, and its two step runs add up to 0.5.
  EXPECT_EQ(node(in, "r").spend, (Spend{0.5, 1}));
  EXPECT_EQ(node(in, "a").spend, (Spend{1.5, 1}));
  // A node with no priced step run has no spend at all, which is kept apart from a spend of zero.
  EXPECT_FALSE(node(in, "gave").spend);
  EXPECT_FALSE(insights(stored(), stored(), {r}, {}).spend_known);
}

}  // namespace
}  // namespace calvorine_core::circuit::insights
