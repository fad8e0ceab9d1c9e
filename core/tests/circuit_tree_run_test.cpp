// Runs of tree circuits: the walker's kinds, ordering rules, ends, re-entry and the guards against
// trees that would loop or read past their children, replayed through the tree advance.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "circuit_engine/advance.h"
#include "circuit_engine/run_fold.h"
#include "circuit_engine/tree/advance.h"
#include "circuit_engine/tree/walker.h"
#include "json/codec.h"

namespace calvorine_core::circuit_engine::tree {
namespace {

using circuit::BudgetWatch;
using circuit::Circuit;
using circuit::CircuitCopy;
using circuit::Deadline;
using circuit::NodeRun;
using circuit::NodeStatus;
using circuit::Outcome;
using circuit::ReadyStep;
using circuit::RunOutcome;
using circuit::RunState;
using circuit::RunStatus;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;
using circuit::tree::Control;
using circuit::tree::TreeNode;

using K = Control::Kind;
namespace payload = domain::payload;

// Leaves are checks: "passed" succeeds, "failed" fails with the kind's sentence.
TreeNode lf(std::string id) { return TreeNode::leaf(id, "Leaf " + id, StepKind::Check{}); }

// The tweak is a plain function pointer so that the case tables can name one of the set_ functions
// below. It runs after the children are in place and before the control is moved into the node.
// Names are "Node " plus the id, which is how failure reasons quote them.
TreeNode ctl(std::string id, K kind, std::vector<TreeNode> children = {}, void (*tweak)(Control&) = nullptr) {
  Control c(kind);
  c.children = std::move(children);
  if (tweak) tweak(c);
  return TreeNode::make_control(id, "Node " + id, std::move(c));
}

// The limit of 100 step runs is well above what the short scripts use. Tests about the limit
// itself pass a small one.
Circuit tree_circuit(TreeNode root, std::uint32_t max_step_runs = 100) {
  Circuit c;
  c.id = "c";
  c.name = "Tree";
  c.max_step_runs = max_step_runs;
  c.tree = std::move(root);
  return c;
}

// Records written in a small language, one move at a time:
//   "a"        start a (with the attempt the run offers) and finish it on "passed"
//   "a!"       start a and finish it on "failed"
//   "+a"       start a only;  "a:port" finishes a's running step run on that port
//   "T@2"      node_timed_out for T, attempt 2;  "$B@1=12.5" node_over_budget
//   "^N"       node_reentered at N;  "#ok" / "#fail" run_finished
// Every record is 10 ms after the one before, from 10; the run starts at 0.
struct Player {
  // Holds a reference to the circuit, so the circuit must outlive the player. That is why the
  // tests keep it in a named variable and do not pass a temporary.
  explicit Player(const Circuit& circuit) : c(circuit) {}
  const Circuit& c;
  std::vector<RunRecord> records{};
  std::int64_t clock = 0;
  int next_run = 0;

  // Replays all records from the beginning on every call and keeps no state between calls, so
  // whatever a test sees follows from the records alone.
  RunState state() const { return tree::advance("R", c, records, 0, "m"); }
  void push(RunRecord::Event e) { records.push_back(RunRecord{std::move(e), clock += 10}); }

