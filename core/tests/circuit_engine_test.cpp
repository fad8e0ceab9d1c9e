// The graph engine: back edges, tokens and settling, advancing a run from its records, gate
// conditions, output values and validation.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "circuit_engine/advance.h"
#include "circuit_engine/eval.h"
#include "circuit_engine/graph.h"
#include "circuit_engine/validate.h"
#include "json/codec.h"

namespace calvorine_core::circuit_engine {
namespace {

using circuit::Circuit;
using circuit::CmpOp;
using circuit::Edge;
using circuit::edge_id;
using circuit::Expr;
using circuit::Join;
using circuit::ReadyStep;
using circuit::RunOutcome;
using circuit::RunState;
using circuit::RunStatus;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;

namespace payload = domain::payload;

// The name is always "Step " plus the id, which is why the validation cases below expect quoted
// names such as "Step c". Join::All is the default, so a step only differs from it where a test
// passes a join of its own.
Step step(std::string id, StepKind kind, Join join = Join::All) {
  return Step{.id = id, .name = "Step " + id, .kind = std::move(kind), .join = join};
}
// The kinds fix which ports an edge may leave by: a start has "out", an agent session "changes",
// "no_changes" and "failed", a check "passed" and "failed", and an end step none at all. A graph
// using another port name is doing so to test a dead or misspelt output.
const StepKind kStart = StepKind::Start{};
const StepKind kWork = StepKind::AgentSession{};
const StepKind kCheck = StepKind::Check{};
const StepKind kEnd = StepKind::End{};
// The outcome on the end step decides how a finished run is reported: reaching this one gives
// RunStatus::Failed, where kEnd gives Completed.
const StepKind kFail = StepKind::End{.outcome = RunOutcome::Failure};

// The id is derived from the same three values the edge stores, so two edges with equal ends and
// port would also share an id.
Edge edge(std::string from, std::string port, std::string to) { return Edge{edge_id(from, port, to), from, port, to}; }

// The order of the edges matters to callers, since back edges are reported by position in this
// list. The default limit of 100 stays out of the way of the hand-written runs; tests about the
// limit pass their own.
Circuit graph(std::vector<Step> steps, std::vector<Edge> edges, std::uint32_t max_step_runs = 100) {
  Circuit c;
  c.id = "c";
  c.name = "C";
  c.steps = std::move(steps);
  c.edges = std::move(edges);
  c.max_step_runs = max_step_runs;
  return c;
}

// Records built the way the runner writes its events.
struct Script {
  std::vector<RunRecord> records;
  // Each record takes the next value, so the first is stamped 100, the second 101 and so on. The
  // run itself begins at 50 in run() below, which keeps times taken from the run's start apart
  // from times taken from a record.
  std::int64_t at = 100;
  // Opens a step run. The run id "R" has to be the one run() hands to advance. Returning the
  // script lets calls be chained in the order the events happened.
  Script& start(std::string step_run, std::string step_id, std::uint32_t attempt = 1) {
    payload::StepStarted k;
    k.run_id = "R";
    k.step_run_id = std::move(step_run);
    k.step_id = std::move(step_id);
    k.attempt = attempt;
    records.push_back(RunRecord{k, at++});
    return *this;
  }
  // A finish names only the step run, not the step, so it takes effect through an earlier start
  // with the same step run id. Left out, the output is a null JSON value.
  Script& finish(std::string step_run, std::string port, json::Value output = {}) {
    payload::StepFinished k;
    k.run_id = "R";
    k.step_run_id = std::move(step_run);
    k.port = std::move(port);
    k.output = std::move(output);
    records.push_back(RunRecord{k, at++});
    return *this;
  }
  Script& run(std::string step_run, std::string step_id, std::string port, std::uint32_t attempt = 1) {
    // The step run id is copied into start rather than moved, because finish needs the same value
    // straight after. One call therefore adds two records and uses two timestamps.
    return start(step_run, step_id, attempt).finish(step_run, port);
  }
  // Records the end of the run itself, which overrides whatever the step records would imply. The
  // reason is optional and is reported back as the run's reason.
  Script& end(RunOutcome outcome, std::optional<std::string> reason = {}) {
    records.push_back(RunRecord{payload::RunFinished{"R", outcome, std::move(reason)}, at++});
    return *this;
  }
};

// Replays every record from the beginning with a start time of 50 and "m1" as the member who
// started it. No state is carried between calls, so a longer script is always judged afresh.
RunState run(const Circuit& c, const Script& s = {}) { return advance("R", c, s.records, 50, "m1"); }

std::vector<ReadyStep> ready(std::initializer_list<std::pair<const char*, std::uint32_t>> list) {
  std::vector<ReadyStep> out;
  for (const auto& [id, attempt] : list) out.push_back(ReadyStep{id, attempt});
  return out;
}

// A later step run overwrites an earlier one of the same step, so this depends on the runs being
// listed oldest first. With a superseded and then a succeeded run of one step, the result is
// Succeeded.
std::map<std::string, StepStatus> latest_status(const RunState& r) {
  std::map<std::string, StepStatus> out;
  for (const StepRun& s : r.steps) out[s.step_id] = s.status;
  return out;
}

// ---- Index -----------------------------------------------------------------------------------

TEST(GraphIndex, BackEdgesCloseLoopsEnteredFromOutside) {
  // s -> a -> b -> a (loop), b -> e.
  const Circuit loop = graph({step("s", kStart), step("a", kWork), step("b", kCheck), step("e", kEnd)},
                             {edge("s", "out", "a"), edge("a", "changes", "b"), edge("b", "failed", "a"),
                              edge("b", "passed", "e")});
  const auto ix = circuit_engine::Index::build(loop);
  // The 2 is a position in the edge list above, counted from 0: the edge from b's "failed" port to
  // a. The edge s to a enters the loop at a, which makes the edge returning to a the one that
  // closes it.
  EXPECT_EQ(ix.back_edges, (std::unordered_set<std::size_t>{2}));
  EXPECT_EQ(ix.loop_body(2), (std::set<std::string>{"a", "b"}));
  // The step asked about is not part of its own answer unless a path leads back to it. Nothing
  // returns to s, so it is missing here, while a is reachable from itself through b.
  EXPECT_EQ(ix.reachable_from("s"), (std::set<std::string>{"a", "b", "e"}));
  EXPECT_TRUE(ix.reachable_from("a").contains("a"));
  // Without a start step there are no back edges, cycles or not.
  Circuit no_start = loop;
  // Only the step goes; the edge from s to a stays and now has no source. Building the index has
  // to cope with such an edge, since a circuit can be advanced without having passed validation.
  no_start.steps.erase(no_start.steps.begin());
  EXPECT_TRUE(circuit_engine::Index::build(no_start).back_edges.empty());
  // A cycle nothing outside enters has none either.
  const Circuit island = graph({step("s", kStart), step("x", kWork), step("y", kWork)},
                               {edge("x", "changes", "y"), edge("y", "changes", "x")});
  EXPECT_TRUE(circuit_engine::Index::build(island).back_edges.empty());
}

// ---- Advancing -------------------------------------------------------------------------------

TEST(GraphAdvance, StartsAndEnds) {
  const Circuit line = graph({step("s", kStart), step("a", kWork), step("e", kEnd)},
                             {edge("s", "out", "a"), edge("a", "changes", "e")});
  struct Case {
    const char* what;
    Circuit circuit;
    Script script;
    RunStatus status;
    std::optional<std::string> reason;
    std::vector<ReadyStep> ready;
  };
  // No script mentions the start step, because advance settles it by itself. When a leaves by
  // "failed", which has no edge here, its "changes" edge carries a dead token, e is skipped, and
  // with nothing ready or running the run stalls. The start behaves alike: it leaves by "out", so
  // an edge on "other" is never taken.
  const Case cases[] = {
      {"no records: the steps behind the start are ready", line, {}, RunStatus::Running, {}, ready({{"a", 1}})},
      {"a running step", line, Script{}.start("a1", "a"), RunStatus::Running, {}, {}},
      {"finished on a port: the next step is ready", line, Script{}.run("a1", "a", "changes"), RunStatus::Running, {},
       ready({{"e", 1}})},
      {"the end step finished", line, Script{}.run("a1", "a", "changes").run("e1", "e", "out"), RunStatus::Completed,
       {}, {}},
      {"a failing end step", graph({step("s", kStart), step("e", kFail)}, {edge("s", "out", "e")}),
       Script{}.run("e1", "e", "out"), RunStatus::Failed, {}, {}},
      {"no start step", graph({step("a", kWork)}, {}), {}, RunStatus::Stalled, "this circuit has no start step", {}},
      {"start leaves by no edge of its port",
       graph({step("s", kStart), step("a", kWork)}, {edge("s", "other", "a")}), {}, RunStatus::Stalled,
       "this run has nothing left to do but never reached an end step", {}},
      {"a port with no edge", line, Script{}.run("a1", "a", "failed"), RunStatus::Stalled,
       "this run has nothing left to do but never reached an end step", {}},
      {"a recorded end wins", line, Script{}.start("a1", "a").end(RunOutcome::Failure, "stopped"), RunStatus::Failed,
       "stopped", {}},
      {"the last recorded end decides", line,
       Script{}.end(RunOutcome::Failure, "first").end(RunOutcome::Success), RunStatus::Completed, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunState r = run(c.circuit, c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.ready, c.ready);
    EXPECT_EQ(r.run_id, "R");
    EXPECT_EQ(r.started_by, "m1");
    EXPECT_EQ(r.circuit, c.circuit);
  }
  // A circuit without a start step has no step runs and no record to take a time from, so the
  // stalled run is closed at its own start time, 50.
  const RunState none = run(graph({step("a", kWork)}, {}));
  EXPECT_TRUE(none.steps.empty());
  EXPECT_EQ(none.finished_at, 50);
  // The start step's run.
  const RunState fresh = run(line);
  ASSERT_EQ(fresh.steps.size(), 1u);
  // The start's step run has no record behind it. Its id is made from the run id, and it counts as
  // finished on "out" at the moment the run began.
  EXPECT_EQ(fresh.steps[0].id, "R:start");
  EXPECT_EQ(fresh.steps[0].port, "out");
  EXPECT_EQ(fresh.steps[0].status, StepStatus::Succeeded);
  EXPECT_EQ(fresh.steps[0].finished_at, 50);
  EXPECT_FALSE(fresh.finished_at);
  // An end step completes the run without a finish time; a recorded end gives one.
  EXPECT_FALSE(run(line, Script{}.run("a1", "a", "changes").run("e1", "e", "out")).finished_at);
  // The end is the only record in this script, so it carries the first timestamp, 100.
  EXPECT_EQ(run(line, Script{}.end(RunOutcome::Success)).finished_at, 100);
  // Two start steps: only the first starts.
  const RunState two = run(graph({step("s", kStart), step("t", kStart), step("a", kWork)}, {edge("t", "out", "a")}));
  EXPECT_EQ(two.steps[0].step_id, "s");
  EXPECT_EQ(two.status, RunStatus::Stalled);
}

TEST(GraphAdvance, StepRunsFinishOnceAndStampTheirHarness) {
  const Circuit line = graph({step("s", kStart), step("a", kWork), step("e", kEnd)},
                             {edge("s", "out", "a"), edge("a", "changes", "e")});
  Script s;
  s.start("a1", "a");
  // The harness is set on the record start has just appended, so this must come before finish adds
  // another record. After that, back() would hold a StepFinished and std::get would throw.
  std::get<payload::StepStarted>(s.records.back().event).harness = "codex";
  std::get<payload::StepStarted>(s.records.back().event).expanded = json::StringMap{};
  // Three finishes at 101, 102 and 103. The first settles a1, the second comes too late to change
  // its port, and "ghost" matches no started step run and adds nothing.
  s.finish("a1", "no_changes").finish("a1", "changes").finish("ghost", "changes");
  const RunState r = run(line, s);
  // Since a left by "no_changes", the "changes" edge to e is dead, and e is skipped.
  ASSERT_EQ(r.steps.size(), 3u);  // start, a, and the end step skipped
  EXPECT_EQ(r.steps[1].port, "no_changes");
  // The finish carried a null output, so the object seen here exists only because the harness of
  // the start record was written into it.
  EXPECT_EQ(r.steps[1].output, *json::parse(R"({"harness":"codex"})"));
  EXPECT_EQ(r.steps[1].expanded, json::StringMap{});
  // The start took timestamp 100, the first finish 101. A 102 here would mean that the repeated
  // finish had been let through.
  EXPECT_EQ(r.steps[1].finished_at, 101);
  EXPECT_EQ(r.steps[2].id, "skip:e:1");
  EXPECT_EQ(r.steps[2].status, StepStatus::Skipped);
}

TEST(GraphAdvance, JoinsDecideOnTheirTokens) {
  // s fans out to a and b; j joins both; x and y follow j on its two ports.
  auto fan = [](Join join, StepKind joined) {
    return graph({step("s", kStart), step("a", kWork), step("b", kCheck), step("j", std::move(joined), join),
                  step("y", kEnd)},
                 {edge("s", "out", "a"), edge("s", "out", "b"), edge("a", "changes", "j"), edge("b", "passed", "j"),
                  edge("j", "out", "y")});
  };
  const StepKind notify = StepKind::Notify{.message = "m"};
  struct Case {
    const char* what;
    Circuit circuit;
    Script script;
    std::vector<ReadyStep> ready;
    // Empty means that j must have no step run at all, which differs from having been skipped.
    std::optional<StepStatus> joined;  // latest status of j
  };
  // Join::All waits until both tokens are known and then needs just one of them live: a on
  // "changes" with b on "failed" makes j ready. Join::Any goes at the first live token, and a dead
  // one leaves it waiting for the rest. Two dead tokens skip the step. Once j1 has started, b's
  // live token does not make j ready a second time.
  const Case cases[] = {
      {"all: one live, one still open", fan(Join::All, notify), Script{}.run("a1", "a", "changes"), {}, {}},
      {"all: one live, one dead", fan(Join::All, notify), Script{}.run("a1", "a", "changes").run("b1", "b", "failed"),
       ready({{"j", 1}}), {}},
      {"all: both dead cascade", fan(Join::All, notify),
       Script{}.run("a1", "a", "failed").run("b1", "b", "failed"), {}, StepStatus::Skipped},
      {"any: the first live", fan(Join::Any, notify), Script{}.run("a1", "a", "changes"), ready({{"j", 1}}), {}},
      {"any: one dead waits", fan(Join::Any, notify), Script{}.run("a1", "a", "failed"), ready({{"b", 1}}), {}},
      {"any: a later token is absorbed", fan(Join::Any, notify),
       Script{}.run("a1", "a", "changes").start("j1", "j").run("b1", "b", "passed"), {}, StepStatus::Running},
      {"an end step joins any whatever it says", fan(Join::All, kEnd), Script{}.run("a1", "a", "changes"),
       ready({{"j", 1}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunState r = run(c.circuit, c.script);
    // Steps still open in the fan keep the run going; compare only the join's part.
    std::vector<ReadyStep> got;
    // While a branch is unfinished its step is on the ready list too. In the first case b is ready
    // although j is not, so the lists are cut down to j before they are compared.
    for (const ReadyStep& rs : r.ready)
      if (rs.step_id == "j") got.push_back(rs);
    std::vector<ReadyStep> want;
    for (const ReadyStep& rs : c.ready)
      if (rs.step_id == "j") want.push_back(rs);
    EXPECT_EQ(got, want);
    // In the case that expects b, the filter above would leave two empty lists and prove little,
    // so the full ready list is checked as well.
    if (c.ready.size() == 1 && c.ready[0].step_id == "b") {
      EXPECT_EQ(r.ready, ready({{"b", 1}}));
    }
    auto status = latest_status(r);
    if (c.joined) {
      EXPECT_EQ(status["j"], *c.joined);
    } else {
      EXPECT_FALSE(status.contains("j"));
    }
  }
  // The skip cascades: y, fed only by j, is skipped as well, and the run stalls.
  const RunState dead = run(fan(Join::All, notify), Script{}.run("a1", "a", "failed").run("b1", "b", "failed"));
  // The five are the start, a, b and the two skips. The number at the end of a skip id runs on
  // through the run instead of restarting per step: j gets 1 and y gets 2.
  ASSERT_EQ(dead.steps.size(), 5u);
  EXPECT_EQ(dead.steps[3].id, "skip:j:1");
  EXPECT_EQ(dead.steps[4].id, "skip:y:2");
  EXPECT_EQ(dead.status, RunStatus::Stalled);
}

TEST(GraphAdvance, LoopsSupersedeAndCountAttempts) {
  // s -> a -> b; b "failed" -> a (back edge); b "passed" -> e.
  const Circuit loop = graph({step("s", kStart), step("a", kWork), step("b", kCheck), step("e", kEnd)},
                             {edge("s", "out", "a"), edge("a", "changes", "b"), edge("b", "failed", "a"),
                              edge("b", "passed", "e")});
  // The check leaves by "failed", so the back edge is live: a's finished run is superseded and a
  // becomes ready with attempt 2. The "passed" edge is dead in the same move, which skips e.
  const RunState once = run(loop, Script{}.run("a1", "a", "changes").run("b1", "b", "failed"));
  EXPECT_EQ(once.ready, ready({{"a", 2}}));
  ASSERT_EQ(once.steps.size(), 4u);
  EXPECT_EQ(once.steps[1].status, StepStatus::Superseded);  // a's first run
  EXPECT_EQ(once.steps[2].status, StepStatus::Succeeded);   // b's own run stays
  EXPECT_EQ(once.steps[3].id, "skip:e:1");                  // e was passed by on this round
  // The only run of a so far is superseded and the second has not started, so there is no current
  // one.
  EXPECT_EQ(once.current("a"), nullptr);
  // Round two reaches the end step that was skipped in round one.
  const RunState twice = run(loop, Script{}
                                       .run("a1", "a", "changes")
                                       .run("b1", "b", "failed")
                                       .run("a2", "a", "changes", 2)
                                       .run("b2", "b", "passed"));
  // A skip leaves the attempt count alone, so e's first real attempt is 1; b's first run was not
  // reset, since the back edge did not fire in round two.
  EXPECT_EQ(twice.ready, ready({{"e", 1}}));
  EXPECT_EQ(twice.steps[2].status, StepStatus::Succeeded);
  EXPECT_EQ(twice.current("b")->id, "b2");
  // The superseded first run of a is still counted, giving 2. A gate that limits a loop depends on
  // this: if superseding lowered the count, the limit would never be reached.
  EXPECT_TRUE(circuit_engine::eval(Expr::attempts("a", CmpOp::Eq, 2), twice));
  // A dead token on the back edge leaves the loop alone.
  const RunState passed = run(loop, Script{}.run("a1", "a", "changes").run("b1", "b", "passed"));
  EXPECT_EQ(passed.ready, ready({{"e", 1}}));
  EXPECT_EQ(passed.steps[1].status, StepStatus::Succeeded);
}

TEST(GraphAdvance, TheStepLimitCountsWhatRan) {
  // The edge from a's "failed" port gives e a second way in, so a dead token there does not skip e
  // while c is still to come.
  const Circuit line = graph({step("s", kStart), step("a", kWork), step("b", kWork), step("c", kWork), step("e", kEnd)},
                             {edge("s", "out", "a"), edge("a", "changes", "b"), edge("b", "changes", "c"),
                              edge("c", "changes", "e"), edge("a", "failed", "e")},
                             3);
  // Together with the start's own run this makes four step runs, one more than the limit of 3. The
  // run stalls even though c1 is still running.
  const Script three = Script{}.run("a1", "a", "changes").run("b1", "b", "changes").start("c1", "c");
  const RunState over = run(line, three);
  EXPECT_EQ(over.status, RunStatus::Stalled);
  EXPECT_EQ(over.reason, "this run exceeded its 3 step limit \u2014 check the circuit for a loop that never exits");
  EXPECT_TRUE(over.ready.empty());
  // Exactly three (the start's run included) is judged normally; skipped runs never count.
  const RunState at = run(line, Script{}.run("a1", "a", "changes").start("b1", "b"));
  EXPECT_EQ(at.status, RunStatus::Running);
  // A recorded end stands over the limit.
  Script ended = three;
  ended.end(RunOutcome::Success, "done");
  EXPECT_EQ(run(line, ended).status, RunStatus::Completed);
  // Node records of tree circuits change nothing in a graph run.
  Script nodes = Script{}.run("a1", "a", "changes");
  // These records are pushed by hand with times 1 and 2, earlier than the others. The comparison
  // below covers the whole state, so neither their content nor their times may leak into it.
  nodes.records.push_back(RunRecord{payload::NodeTimedOut{"R", "a", 1}, 1});
  nodes.records.push_back(RunRecord{payload::NodeReentered{"R", "a"}, 2});
  EXPECT_EQ(run(line, nodes), run(line, Script{}.run("a1", "a", "changes")));
}

// Drives random small circuits the way the runner does: advance, start the first ready step,
// finish it on a random port of its kind, advance again. Each state must follow from the one
// before, and the last equals one advance over all the records.
TEST(GraphAdvance, EventByEventEqualsOneAdvance) {
  // A fixed seed makes a repeated run of the same build draw the same circuits, so a failing trial
  // can be found again.
  std::mt19937 rng(20261227);
  // No start kind is in the list, so n0 remains the only start step. The gate asks about n1, which
  // exists in every trial because n is at least 2.
  const StepKind kinds[] = {kWork, kCheck, StepKind::Action{}, kEnd, kFail,
                            StepKind::Gate{.expr = Expr::attempts("n1", CmpOp::Lt, 3)}};
  for (int trial = 0; trial < 300; ++trial) {
    // Gives n from 2 to 6, and with n0 a circuit of 3 to 7 steps.
    const int n = 2 + static_cast<int>(rng() % 5);
    std::vector<Step> steps{step("n0", kStart)};
    for (int i = 1; i <= n; ++i)
      steps.push_back(step("n" + std::to_string(i), kinds[rng() % std::size(kinds)], rng() % 2 ? Join::All : Join::Any));
    std::vector<Edge> edges;
    for (int i = 0; i <= n; ++i) {
      for (std::string_view port : steps[i].kind.ports()) {
        // About a third of the ports are left without an edge, so runs that stall on an open port
        // are covered as well.
        if (rng() % 3 == 0) continue;
        // Targets run from n1 to the last step, never n0, so nothing leads back into the start. A
        // step may point at itself or at an earlier one, which is where the loops come from.
        const int to = 1 + static_cast<int>(rng() % n);
        edges.push_back(edge(steps[i].id, std::string(port), steps[to].id));
      }
    }
    // Every move adds one counted step run to the start's. After 40 moves there are 41, above the
    // limit, so an endless loop stalls before the 60 moves allowed below run out.
    const Circuit c = graph(steps, edges, 40);
    // Puts the whole circuit into the failure message as JSON, since a random graph can't be read
    // off the test.
    SCOPED_TRACE(json::to_text(c));
    Script s;
    RunState state = run(c, s);
    for (int move = 0; move < 60 && state.is_running(); ++move) {
      const RunState before = state;
      if (state.ready.empty()) break;  // only running steps left: a runner would wait
      const ReadyStep next = state.ready.front();
      const std::string id = "r" + std::to_string(move);
      // The attempt is taken from the ready list and not counted here, so the script follows
      // whatever attempt number advance has decided on.
      s.start(id, next.step_id, next.attempt);
      state = run(c, s);
      // A start only adds its step run and takes the step off the ready list.
      ASSERT_EQ(state.steps.size(), before.steps.size() + 1);
      EXPECT_EQ(state.steps.back().status, StepStatus::Running);
      for (const ReadyStep& r : state.ready) EXPECT_NE(r.step_id, next.step_id);
      const Step* st = c.step(next.step_id);
      const auto ports = st->kind.ports();
      // An end step has no ports to choose from but must still be finished, so it gets "out", as
      // in the hand-written scripts.
      const std::string port = ports.empty() ? "out" : std::string(ports[rng() % ports.size()]);
      s.finish(id, port);
      const RunState started = state;
      state = run(c, s);
      // Nothing that had finished before changes, except by a loop superseding it.
      ASSERT_GE(state.steps.size(), started.steps.size());
      // Compared by position: step runs seen before must keep both place and id. A status may
      // change only to Superseded, or to Succeeded for the step run just finished.
      for (std::size_t i = 0; i < started.steps.size(); ++i) {
        EXPECT_EQ(state.steps[i].id, started.steps[i].id);
        if (state.steps[i].status != started.steps[i].status) {
          EXPECT_TRUE(state.steps[i].status == StepStatus::Superseded ||
                      (started.steps[i].id == id && state.steps[i].status == StepStatus::Succeeded));
        }
      }
    }
    EXPECT_EQ(state, run(c, s));
    EXPECT_EQ(run(c, s), run(c, s));  // pure: the same records give the same state
  }
}

// ---- Gate conditions -------------------------------------------------------------------------

TEST(GateEval, ConditionsOverStepRuns) {
  // The state is put together by hand instead of by advance, which allows combinations such as a
  // skipped run with attempt 7.
  RunState r;
  auto add = [&](std::string step_id, std::uint32_t attempt, StepStatus status, const char* output) {
    StepRun s;
    // Must come before the next line, which moves step_id away.
    s.id = step_id + std::to_string(attempt);
    s.step_id = std::move(step_id);
    s.attempt = attempt;
    s.status = status;
    s.output = *json::parse(output);
    r.steps.push_back(std::move(s));
  };
  add("m", 1, StepStatus::Superseded, R"({"code":"old"})");
  add("m", 2, StepStatus::Succeeded, R"({"code":"new","score":1.0,"n":3,"s":"3","ok":true,"a":{"b":[10,20]},"a.b.1":"whole"})");
  add("k", 7, StepStatus::Skipped, "null");
  add("w", 1, StepStatus::Running, "null");
  // Every comparison made with this helper reads step m. The value is JSON text, so a string needs
  // its own quotes inside the literal.
  auto out = [](const char* key, CmpOp cmp, const char* value) {
    return Expr::step_output("m", key, cmp, *json::parse(value));
  };
  const Expr yes = Expr::all({});
  struct Case {
    const char* what;
    Expr expr;
    bool holds;
  };
  // Equality compares JSON values, so 1.0 and 1 differ, while ordering compares numbers, so 1.0 is
  // at most 1 and the string "3" is below nothing. A value that can't be found makes a comparison
  // false, even "not equal". Attempts count the runs of a step without the skipped ones: m has 2,
  // and k has 0 although its attempt field says 7.
  const Case cases[] = {
      {"all of none", Expr::all({}), true},
      {"any of none", Expr::any({}), false},
      {"not not", Expr::negate(Expr::negate(yes)), true},
      {"newest, not superseded", out("code", CmpOp::Eq, R"("new")"), true},
      {"1.0 is not 1", out("score", CmpOp::Eq, "1"), false},
      {"but at most 1", out("score", CmpOp::Lte, "1"), true},
      {"3 below 3.5", out("n", CmpOp::Lt, "3.5"), true},
      {"a string is no number", out("s", CmpOp::Lt, "5"), false},
      {"booleans", out("ok", CmpOp::Eq, "true"), true},
      {"a member named by the whole key first", out("a.b.1", CmpOp::Eq, R"("whole")"), true},
      {"a dotted path into an array", out("a.b.0", CmpOp::Eq, "10"), true},
      {"missing: even ne is false", out("nothing", CmpOp::Ne, "1"), false},
      {"a step that never ran", Expr::step_output("x", "k", CmpOp::Ne, json::Value(1)), false},
      {"a running step's null output", Expr::step_output("w", "k", CmpOp::Eq, json::Value()), false},
      {"attempts of a step that never ran", Expr::attempts("x", CmpOp::Eq, 0), true},
      {"superseded runs count", Expr::attempts("m", CmpOp::Eq, 2), true},
      {"skipped runs do not", Expr::attempts("k", CmpOp::Eq, 0), true},
      {"attempts gt", Expr::attempts("m", CmpOp::Gt, 1), true},
      {"any stops at the first true", Expr::any({Expr::attempts("m", CmpOp::Lt, 1), yes}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(circuit_engine::eval(c.expr, r), c.holds) << c.what;
}

TEST(GateEval, OutputValuesByKeyOrPath) {
  // The object holds both a member "a.b" and a nested b inside a, so the two ways of reading a
  // dotted key give different answers.
  const json::Value out = *json::parse(R"({"a":{"b":[10,20]},"list":[1],"a.b":"whole"})");
  struct Case {
    const char* key;
    const char* found;  // nullptr: none
  };
  // The whole key is tried as a member name first, which gives "whole" for "a.b". No member is
  // called "a.b.1", so that key is walked as a path through a and b to index 1, the value 20. An
  // index may carry a plus sign but not a minus, a lone "+" or an empty part finds nothing, and an
  // index too large for an integer ends as not found instead of wrapping round.
  const Case cases[] = {
      {"a.b.1", "20"}, {"a.b.+1", "20"}, {"a.b.2", nullptr}, {"a.b.-1", nullptr}, {"a.b.+", nullptr},
      {"a.b.", nullptr}, {"a.b", R"("whole")"}, {"list.0", "1"}, {"a.b.99999999999999999999999", nullptr},
      {"missing", nullptr}, {"a.x", nullptr},
  };
  for (const Case& c : cases) {
    const json::Value* v = circuit_engine::output_value(out, c.key);
    if (!c.found) {
      EXPECT_EQ(v, nullptr) << c.key;
      continue;
    }
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(v, nullptr) << c.key;
    EXPECT_EQ(*v, *json::parse(c.found)) << c.key;
  }
  // The top-level value may be an array as well as an object. The parsed array is a temporary, so
  // the pointer is only good inside this statement and can't be kept for a later one.
  EXPECT_EQ(*circuit_engine::output_value(*json::parse("[5,6]"), "1"), json::Value(6));
  EXPECT_EQ(circuit_engine::output_value(*json::parse("7"), "x"), nullptr);
  const Expr e = Expr::any({Expr::attempts("a", CmpOp::Lt, 2),
                            Expr::negate(Expr::step_output("b", "k", CmpOp::Eq, json::Value(1))),
                            Expr::attempts("a", CmpOp::Gt, 0)});
  // Steps are listed in the order they are mentioned and repeats are kept. Validation shows the
  // same behaviour, reporting a missing step once for each mention.
  EXPECT_EQ(circuit_engine::referenced_steps(e), (std::vector<std::string>{"a", "b", "a"}));
  // The search has to go down through "not" and "any"; a look at the outermost expression alone
  // would miss the attempts condition.
  EXPECT_TRUE(circuit_engine::mentions_attempts(Expr::negate(Expr::any({Expr::attempts("a", CmpOp::Lt, 1)}))));
  EXPECT_FALSE(circuit_engine::mentions_attempts(Expr::any({Expr::step_output("a", "k", CmpOp::Eq, json::Value(1))})));
}

// ---- Validation ------------------------------------------------------------------------------

class Catalog : public circuit_engine::HarnessCatalog {
 public:
  explicit Catalog(bool knows = true) : knows_(knows) {}
  // Ids are matched exactly, without trimming. The step check that writes the harness as " pi "
  // therefore passes only if the validator trims it before asking.
  std::optional<Harness> lookup(std::string_view h) const override {
    if (h == "claude") return Harness{"Claude Code", true};
    if (h == "pi") return Harness{"Pi", false};
    return std::nullopt;
  }
  bool knows_which_exist() const override { return knows_; }
  std::optional<std::string> opposite(std::string_view) const override { return std::nullopt; }

 private:
  bool knows_;
};

std::vector<std::string> messages(const std::vector<circuit_engine::Issue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message);
  return out;
}

TEST(CircuitValidation, GraphChecksInTheirOrder) {
  struct Case {
    const char* what;
    Circuit circuit;
    std::vector<std::string> messages;
  };
  const Step s = step("s", kStart);
  const Step e = step("e", kEnd);
  Circuit zero = graph({}, {}, 0);
  // Whole lists are compared, so a missing, extra or reordered message fails the case. An edge
  // with both ends missing is reported for its source only. Port names are case-sensitive:
  // "Passed" is rejected and leaves the real "passed" open. Open ports are reported for steps that
  // can be reached, so in the unreachable case s gets such a message and c does not. A loop counts
  // as limited when a gate in it mentions attempts, even under a "not".
  const Case cases[] = {
      {"empty", graph({}, {}), {"this circuit has no start step"}},
      {"empty, limit 0", zero,
       {"this circuit has no start step",
        "this circuit's step limit is 0, so a run would stop before doing anything \u2014 raise it to at least 1"}},
      {"two starts, a missing source",
       graph({s, step("t", kStart), e}, {edge("x", "out", "e"), edge("s", "out", "e")}),
       {"this circuit has 2 start steps; it needs exactly one", "an edge starts from a step that doesn't exist (x)"}},
      {"both ends missing", graph({s, e}, {edge("x", "out", "y"), edge("s", "out", "e")}),
       {"an edge starts from a step that doesn't exist (x)"}},
      {"a missing target", graph({s, e}, {edge("s", "out", "y"), edge("s", "out", "e")}),
       {"an edge points at a step that doesn't exist (y)"}},
      {"an edge out of an end step", graph({s, e}, {edge("s", "out", "e"), edge("e", "out", "s")}),
       {"\"Step e\" has no output called \"out\""}},
      {"a misspelt port",
       graph({s, step("c", kCheck), e}, {edge("s", "out", "c"), edge("c", "Passed", "e")}),
       {"\"Step c\" has no output called \"Passed\"",
        "\"Step c\" has nothing connected to its \"passed\" output, so the run would stop there",
        "\"Step c\" has nothing connected to its \"failed\" output, so the run would stop there"}},
      {"unreachable, no end, open start",
       graph({s, step("c", kCheck)}, {}),
       {"\"Step c\" can never be reached",
        "\"Step s\" has nothing connected to its \"out\" output, so the run would stop there",
        "this circuit has no end step, so a run can never complete"}},
      {"an unlimited loop",
       graph({s, step("a", kWork), step("g", StepKind::Gate{.expr = Expr::step_output("a", "k", CmpOp::Eq, 1)}), e},
             {edge("s", "out", "a"), edge("a", "changes", "g"), edge("a", "no_changes", "e"), edge("a", "failed", "e"),
              edge("g", "true", "e"), edge("g", "false", "a")}),
       {"this circuit loops but nothing limits the number of attempts \u2014 add a gate on \"attempts\" so it can't "
        "run forever"}},
      {"a loop limited by attempts under not",
       graph({s, step("a", kWork),
              step("g", StepKind::Gate{.expr = Expr::negate(Expr::attempts("a", CmpOp::Lt, 3))}), e},
             {edge("s", "out", "a"), edge("a", "changes", "g"), edge("a", "no_changes", "e"), edge("a", "failed", "e"),
              edge("g", "true", "e"), edge("g", "false", "a")}),
       {}},
      {"a gate naming a missing step twice",
       graph({s, step("g", StepKind::Gate{.expr = Expr::all({Expr::attempts("x", CmpOp::Lt, 1),
                                                             Expr::attempts("x", CmpOp::Lt, 2)})}),
              e},
             {edge("s", "out", "g"), edge("g", "true", "e"), edge("g", "false", "e")}),
       {"\"Step g\" checks a step that doesn't exist (x)", "\"Step g\" checks a step that doesn't exist (x)"}},
      {"repeated step ids",
       graph({s, step("a", kWork), step("a", kCheck), e},
             {edge("s", "out", "a"), edge("a", "changes", "e"), edge("a", "no_changes", "e"),
              edge("a", "failed", "e")}),
       // The second step's ports are judged under the shared id too: one reason ids must differ.
       {"\"Step a\" has the same id (a) as another step \u2014 give every step an id of its own",
        "\"Step a\" has nothing connected to its \"passed\" output, so the run would stop there"}},
  };
  for (const Case& c : cases) EXPECT_EQ(messages(circuit_engine::validate(c.circuit, Catalog())), c.messages) << c.what;
  // An issue about the whole circuit is written with a null step id.
  const auto issues = circuit_engine::validate(graph({}, {}), Catalog());
  // Checks the written form exactly, including the order of the members.
  EXPECT_EQ(json::to_text(issues), R"([{"stepId":null,"message":"this circuit has no start step","blocking":true}])");
  EXPECT_EQ(json::to_text(circuit_engine::validate(graph({s, e}, {edge("s", "out", "e")}), Catalog())), "[]");
}

TEST(CircuitValidation, StepChecks) {
  // Builds the step from JSON, so these cases also go through the kind's decoder. The result is
  // dereferenced without a check, so each text in the table must be one that decodes.
  auto one = [](const char* kind) {
    return step("x", *json::from_text<StepKind>(kind));
  };
  // The step under test is always x and has no edges, so it is unreachable and the message about
  // that is filtered out below. The steps p, q and u are there for file_proposal to read from: p
  // proposes tasks, q reviews p's proposal, and u waits for the user with no proposal.
  auto check = [](const Step& x, bool knows = true) {
    Circuit c = graph({step("s", kStart), x, step("e", kEnd),
                       step("p", *json::from_text<StepKind>(R"({"kind":"propose_tasks","prompt":"p"})")),
                       step("q", *json::from_text<StepKind>(R"({"kind":"wait_for_user","title":"t","proposal":"p"})")),
                       step("u", *json::from_text<StepKind>(R"({"kind":"wait_for_user","title":"t"})"))},
                      {});
    std::vector<std::string> out;
    // The other steps of this edgeless circuit cause issues too, so only those carrying x as their
    // step id are kept.
    for (const auto& i : circuit_engine::validate(c, Catalog(knows)))
      if (i.step_id == "x" && i.message.find("never be reached") == std::string::npos) out.push_back(i.message);
    return out;
  };
  struct Case {
    const char* kind;
    std::vector<std::string> messages;
  };
  // Text made only of spaces counts as empty, and names are trimmed, so " p " finds step p. An
  // absent proposal on wait_for_user is fine, but a blank one is an error. An unknown harness on
  // create_task matters only when an agent fills the task in, and for agent_session the missing
  // plan mode of "pi" matters only when a plan is asked for.
  const Case cases[] = {
      {R"({"kind":"ask_agent","prompt":"  "})", {"\"Step x\" asks the agent nothing \u2014 write what it should answer"}},
      {R"({"kind":"create_task","title":"   ","template":" "})",
       {"\"Step x\" makes a task with no title \u2014 give it one, choose a template, or let an agent fill it in"}},
      {R"({"kind":"create_task","fill":true,"harness":"nobody"})",
       {"\"Step x\" asks for a coding agent this version doesn't know (nobody), so it would fall back to the task's"}},
      {R"({"kind":"create_task","title":"T","harness":"nobody"})", {}},
      {R"({"kind":"agent_session","plan":true,"harness":" pi "})",
       {"\"Step x\" asks for plan mode, which Pi does not have \u2014 the step would run an ordinary session instead"}},
      {R"({"kind":"agent_session","plan":false,"harness":"pi"})", {}},
      {R"({"kind":"agent_session","harness":"other"})", {}},
      {R"({"kind":"propose_tasks","prompt":""})",
       {"\"Step x\" gives the agent nothing to propose work for \u2014 write what it should propose from"}},
      {R"({"kind":"start_task","task":" "})",
       {"\"Step x\" names no task to start \u2014 usually {{node.<id>.output.taskId}} of the step that made it"}},
      {R"({"kind":"wait_for_user","title":"t"})", {}},
      {R"({"kind":"wait_for_user","title":"t","proposal":"  "})",
       {"\"Step x\" names no step to read the proposal from"}},
      {R"({"kind":"file_proposal","from":"q"})", {}},
      {R"({"kind":"file_proposal","from":" p "})", {}},
      {R"({"kind":"file_proposal","from":"u"})",
       {"\"Step x\" reads a proposal from \"u\", which neither proposes tasks nor reviews a proposal"}},
      {R"({"kind":"file_proposal","from":"zz"})", {"\"Step x\" reads a proposal from a step that doesn't exist (zz)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(check(one(c.kind)), c.messages) << c.kind;
  // A catalogue that cannot tell which agents exist names none unknown.
  EXPECT_TRUE(check(one(R"({"kind":"ask_agent","prompt":"p","harness":"nobody"})"), false).empty());
  EXPECT_FALSE(check(one(R"({"kind":"ask_agent","prompt":"p","harness":"nobody"})"), true).empty());
}

}  // namespace
}  // namespace calvorine_core::circuit_engine