  // Uses the attempt the run offers for the step. If the step is not ready, the attempt falls back
  // to 1 and the record is written all the same, which is how tests produce stale starts and
  // starts of unknown steps.
  void start(const std::string& step) {
    const RunState s = state();
    std::uint32_t attempt = 1;
    for (const ReadyStep& r : s.ready)
      if (r.step_id == step) attempt = r.attempt;
    payload::StepStarted k;
    k.run_id = "R";
    // The counter is shared by all steps, so playing "a +a2" gives the ids a#1 and a2#2.
    k.step_run_id = step + "#" + std::to_string(++next_run);
    k.step_id = step;
    k.attempt = attempt;
    push(std::move(k));
  }
  // Looks up the step's running run in the replayed state. If there is none, the record carries
  // the id "none", which fits no step run, and the walker has to absorb it.
  void finish(const std::string& step, const std::string& port, json::Value output = {}) {
    const RunState s = state();
    std::string id = "none";
    for (const StepRun& r : s.steps)
      if (r.step_id == step && r.status == StepStatus::Running) id = r.id;
    push(payload::StepFinished{"R", id, port, std::move(output)});
  }
  // The order of the tests matters. A "$" move also contains "@", so it must be recognised before
  // the timeout form, and the plain step id comes last because it has no mark of its own.
  void play(const std::string& moves) {
    std::istringstream in(moves);
    std::string m;
    while (in >> m) {
      if (m[0] == '+') {
        start(m.substr(1));
      } else if (m[0] == '^') {
        push(payload::NodeReentered{"R", m.substr(1)});
      } else if (m == "#ok" || m == "#fail") {
        push(payload::RunFinished{"R", m == "#ok" ? RunOutcome::Success : RunOutcome::Failure, std::nullopt});
      } else if (m[0] == '$') {
        // For "$b@1=12.5" the "@" is at 2 and the "=" at 4, which gives node "b", attempt 1 and an
        // amount of 12.5.
        const auto at = m.find('@'), eq = m.find('=');
        push(payload::NodeOverBudget{"R", m.substr(1, at - 1),
                                     static_cast<std::uint32_t>(std::stoul(m.substr(at + 1, eq - at - 1))),
                                     std::stod(m.substr(eq + 1))});
      } else if (const auto at = m.find('@'); at != std::string::npos) {
        push(payload::NodeTimedOut{"R", m.substr(0, at), static_cast<std::uint32_t>(std::stoul(m.substr(at + 1)))});
      } else if (const auto colon = m.find(':'); colon != std::string::npos) {
        finish(m.substr(0, colon), m.substr(colon + 1));
      } else if (m.back() == '!') {
        // Start and finish are two records, so a plain move or one with "!" advances the clock by
        // 20 ms. The finish finds its run because the start has already been recorded.
        start(m.substr(0, m.size() - 1));
        finish(m.substr(0, m.size() - 1), "failed");
      } else {
        start(m);
        finish(m, "passed");
      }
    }
  }
};

// Writes each ready step as its id followed directly by the attempt, in the order the run lists
// them, so "b1 c1" also pins down the order.
std::string ready_of(const RunState& s) {
  std::string out;
  for (const ReadyStep& r : s.ready) out += (out.empty() ? "" : " ") + r.step_id + std::to_string(r.attempt);
  return out;
}

// "id=status" per node record in their order, "@round" when past the first.
std::string nodes_of(const RunState& s) {
  std::string out;
  for (const NodeRun& n : s.nodes) {
    out += (out.empty() ? "" : " ") + n.node_id + "=" + std::string(to_string(n.status));
    if (n.round > 1) out += "@" + std::to_string(n.round);
  }
  return out;
}

// Writes each step run as id, attempt and status, as in "a1:superseded", in the order in which
// they were recorded.
std::string steps_of(const RunState& s) {
  std::string out;
  for (const StepRun& r : s.steps)
    out += (out.empty() ? "" : " ") + r.step_id + std::to_string(r.attempt) + ":" + std::string(to_string(r.status));
  return out;
}

// These setters are plain functions because ctl takes a function pointer. Each sets a single field
// and leaves the control's other defaults alone.
void set_max3(Control& c) { c.max = 3; }
void set_max2(Control& c) { c.max = 2; }
void set_times2(Control& c) { c.times = 2; }
void set_times0(Control& c) { c.times = 0; }
void set_until2(Control& c) { c.until_max = 2; }
void set_n2(Control& c) { c.n = 2; }
void set_sec5(Control& c) { c.seconds = 5; }
void set_usd10(Control& c) { c.usd = 10; }

// An expected reason of nullopt demands that the run has none. The steps column is compared unless
// it holds "*", so an empty string there means that no step run may exist.
struct Case {
  const char* what;
  TreeNode root;
  std::string moves;
  RunStatus status;
  std::optional<std::string> reason;
  std::string ready;
  std::string nodes;
  std::string steps = "*";  // "*": not compared
};

// Plays the moves from an empty record list and compares everything a run shows: status, reason,
// ready steps, node records and, on request, step runs.
void check(const Case& k) {
  SCOPED_TRACE(k.what);
  // Kept in a variable because the player refers to it until the end of the function.
  const Circuit c = tree_circuit(k.root);
  Player p{c};
  p.play(k.moves);
  const RunState s = p.state();
  EXPECT_EQ(s.status, k.status);
  EXPECT_EQ(s.reason, k.reason);
  EXPECT_EQ(ready_of(s), k.ready);
  EXPECT_EQ(nodes_of(s), k.nodes);
  if (k.steps != "*") {
    EXPECT_EQ(steps_of(s), k.steps);
  }
  EXPECT_EQ(s, p.state());  // the same records give the same state
}

// The sentence a check leaf fails with when neither its output nor the leaf supplies a text.
// Expected reasons are composed from it, joined by spaces where several failures add up.
const std::string kCheckFails = "The project's checks fail on this branch.";

// A control node without children is decided as soon as it is activated, with no record played.
// Kinds that need all their children to succeed, and always_succeed, end well. The others fail
// with the code "empty".
TEST(TreeRun, EmptyControlNodesDecideOnActivation) {
  const std::pair<K, bool> kinds[] = {
      {K::InOrder, true},    {K::Together, true},         {K::AlwaysSucceed, true}, {K::FirstThatWorks, false},
      {K::Race, false},      {K::AtLeast, false},         {K::Retry, false},        {K::Repeat, false},
      {K::RepeatUntilFails, false}, {K::Timeout, false},  {K::Budget, false},       {K::Invert, false},
      {K::AlwaysFail, false}, {K::IfElse, false},
  };
  for (const auto& [kind, ok] : kinds) {
    Control ctrl(kind);
    // One round and a real time limit are set for every kind, so that the repeat is decided by its
    // lack of children and not by a count of zero, and the timeout has seconds it could have used.
    ctrl.times = 1;
    ctrl.seconds = 5;
    const RunState s = tree::advance("R", tree_circuit(TreeNode::make_control("r", "Root", ctrl)), {}, 0, "m");
    SCOPED_TRACE(std::string(ctrl.tag()));
    EXPECT_EQ(s.status, ok ? RunStatus::Completed : RunStatus::Failed);
    EXPECT_EQ(s.reason, ok ? std::nullopt : std::optional<std::string>("\"Root\" has nothing in it"));
    // The empty timeout ends on activation, so no deadline stays behind for anyone to wait on.
    EXPECT_TRUE(s.deadlines.empty());
    // The walk has decided the outcome, but there is no run_finished record yet, so the run has no
    // end time.
    EXPECT_FALSE(s.finished_at);
    ASSERT_EQ(s.nodes.size(), 1u);
    EXPECT_EQ(s.nodes[0].code, ok ? std::nullopt : std::optional<std::string>("empty"));
  }
  // A repeat of 0 times succeeds without starting its child; an unresolved use_circuit fails.
  check({"repeat 0", ctl("r", K::Repeat, {lf("a")}, set_times0), "", RunStatus::Completed, std::nullopt, "",
         "r=succeeded"});
  Control use(K::UseCircuit);
  use.circuit = "other";
  check({"use_circuit", TreeNode::make_control("u", "Uses", use), "", RunStatus::Failed,
         "\"Uses\" uses the circuit \"other\", which was not resolved when the run started", "", "u=failed"});
}

// Covers how each control kind turns the outcomes of its children into its own, including which
// siblings are interrupted and which node's reason ends up as the run's.
TEST(TreeRun, KindsCarryOutcomesUpTheTree) {
  // In the race, "+a b" leaves "a" running while "b" succeeds. The run of "a" becomes interrupted,
  // and "c", which was only ready, is interrupted without a step run. At least 2 of 3 fails at the
  // second failure because one child left cannot give two successes. In the retry case
  // "a3:succeeded" beside "a=failed" is no contradiction: the step run finished normally, and its
  // port "failed" made the leaf fail. The earlier two runs are superseded, as only the newest
  // round counts.
  const Case cases[] = {
      {"no records", ctl("r", K::InOrder, {lf("a"), lf("b")}), "", RunStatus::Running, std::nullopt, "a1",
       "r=running a=running", ""},
      {"in_order runs its children one by one", ctl("r", K::InOrder, {lf("a"), lf("b")}), "a", RunStatus::Running,
       std::nullopt, "b1", "r=running a=succeeded b=running", "a1:succeeded"},
      {"in_order fails with its child", ctl("r", K::InOrder, {lf("a"), lf("b")}), "a!", RunStatus::Failed,
       kCheckFails, "", "r=failed a=failed"},
      {"first_that_works joins every failure", ctl("r", K::FirstThatWorks, {lf("a"), lf("b")}), "a! b!",
       RunStatus::Failed, kCheckFails + " " + kCheckFails, "", "r=failed a=failed b=failed"},
      {"first_that_works stops at a success", ctl("r", K::FirstThatWorks, {lf("a"), lf("b")}), "a! b",
       RunStatus::Completed, std::nullopt, "", "r=succeeded a=failed b=succeeded"},
      {"together waits for every child", ctl("r", K::Together, {lf("a"), lf("b")}), "a!", RunStatus::Running,
       std::nullopt, "b1", "r=running a=failed b=running"},
      {"together fails once all ended", ctl("r", K::Together, {lf("a"), lf("b")}), "a! b", RunStatus::Failed,
       kCheckFails, "", "r=failed a=failed b=succeeded"},
      {"race: the first success interrupts the rest", ctl("r", K::Race, {lf("a"), lf("b"), lf("c")}), "+a b",
       RunStatus::Completed, std::nullopt, "", "r=succeeded a=interrupted b=succeeded c=interrupted",
       "a1:interrupted b1:succeeded"},
      {"race fails only when all failed", ctl("r", K::Race, {lf("a"), lf("b")}), "b! a!", RunStatus::Failed,
       kCheckFails + " " + kCheckFails, "", "r=failed a=failed b=failed"},
      {"at_least 2 of 3 succeeds at the second success", ctl("r", K::AtLeast, {lf("a"), lf("b"), lf("c")}, set_n2),
       "a c", RunStatus::Completed, std::nullopt, "", "r=succeeded a=succeeded b=interrupted c=succeeded"},
      {"at_least 2 of 3 fails at the second failure", ctl("r", K::AtLeast, {lf("a"), lf("b"), lf("c")}, set_n2),
       "a! c!", RunStatus::Failed, kCheckFails + " " + kCheckFails, "",
       "r=failed a=failed b=interrupted c=failed"},
      {"retry: rounds 1 to 3, the third failure unchanged", ctl("r", K::Retry, {lf("a")}, set_max3), "a! a! a!",
       RunStatus::Failed, kCheckFails, "", "r=failed@3 a=failed",
       "a1:superseded a2:superseded a3:succeeded"},
      {"retry succeeds in round 2", ctl("r", K::Retry, {lf("a")}, set_max3), "a! a", RunStatus::Completed,
       std::nullopt, "", "r=succeeded@2 a=succeeded"},
      {"repeat finishes after its times", ctl("r", K::Repeat, {lf("a")}, set_times2), "a a", RunStatus::Completed,
       std::nullopt, "", "r=succeeded@2 a=succeeded"},
      {"repeat_until_fails succeeds on a failure", ctl("r", K::RepeatUntilFails, {lf("a")}, set_until2), "a a!",
       RunStatus::Completed, std::nullopt, "", "r=succeeded@2 a=failed"},
      {"repeat_until_fails never failing", ctl("r", K::RepeatUntilFails, {lf("a")}, set_until2), "a a",
       RunStatus::Failed, "\"Node r\" was still going after 2 rounds.", "", "r=failed@2 a=succeeded"},
      {"invert of a success", ctl("r", K::Invert, {lf("a")}), "a", RunStatus::Failed,
       "\"Leaf a\" succeeded, so \"Node r\" fails.", "", "r=failed a=succeeded"},
      {"always_succeed", ctl("r", K::AlwaysSucceed, {lf("a")}), "a!", RunStatus::Completed, std::nullopt, "",
       "r=succeeded a=failed"},
      {"always_fail", ctl("r", K::AlwaysFail, {lf("a")}), "a", RunStatus::Failed, "\"Node r\" always fails.", "",
       "r=failed a=succeeded"},
      {"if_else of two, the condition fails", ctl("r", K::IfElse, {lf("q"), lf("t")}), "q!", RunStatus::Completed,
       std::nullopt, "", "r=succeeded q=failed"},
      {"if_else of three takes the third", ctl("r", K::IfElse, {lf("q"), lf("t"), lf("e")}), "q! e!",
       RunStatus::Failed, kCheckFails, "", "r=failed q=failed e=failed"},
      {"if_else takes the second when the condition holds", ctl("r", K::IfElse, {lf("q"), lf("t"), lf("e")}), "q",
       RunStatus::Running, std::nullopt, "t1", "r=running q=succeeded t=running"},
  };
  for (const Case& k : cases) check(k);
}

// A node that fails or is interrupted while running stays in cleaning_up until its cleanup ends,
// and its parent does not see an outcome before that.
TEST(TreeRun, CleanupRunsBeforeTheFailureIsReported) {
  // Shared by the first four cases. The check "a" has the cleanup "ac", and "b" follows only if
  // "a" succeeds.
  const TreeNode guarded = ctl("r", K::InOrder, {std::move(lf("a")).with_cleanup(lf("ac")), lf("b")});
  // After "a!" the root is still running and "ac" is ready. A cleanup that succeeds does not
  // repair the failure, and one that fails adds its own sentence to the reason. In the race the
  // step run of "a" is interrupted as soon as "b" wins, but the race completes only after "ac" has
  // finished.
  const Case cases[] = {
      {"a failure starts the cleanup", guarded, "a!", RunStatus::Running, std::nullopt, "ac1",
       "r=running a=cleaning_up ac=running"},
      {"a good cleanup keeps the node's failure", guarded, "a! ac", RunStatus::Failed, kCheckFails, "",
       "r=failed a=failed ac=succeeded"},
      {"a failed cleanup extends it", guarded, "a! ac!", RunStatus::Failed,
       kCheckFails + " Its cleanup also failed: " + kCheckFails, "", "r=failed a=failed ac=failed"},
      {"a success never cleans up", guarded, "a", RunStatus::Running, std::nullopt, "b1",
       "r=running a=succeeded b=running"},
      // An interrupted running leaf cleans up first; its race finishes only after that.
      {"interruption waits for the cleanup", ctl("r", K::Race, {std::move(lf("a")).with_cleanup(lf("ac")), lf("b")}),
       "+a b", RunStatus::Running, std::nullopt, "ac1", "r=running a=cleaning_up ac=running b=succeeded",
       "a1:interrupted b1:succeeded"},
      {"and then finishes", ctl("r", K::Race, {std::move(lf("a")).with_cleanup(lf("ac")), lf("b")}), "+a b ac",
       RunStatus::Completed, std::nullopt, "", "r=succeeded a=interrupted ac=succeeded b=succeeded"},
      // A queued leaf that is interrupted is settled directly: no cleanup.
      {"a ready leaf is withdrawn without cleanup",
       ctl("r", K::Race, {std::move(lf("a")).with_cleanup(lf("ac")), lf("b")}), "b", RunStatus::Completed,
       std::nullopt, "", "r=succeeded a=interrupted b=succeeded"},
  };
  for (const Case& k : cases) check(k);
}

// The runner may pick from the ready list, so its order must depend on the tree and not on the
// history of the walk.
TEST(TreeRun, ReadyStepsComeInTreeOrderWhateverOrderTheyBecameReady) {
  // c is queued first, b only after a finished; the run lists b before c.
  const Circuit c = tree_circuit(ctl("r", K::Together, {ctl("s", K::InOrder, {lf("a"), lf("b")}), lf("c")}));
  Player p{c};
  // Both children of the together node are active from the beginning, so "a" and "c" are ready
  // before any record. Finishing "a" then adds "b" in front of "c".
  EXPECT_EQ(ready_of(p.state()), "a1 c1");
  p.play("a");
  EXPECT_EQ(ready_of(p.state()), "b1 c1");
  // A leaf's cleanup sorts after everything below its parent's earlier children.
  const Circuit d = tree_circuit(ctl("r", K::Together, {std::move(lf("a")).with_cleanup(lf("ac")), lf("b")}));
  Player q{d};
  q.play("a!");
  // The cleanup takes the place of its owner in the order, so "ac" comes before the sibling "b"
  // although "b" was ready earlier.
  EXPECT_EQ(ready_of(q.state()), "ac1 b1");
}

// Node records describe the present round. Nodes from an earlier round that have not been
// activated again do not appear, even though their step runs stay in the list as superseded.
TEST(TreeRun, NodeRecordsShowOnlyTheCurrentAttempt) {
  // In round 2 of the retry the in_order node started again: b, from round 1, is left out.
  check({"retry round 2", ctl("t", K::Retry, {ctl("s", K::InOrder, {lf("a"), lf("b")})}, set_max3), "a b! a",
         RunStatus::Running, std::nullopt, "b2", "t=running@2 s=running a=succeeded b=running"});
  // Directly after the failed round only "a" has been activated again, so "b" has no node record
  // yet.
  check({"retry round 2, before b", ctl("t", K::Retry, {ctl("s", K::InOrder, {lf("a"), lf("b")})}, set_max3),
         "a b!", RunStatus::Running, std::nullopt, "a2", "t=running@2 s=running a=running"});
  // The record fields: times, codes and reasons.
  const Circuit c = tree_circuit(ctl("r", K::InOrder, {lf("a")}));
  Player p{c};
  p.play("a!");
  const RunState s = p.state();
  ASSERT_EQ(s.nodes.size(), 2u);
  // The move "a!" starts the step at 10 and finishes it at 20. The node's own start is 0, because
  // the leaf was activated when the run began and not when its step started. The parent takes over
  // the reason and code and ends at the same moment.
  EXPECT_EQ(s.nodes[1], (NodeRun{"a", NodeStatus::Failed, 1, kCheckFails, "failed", 0, 20}));
  EXPECT_EQ(s.nodes[0], (NodeRun{"r", NodeStatus::Failed, 1, kCheckFails, "failed", 0, 20}));
}

// The preparation steps run after a failed round and before the next one, not before the first.
// The round number moves on only when they are done, so the retry still shows round 1 while "p" is
// running.
TEST(TreeRun, BeforeRetryingRunsBetweenRounds) {
  Control c(K::Retry);
  c.max = 3;
  c.children.push_back(lf("a"));
  c.before_retrying.push_back(lf("p"));
  // The control is copied into the node, which is then reused by the three cases with different
  // moves.
  const TreeNode retry = TreeNode::make_control("t", "Again", c);
  check({"preparation between rounds", retry, "a!", RunStatus::Running, std::nullopt, "p1",
         "t=running a=failed p=running"});
  check({"then round 2", retry, "a! p", RunStatus::Running, std::nullopt, "a2", "t=running@2 a=running p=succeeded"});
  // The limit of three rounds has two left, but a failed preparation ends the retry at once and
  // its reason becomes the retry's.
  check({"a failing preparation ends the retry", retry, "a! p!", RunStatus::Failed, kCheckFails, "",
         "t=failed a=failed p=failed"});
}

// Deadlines and budgets are watched from outside the walk. The state publishes them with the node
// and attempt, and a record naming the same attempt makes the node fail.
TEST(TreeRun, DeadlinesAndBudgets) {
  const TreeNode timed = ctl("t", K::Timeout, {lf("a")}, set_sec5);
  {
    const Circuit c = tree_circuit(ctl("r", K::InOrder, {lf("x"), timed}));
    Player p{c};
    // The records are at 10 and 20 for "x" and at 30 for the start of "a". The timeout is
    // activated at 20, so its deadline is 5020, and starting the step later does not push it back.
    p.play("x +a");
    const RunState s = p.state();
    // Activated when x finished (at 20).
    EXPECT_EQ(s.deadlines, (std::vector<Deadline>{{"t", 1, 20 + 5000}}));
    p.play("t@2");  // another attempt's record changes nothing
    EXPECT_EQ(p.state().status, RunStatus::Running);
    // These two records are at 50 and 60. The first ends the node. The second finds it already
    // ended and changes nothing, which the finish time of 50 below confirms.
    p.play("t@1 t@1");
    const RunState after = p.state();
    EXPECT_EQ(after.status, RunStatus::Failed);
    EXPECT_EQ(after.reason, "\"Node t\" did not finish within 5 seconds.");
    // The step that was running under the timeout is interrupted, while the finished run of "x"
    // before it is left as it was.
    EXPECT_EQ(steps_of(after), "x1:succeeded a1:interrupted");
    EXPECT_EQ(after.steps[1].finished_at, 50);
    EXPECT_TRUE(after.deadlines.empty());
  }
  {
    // seconds past the signed range clamps instead of wrapping into the past.
    Control huge(K::Timeout);
    // Seconds are unsigned 64-bit while times are signed 64-bit milliseconds, so both the
    // multiplication and the addition of the start time 7 have to be held to the largest signed
    // value.
    huge.seconds = std::numeric_limits<std::uint64_t>::max();
    huge.children.push_back(lf("a"));
    const RunState s = tree::advance("R", tree_circuit(TreeNode::make_control("t", "T", huge)), {}, 7, "m");
    ASSERT_EQ(s.deadlines.size(), 1u);
    EXPECT_EQ(s.deadlines[0].at, std::numeric_limits<std::int64_t>::max());
    // Times 1000 this gives 9223372036854776000, which is 193 more than the largest signed 64-bit
    // value. It checks the edge of the range, where the first case checks the far end.
    huge.seconds = 9223372036854776ull;  // × 1000 overflows by a little
    const RunState t = tree::advance("R", tree_circuit(TreeNode::make_control("t", "T", huge)), {}, 7, "m");
    EXPECT_EQ(t.deadlines[0].at, std::numeric_limits<std::int64_t>::max());
  }
  {
    const Circuit c = tree_circuit(ctl("b", K::Budget, {ctl("s", K::InOrder, {lf("a"), lf("a2")})}, set_usd10));
    Player p{c};
    p.play("a +a2");
    const RunState s = p.state();
    ASSERT_EQ(s.budgets.size(), 1u);
    // The watch lists all step runs below the budget node, the finished a#1 as well as the running
    // a2#2, so that the spending of both can be counted against the limit of 10.
    EXPECT_EQ(s.budgets[0], (BudgetWatch{"b", 1, 10.0, {"a#1", "a2#2"}}));
    // The record carries the amount spent. The reason prints it with cents and the whole-dollar
    // limit without, and the watch disappears because the node has ended.
    p.play("$b@1=12.5");
    const RunState over = p.state();
    EXPECT_EQ(over.status, RunStatus::Failed);
    EXPECT_EQ(over.reason, "\"Node b\" spent $12.50 of its $10 budget.");
    EXPECT_TRUE(over.budgets.empty());
  }
}

// An end step decides the whole run from wherever it sits. Its own leaf succeeds even when it
// declares failure, and its ancestors are marked stopped instead of succeeded or failed.
TEST(TreeRun, EndStepsStopTheWalkBesideTheirPath) {
  TreeNode fail_end = TreeNode::leaf("e", "Give up", StepKind::End{.outcome = RunOutcome::Failure});
  TreeNode ok_end = TreeNode::leaf("e", "Done", StepKind::End{});
  TreeNode reasoned = TreeNode::leaf("e", "Give up", StepKind::End{.outcome = RunOutcome::Failure});
  // Without a sentence of its own, a failing end gives the leaf's name as the reason. With this
  // one the sentence is used instead.
  reasoned = std::move(reasoned).failing_with("no way through");
  // In the first case "+a e" runs the end while "a" is in flight, so "a" is interrupted and the
  // run fails with "Give up". In the in-order cases the later sibling "a" was not activated and
  // therefore has no node record. With a cleanup on the running sibling the outcome is held back:
  // the run stays running with "ac" ready although the end has been reached.
  const Case cases[] = {
      // The sibling is interrupted; the ancestors stay stopped.
      {"a failing end, named", ctl("r", K::Together, {ctl("s", K::InOrder, {fail_end}), lf("a")}), "+a e",
       RunStatus::Failed, "Give up", "", "r=stopped s=stopped e=succeeded a=interrupted",
       "a1:interrupted e1:succeeded"},
      {"a failing end with a sentence", ctl("r", K::InOrder, {reasoned, lf("a")}), "e", RunStatus::Failed,
       "no way through", "", "r=stopped e=succeeded"},
      {"a successful end", ctl("r", K::InOrder, {ok_end, lf("a")}), "e", RunStatus::Completed, std::nullopt, "",
       "r=stopped e=succeeded"},
      // A running sibling with a cleanup keeps the run going until the cleanup ends.
      {"the end waits for cleanups",
       ctl("r", K::Together, {fail_end, std::move(lf("a")).with_cleanup(lf("ac"))}), "+a e", RunStatus::Running,
       std::nullopt, "ac1", "r=stopped e=succeeded a=cleaning_up ac=running"},
  };
  for (const Case& k : cases) check(k);
}

// Records can be stale or name things the tree does not have. The walker takes them in without
// moving wrongly, and starts among them still leave a trace in the list of step runs.
TEST(TreeRun, RecordsThatDoNotFitAreAbsorbed) {
  const Circuit c = tree_circuit(ctl("r", K::InOrder, {lf("a"), lf("b")}), 3);
  {
    Player p{c};
    // The start of "a" uses up its ready entry. The moves that follow are therefore a second start
    // of a running step, a start of an unknown step, and a finish that carries the id "none".
    p.play("+a");
    p.start("a");        // a is running, not ready: a stale start
    p.start("ghost");    // no such node
    p.finish("b", "passed");  // a step run id no run has
    const RunState s = p.state();
    // Starts that do not fit are kept as step runs that are interrupted the moment they begin, so
    // they have equal start and finish times. The finish without a matching run leaves nothing
    // behind.
    EXPECT_EQ(steps_of(s), "a1:running a1:interrupted ghost1:interrupted");
    EXPECT_EQ(s.steps[1].finished_at, s.steps[1].started_at);
    // Three step runs are exactly the limit and the run goes on. The limit is exceeded only by the
    // fourth.
    EXPECT_EQ(s.status, RunStatus::Running);
    EXPECT_TRUE(s.ready.empty());
    // Four step runs under a limit of 3 stall the run.
    p.start("zz");
    // The interrupted starts count towards the limit too, otherwise "zz" would not bring the total
    // to four.
    const RunState over = p.state();
    EXPECT_EQ(over.status, RunStatus::Stalled);
    EXPECT_EQ(over.reason, "this run exceeded its 3 step limit \u2014 check the circuit for a loop that never exits");
  }
  {
    Player p{c};
    // The records are at 10, 20 and 30. The run's recorded end at 20 is final, and its time stays
    // 20 although another record follows.
    p.play("+a #ok a:passed");
    const RunState s = p.state();
    EXPECT_EQ(s.status, RunStatus::Completed);
    EXPECT_EQ(s.reason, std::nullopt);
    EXPECT_EQ(s.finished_at, 20);
    EXPECT_TRUE(s.ready.empty());
    EXPECT_EQ(steps_of(s), "a1:succeeded");  // the later finish still finishes its step run
    EXPECT_EQ(nodes_of(s), "r=running a=running");  // but the walk no longer moves
  }
  {
    // A run with only a running step left whose leaf was cut out waits; with nothing at all it stalls.
    const Circuit d = tree_circuit(ctl("r", K::Race, {ctl("s", K::InOrder, {}), lf("a")}));
    // The empty in-order child succeeds on activation and wins the race, so the run completes
    // before "a" is started or any record exists.
    EXPECT_EQ(tree::advance("R", d, {}, 0, "m").status, RunStatus::Completed);
    // A retry without children has nothing to run again, so it fails at once instead of going
    // through its two rounds.
    const Circuit stuck = tree_circuit(ctl("r", K::Retry, {}, set_max2));
    EXPECT_EQ(tree::advance("R", stuck, {}, 0, "m").status, RunStatus::Failed);
  }
}

// The text of a failed leaf is taken from the first source that has one: the "error" field of the
// output, then the leaf's own words, then the kind's sentence.
TEST(TreeRun, LeafOutcomePrecedence) {
  const StepKind check = StepKind::Check{};
  const json::Value disk = json::Value::object({{"error", json::Value("  disk full ")}});
  // The error text is trimmed, so "  disk full " becomes "disk full" and wins over the leaf's own
  // words.
  EXPECT_EQ(leaf_outcome(check, "own words", "failed", disk), Outcome::failure("failed", "disk full"));
  EXPECT_EQ(leaf_outcome(check, "own words", "failed", json::Value()), Outcome::failure("failed", "own words"));
  EXPECT_EQ(leaf_outcome(check, std::nullopt, "failed", json::Value()), Outcome::failure("failed", kCheckFails));
  // On a success port neither the error field nor the leaf's words matter.
  EXPECT_EQ(leaf_outcome(check, "own words", "passed", disk), Outcome::success());
}

// Checks the small helpers directly, since their exact results appear in the reasons and
// comparisons of the runs above.
TEST(TreeRun, JoinedAndDollars) {
  // Successes are skipped, the code comes from the first failure, and the reasons are joined with
  // a space.
  EXPECT_EQ(joined({Outcome::success(), Outcome::failure("A", "X"), Outcome::failure("B", "Y")}),
            Outcome::failure("A", "X Y"));
  // With no failure to report the result is still a failure, with the generic code and an empty
  // reason. The same holds for a list of successes.
  EXPECT_EQ(joined({}), Outcome::failure("failed", ""));
  EXPECT_EQ(joined({Outcome::success()}), Outcome::failure("failed", ""));
  // Amounts are rounded to cents first, and the cents are dropped if they come out as zero. So
  // 0.004 becomes "$0" and 0.999 becomes "$1", while 0.1 keeps both digits.
  const std::pair<double, const char*> money[] = {{5, "$5"},        {12.5, "$12.50"}, {0.1, "$0.10"}, {0.004, "$0"},
                                                  {0.999, "$1"},    {1234.5678, "$1234.57"},           {-2, "$-2"}};
  for (const auto& [amount, text] : money) EXPECT_EQ(format_usd(amount), text) << amount;
  // Which fields take part in comparing phases depends on the kind. Done phases differ by their
  // outcome and ignore the run id, while running phases differ by the run id.
  Phase a{Phase::Kind::Done, {}, Outcome::failure("x", "one")};
  Phase b{Phase::Kind::Done, {}, Outcome::failure("x", "two")};
  EXPECT_NE(a, b);
  EXPECT_EQ((Phase{Phase::Kind::Done, {}, Outcome::success()}), (Phase{Phase::Kind::Done, "r", Outcome::success()}));
  EXPECT_NE((Phase{Phase::Kind::Running, "r1", {}}), (Phase{Phase::Kind::Running, "r2", {}}));
}

// Drives the walker's simulation object directly, without records, to reach calls that a replayed
// run makes only in passing.
TEST(TreeRun, StopWalkAndEndStepRun) {
  const TreeNode root = ctl("r", K::Together, {lf("a"), lf("b")});
  {
    // The simulation has to be activated at the root first. Without that no leaf is ready and
    // there is nothing to stop.
    Sim sim(root, 0);
    sim.activate("r");
    // The last argument names the node whose path is spared. Sparing the root leaves both leaves
    // ready, while an id the tree does not contain spares nothing.
    sim.stop_walk(root, {}, "r");  // the spared root: nothing
    EXPECT_EQ(sim.ready.size(), 2u);
    sim.stop_walk(root, {}, "zz");  // nothing kept: the root itself is interrupted
    EXPECT_TRUE(sim.ready.empty());
    EXPECT_EQ(sim.outcome, Outcome::failure("interrupted", "interrupted"));
  }
  {
    Sim sim(root, 0);
    sim.activate("r");
    // The step run is added to the list by hand before the leaf is told it started, as both sides
    // must refer to the same id a#1.
    sim.runs.push_back(running("a#1", "a", 1, 0));
    sim.started("a", "a#1", 1);
    // The status is set directly, first to a finished one and later back to running, so that both
    // branches of end_step_run are seen on the same leaf.
    sim.runs[0].status = StepStatus::Succeeded;
    sim.end_step_run("a");  // already finished: untouched
    EXPECT_EQ(sim.runs[0].status, StepStatus::Succeeded);
    sim.runs[0].status = StepStatus::Running;
    // The current time of the simulation is what becomes the finish time of the interrupted run.
    sim.now = 9;
    sim.end_step_run("a");
    EXPECT_EQ(sim.runs[0].status, StepStatus::Interrupted);
    EXPECT_EQ(sim.runs[0].finished_at, 9);
    EXPECT_TRUE(sim.phase("a").is(Phase::Kind::Running));  // the leaf itself stays
  }
}

// A re-entry restarts a run that has ended badly at a node that did not succeed. Step runs below
// that node are superseded and attempts count on, while results outside it are kept.
TEST(TreeRun, ReentryRestartsAtAFailedNode) {
  // In "a! b! c! ^c c!" only "c" runs again, yet the final reason holds three sentences, because
  // the kept failures of "a" and "b" are joined with the new one. In "a! b! ^a" the later sibling
  // "b" returns to waiting and loses its node record. A re-entry is ignored while the run is
  // moving, for a node that succeeded, and once a success is recorded for the run. A recorded
  // failure does not block it and is cleared.
  const Case cases[] = {
      {"the root: everything superseded, attempts go on", ctl("r", K::InOrder, {lf("a"), lf("b")}), "a b! ^r",
       RunStatus::Running, std::nullopt, "a2", "r=running a=running", "a1:superseded b1:superseded"},
      {"ignored while the run moves", ctl("r", K::Together, {lf("a"), lf("b")}), "a! ^a", RunStatus::Running,
       std::nullopt, "b1", "r=running a=failed b=running"},
      {"ignored for a node that succeeded", ctl("r", K::InOrder, {lf("a"), lf("b")}), "a b! ^a", RunStatus::Failed,
       kCheckFails, "", "r=failed a=succeeded b=failed"},
      {"a later sibling waits again",
       ctl("r", K::InOrder, {ctl("f", K::FirstThatWorks, {lf("a"), lf("b")}), lf("z")}), "a! b! ^a",
       RunStatus::Running, std::nullopt, "a2", "r=running f=running a=running"},
      {"earlier failures count again", ctl("f", K::FirstThatWorks, {lf("a"), lf("b"), lf("c")}), "a! b! c! ^c c!",
       RunStatus::Failed, kCheckFails + " " + kCheckFails + " " + kCheckFails, "",
       "f=failed a=failed b=failed c=failed"},
      {"a cleanup re-entered", ctl("r", K::InOrder, {std::move(lf("a")).with_cleanup(lf("ac"))}), "a! ac! ^ac",
       RunStatus::Running, std::nullopt, "ac2", "r=running a=cleaning_up ac=running"},
      {"a success recorded for the run is final", ctl("r", K::InOrder, {lf("a")}), "a! #ok ^a", RunStatus::Completed,
       std::nullopt, "", "r=failed a=failed"},
      {"a failure recorded for the run is cleared", ctl("r", K::InOrder, {lf("a")}), "a! #fail ^r", RunStatus::Running,
       std::nullopt, "a2", "r=running a=running", "a1:superseded"},
  };
  for (const Case& k : cases) check(k);
}

// Three situations in which a re-entry has to settle more than the node it names: another step
// still running, a limit above the node, and an end step that has stopped the walk.
TEST(TreeRun, ReentryCutsShortWhatElseRuns) {
  // Over its step limit the run accepts a re-entry while b still runs: b is interrupted and the
  // together node fails once a has finished again.
  const Circuit c = tree_circuit(ctl("r", K::Together, {lf("a"), lf("b")}), 2);
  Player p{c};
  // The runs of "a", "b" and "zz" make three, over the limit of 2, so the run is stalled. A
  // stalled run is not moving, which is what lets the re-entry through while "b" is still in
  // flight.
  p.play("a! +b +zz ^a");
  RunState s = p.state();
  EXPECT_EQ(s.status, RunStatus::Running);
  EXPECT_EQ(steps_of(s), "a1:superseded b1:interrupted zz1:interrupted");
  EXPECT_EQ(nodes_of(s), "r=running a=running b=interrupted");
  // The interruption of "b" counts as a failure of the together node. A good second attempt of "a"
  // therefore cannot rescue the run, and its reason is the interruption.
  p.play("a");
  s = p.state();
  EXPECT_EQ(s.status, RunStatus::Failed);
  EXPECT_EQ(s.reason, "interrupted");

  // Below a timeout: a new attempt with a new deadline; the old attempt's record is stale.
  const Circuit t = tree_circuit(ctl("t", K::Timeout, {ctl("s", K::InOrder, {lf("a")})}, set_sec5));
  Player q{t};
  q.play("a! ^s");
  // The records of "a!" are at 10 and 20 and the re-entry is at 30, so the new deadline is 5030.
  // Although the re-entry names "s", the timeout above it begins attempt 2 as well.
  EXPECT_EQ(q.state().deadlines, (std::vector<Deadline>{{"t", 2, 30 + 5000}}));
  // This record belongs to the first attempt. If attempts were not compared, a late timeout would
  // end the fresh one.
  q.play("t@1");
  EXPECT_EQ(q.state().status, RunStatus::Running);

  // Stopped nodes off the path end with the end step's reason: s stays failed with it.
  TreeNode fail_end = TreeNode::leaf("e", "Give up", StepKind::End{.outcome = RunOutcome::Failure});
  const Circuit e = tree_circuit(ctl("r", K::Together, {ctl("s", K::InOrder, {fail_end}), lf("b")}));
  Player w{e};
  w.play("+b e");
  EXPECT_EQ(w.state().reason, "Give up");
  EXPECT_EQ(nodes_of(w.state()), "r=stopped s=stopped e=succeeded b=interrupted");
  // The failing end had stopped the whole walk. Re-entering at "b" sets the root running again,
  // but "s" is not on the path to "b", so it takes the end step's failure as its outcome.
  w.play("^b");
  s = w.state();
  EXPECT_EQ(s.status, RunStatus::Running);
  EXPECT_EQ(ready_of(s), "b2");
  EXPECT_EQ(nodes_of(s), "r=running s=failed e=succeeded b=running");
  ASSERT_EQ(s.nodes[1].code, "stopped");
  // Now "b" succeeds, but the together node still counts the failure kept in "s", so the run fails
  // again with the same reason.
  w.play("b");
  s = w.state();
  EXPECT_EQ(s.status, RunStatus::Failed);
  EXPECT_EQ(s.reason, "Give up");
}

// Drives random small trees the way the runner does: advance, start the first ready step, finish
// it on a random port, sometimes time out, go over budget or re-enter a failed node. Each state
// follows from the records so far, and the last equals one advance over all of them.
TEST(TreeRun, EventByEventEqualsOneAdvance) {
  // The seed is fixed and the generator's sequence is defined by the standard, so a failing trial
  // comes back on the next run.
  std::mt19937 rng(20261227);
  // Every control kind that holds children can be drawn. UseCircuit is left out, since an
  // unresolved one simply fails.
  const K kinds[] = {K::InOrder, K::FirstThatWorks, K::Together, K::Race,    K::AtLeast,  K::Retry,
                     K::Repeat,  K::RepeatUntilFails, K::Timeout, K::Budget, K::Invert,   K::AlwaysSucceed,
                     K::AlwaysFail, K::IfElse};
  int ids = 0;
  // Builds a random subtree with unique ids. Nested cleanups and preparations draw from the same
  // counter, so a step id found in a state points to exactly one node.
  std::function<TreeNode(int)> make = [&](int depth) -> TreeNode {
    const std::string id = "n" + std::to_string(ids++);
    // Depth 0 forces a leaf, which bounds the recursion. Above that a third of the draws give a
    // leaf too, so the trees have branches of unequal length.
    if (depth == 0 || rng() % 3 == 0) {
      TreeNode leaf = lf(id);
      if (rng() % 6 == 0) leaf = std::move(leaf).with_cleanup(lf("c" + std::to_string(ids++)));
      return leaf;
    }
    Control c(kinds[rng() % std::size(kinds)]);
    // Zero to three children, so empty control nodes and if_else nodes with too few or enough
    // branches all occur.
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) c.children.push_back(make(depth - 1));
    // The values are small on purpose, so that rounds run out within a trial. A count of zero
    // times and an unset maximum occur, and the required successes can exceed the number of
    // children.
    c.n = 1 + rng() % 2;
    c.max = 1 + rng() % 3;
    c.times = rng() % 3;
    if (rng() % 2) c.until_max = 1 + rng() % 3;
    c.seconds = 1 + rng() % 5;
    c.usd = 1;
    if (c.kind == K::Retry && rng() % 3 == 0) c.before_retrying.push_back(lf("p" + std::to_string(ids++)));
    return TreeNode::make_control(id, "Node " + id, std::move(c));
  };
  for (int trial = 0; trial < 300; ++trial) {
    ids = 0;
    // A trial makes at most 50 moves and each adds at most one step run, so the limit of 60 is not
    // what ends these runs.
    const Circuit c = tree_circuit(make(3), 60);
    // On failure the trace prints the whole tree as JSON, which is enough to rebuild the case by
    // hand.
    SCOPED_TRACE(json::to_text(c));
    Player p{c};
    RunState state = p.state();
    for (int move = 0; move < 50; ++move) {
      // The state before the move is kept whole, because the checks below compare step runs by
      // their position in the two lists.
      const RunState before = state;
      if (!state.is_running()) {
        // A failed or stalled run may be re-entered at a node that did not succeed.
        std::vector<std::string> retry;
        for (const NodeRun& n : state.nodes)
          if (n.status == NodeStatus::Failed || n.status == NodeStatus::Interrupted) retry.push_back(n.node_id);
        // A completed run cannot be re-entered. For the others the trial ends half of the time, so
        // that both short and repeatedly re-entered runs are covered.
        if (retry.empty() || state.status == RunStatus::Completed || rng() % 2) break;
        const std::string at = retry[rng() % retry.size()];
        p.push(payload::NodeReentered{"R", at});
        state = p.state();
        // Every step run below the node is superseded; the rest keep what they were.
        std::vector<std::string> below;
        // The walk includes the node itself and anything attached below it, so a re-entered leaf
        // also has its own step runs superseded.
        c.tree->find(at)->walk([&](const TreeNode& n) { below.push_back(n.id()); });
        // A re-entry rewrites statuses but adds and removes no step run, which is what makes the
        // comparison by index valid.
        ASSERT_EQ(state.steps.size(), before.steps.size());
        for (std::size_t i = 0; i < state.steps.size(); ++i) {
          const bool under = std::find(below.begin(), below.end(), state.steps[i].step_id) != below.end();
          if (under) EXPECT_EQ(state.steps[i].status, StepStatus::Superseded);
          else EXPECT_EQ(state.steps[i].status, before.steps[i].status);
        }
        continue;
      }
      const unsigned roll = rng() % 10;
      // A timeout is tried on about one move in ten, and only if a deadline exists. Otherwise the
      // move falls through to a later branch and starts a step.
      if (roll == 0 && !state.deadlines.empty()) {
        // Uses the attempt from the published deadline, so the record fits the current attempt and
        // is not dropped as stale.
        p.push(payload::NodeTimedOut{"R", state.deadlines[0].node_id, state.deadlines[0].attempt});
      } else if (roll == 1 && !state.budgets.empty()) {
        // The amount of 2.0 is above the budget of 1 that every generated budget node has.
        p.push(payload::NodeOverBudget{"R", state.budgets[0].node_id, state.budgets[0].attempt, 2.0});
      } else if (!state.ready.empty()) {
        // Picks any ready step, not just the first, so steps also finish in an order other than
        // that of the tree.
        const ReadyStep next = state.ready[rng() % state.ready.size()];
        p.start(next.step_id);
        // The state is taken again between start and finish to check the start alone: one new
        // running step run, with the attempt that was offered, and the step gone from the ready
        // list.
        state = p.state();
        ASSERT_EQ(state.steps.size(), before.steps.size() + 1);
        EXPECT_EQ(state.steps.back().status, StepStatus::Running);
        EXPECT_EQ(state.steps.back().attempt, next.attempt);
        for (const ReadyStep& r : state.ready) EXPECT_NE(r.step_id, next.step_id);
        p.finish(next.step_id, rng() % 2 ? "passed" : "failed");
      } else {
        break;
      }
      state = p.state();
      // Ready steps are always in the tree's preorder.
      std::vector<std::string> order;
      // The tree's own walk supplies the reference order, and the positions of the ready steps in
      // it may not go backwards.
      c.tree->walk([&](const TreeNode& n) { order.push_back(n.id()); });
      std::size_t last = 0;
      for (const ReadyStep& r : state.ready) {
        const auto pos = static_cast<std::size_t>(std::find(order.begin(), order.end(), r.step_id) - order.begin());
        EXPECT_GE(pos, last);
        last = pos;
      }
      // A finished step run changes only by being superseded.
      for (std::size_t i = 0; i < before.steps.size() && i < state.steps.size(); ++i) {
        if (before.steps[i].status == StepStatus::Running || before.steps[i].status == state.steps[i].status)
          continue;
        EXPECT_EQ(state.steps[i].status, StepStatus::Superseded);
      }
    }
    EXPECT_EQ(state, p.state());
    // Compares the JSON as well, so that the written form of the state, and not only its equality
    // operator, is the same for one replay over all records.
    const RunState whole = tree::advance("R", c, p.records, 0, "m");
    EXPECT_EQ(json::to_text(whole), json::to_text(p.state()));
  }
}

// Trees from other machines: loops that never wait, child lists too short, nesting too deep to
// recurse through. Each ends in bounded time with a clear state, through the task's run fold.
TEST(TreeRun, HostileTreesEndInBoundedTime) {
  const std::string loop_reason =
      "this run went round a loop that never waits for a step \u2014 check the circuit for a loop around steps that "
      "finish at once";
  // The maximum stays unset and the empty in-order child succeeds on every activation, so this
  // node would go round without ever needing a record.
  Control endless(K::RepeatUntilFails);  // no maximum, over a child that succeeds at once
  endless.children.push_back(ctl("e", K::InOrder));
  Control stubborn(K::Retry);  // a huge maximum over a child that fails at once
  // Close to 4.3 billion rounds are allowed, and the empty child fails in each, so the stated
  // maximum is of no practical help as a bound.
  stubborn.max = std::numeric_limits<std::uint32_t>::max();
  stubborn.children.push_back(ctl("e", K::FirstThatWorks));
  Control many(K::Repeat);
  many.times = std::numeric_limits<std::uint32_t>::max();
  many.children.push_back(ctl("e", K::Together));
  Control wide(K::InOrder);  // a long row of children that finish at once
  // Nothing repeats here, but all 100000 children finish in a single advance without waiting for a
  // step. The walker's guard stops this with the same reason as a real loop.
  for (int i = 0; i < 100000; ++i) wide.children.push_back(ctl("w" + std::to_string(i), K::InOrder));
  // The condition has no branch to follow. Once "q" has passed, the walker must not read a second
  // child, and the run completes.
  Control short_if(K::IfElse);
  short_if.children.push_back(lf("q"));
  struct Hostile {
    const char* what;
    TreeNode root;
    RunStatus status;
    std::optional<std::string> reason;
    std::string moves;
  };
  const Hostile cases[] = {
      {"repeat_until_fails without a maximum", TreeNode::make_control("r", "R", endless), RunStatus::Stalled,
       loop_reason, ""},
      {"retry with a huge maximum", TreeNode::make_control("r", "R", stubborn), RunStatus::Stalled, loop_reason, ""},
      {"repeat a huge number of times", TreeNode::make_control("r", "R", many), RunStatus::Stalled, loop_reason, ""},
      {"a wide row that finishes at once", TreeNode::make_control("r", "R", wide), RunStatus::Stalled, loop_reason,
       ""},
      {"if_else with only a condition", TreeNode::make_control("r", "R", short_if), RunStatus::Completed,
       std::nullopt, "q"},
  };
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.what);
    // The step limit is set to the largest value so that it cannot be what stops these runs. Most
    // of them start no step at all, so the limit would not apply anyway.
    const Circuit c = tree_circuit(h.root, std::numeric_limits<std::uint32_t>::max());
    Player p{c};
    p.play(h.moves);
    // Through the run fold, as a synced run start would arrive.
    OneRunFold fold;
    payload::RunStarted started;
    started.run_id = "R";
    started.circuit_id = "c";
    // The circuit travels as a copy inside the start record, and the fold works from that copy
    // instead of the local variable.
    started.circuit = CircuitCopy(c);
    const auto t0 = std::chrono::steady_clock::now();
    fold.observe(domain::EventPayload(started), 0, "m");
    // Each record is unpacked into its own payload type and observed at its original time, after
    // the start record, since the fold learns the circuit from that one.
    for (const RunRecord& r : p.records)
      std::visit([&](const auto& k) { fold.observe(domain::EventPayload(k), r.at, "m"); }, r.event);
    // Settling consumes the fold, so nothing may be observed on it afterwards. The result is
    // checked before it is read, as it can be empty.
    const auto s = std::move(fold).settle();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, h.status);
    EXPECT_EQ(s->reason, h.reason);
    EXPECT_TRUE(s->ready.empty());
    // Generous: a runaway loop would take hours or overflow the stack.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  }
}

// A circuit without a tree handed to the tree advance must give the same state as the graph engine
// and as replay_run, so callers may use any of the three for it.
TEST(TreeRun, GraphCircuitsGoToTheGraphEngine) {
  Circuit g;
  g.id = "g";
  g.steps.push_back(Step{"s", "Start", StepKind::Start{}});
  // The start time of 5 is passed to all three calls alike, so a difference in how they record
  // times would show up in the comparison.
  const RunState a = tree::advance("R", g, {}, 5, "m");
  EXPECT_EQ(a, circuit_engine::advance("R", g, {}, 5, "m"));
  EXPECT_EQ(a, replay_run("R", g, {}, 5, "m"));
}

}  // namespace
}  // namespace calvorine_core::circuit_engine::tree
