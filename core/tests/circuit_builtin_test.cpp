// The circuits that ship with the program: their shapes and texts, validation, JSON round trips,
// dry runs to their success ends, and the resume copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "circuit/builtin.h"
#include "circuit_engine/eval.h"
#include "circuit_engine/reference.h"
#include "circuit_engine/run_fold.h"
#include "circuit_engine/simulate.h"
#include "circuit_engine/tree/validate.h"
#include "json/codec.h"

namespace calvorine_core::circuit::builtin {
namespace {

using tree::Control;
using tree::TreeNode;

// The catalog that validation asks about agents. It knows three names and returns nothing for
// others. Only claude and codex have an opposite, each being the other's; pi has none.
class ThreeAgents : public circuit_engine::HarnessCatalog {
 public:
  std::optional<Harness> lookup(std::string_view h) const override {
    if (h == "claude") return Harness{"Claude Code", true};
    if (h == "codex") return Harness{"Codex", true};
    if (h == "pi") return Harness{"Pi", false};
    return std::nullopt;
  }
  bool knows_which_exist() const override { return true; }
  std::optional<std::string> opposite(std::string_view h) const override {
    if (h == "claude") return "codex";
    if (h == "codex") return "claude";
    return std::nullopt;
  }
};

std::vector<std::string> ids_of(const std::vector<Circuit>& cs) {
  std::vector<std::string> out;
  for (const Circuit& c : cs) out.push_back(c.id);
  return out;
}

std::vector<std::string> edge_ids(const Circuit& c) {
  std::vector<std::string> out;
  for (const Edge& e : c.edges) out.push_back(e.id);
  return out;
}

// Reads c.tree without testing it, so it may be called only for circuits that are trees.
std::vector<std::string> tree_ids(const Circuit& c) {
  std::vector<std::string> out;
  c.tree->walk([&](const TreeNode& n) { out.push_back(n.id()); });
  return out;
}

// The search goes on one byte after each hit, so overlapping hits are counted too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// all() does not list the reviewed unattended circuit, though by_id finds it. It is added here so
// that the checks over every built-in include it.
std::vector<Circuit> every_builtin() {
  auto cs = all();
  cs.push_back(reviewed_unattended_circuit());
  return cs;
}

TEST(Builtins, ListAndCommonFields) {
  const auto cs = all();
  // The order is part of the check. The loop below relies on it: the first four entries are graphs
  // with steps and edges, and from index 4 on they are trees, whose steps and edges lists are
  // empty.
  EXPECT_EQ(ids_of(cs), (std::vector<std::string>{"builtin:default", "builtin:evaluate-and-fix",
                                                   "builtin:work-subtasks", "builtin:unattended",
                                                   "builtin:tree:default", "builtin:tree:evaluate-and-fix",
                                                   "builtin:tree:work-subtasks", "builtin:tree:unattended",
                                                   "builtin:tree:weekly-research"}));
  for (std::size_t i = 0; i < cs.size(); ++i) {
    SCOPED_TRACE(cs[i].id);
    EXPECT_EQ(cs[i].is_tree(), i >= 4);
    EXPECT_EQ(cs[i].steps.empty(), i >= 4);
    EXPECT_EQ(cs[i].edges.empty(), i >= 4);
    EXPECT_EQ(cs[i].max_step_runs, 100u);
    EXPECT_FALSE(cs[i].project_id);
    EXPECT_EQ(cs[i].created_at, 0);
    EXPECT_EQ(cs[i].updated_at, 0);
  }
  for (const Circuit& c : every_builtin()) {
    SCOPED_TRACE(c.id);
    // Fresh and equal on every call.
    EXPECT_EQ(by_id(c.id), c);
    for (const Step& st : c.steps) EXPECT_EQ(st.join, Join::All) << st.id;
    // An edge's id is made from its ends and port, as in "implement.changes->judge_opus". Renaming
    // a step or a port without its edge ids fails here.
    for (const Edge& e : c.edges) EXPECT_EQ(e.id, e.from + "." + e.port + "->" + e.to);
  }
  EXPECT_FALSE(by_id("builtin:nope"));
  // The "builtin:" prefix is part of the id; the bare name finds nothing.
  EXPECT_FALSE(by_id("default"));
}

TEST(Builtins, ValidateCleanAndRoundTrip) {
  const ThreeAgents catalog;
  for (const Circuit& c : every_builtin()) {
    SCOPED_TRACE(c.id);
    // The callback lets validation look up other circuits by id, and it knows the built-in ones
    // only.
    const auto issues = circuit_engine::tree::validate(c, catalog, [](const std::string& id) { return by_id(id); });
    // Any issue at all fails the test, and each is reported with its step, so one run shows the
    // whole list.
    for (const auto& i : issues) ADD_FAILURE() << i.step_id.value_or("-") << ": " << i.message;
    const std::string text = json::to_text(c);
    const auto back = json::from_text<Circuit>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c);
    // Writing the read circuit again must give the same text, byte for byte. This also holds the
    // written form steady, which comparing the two values alone would not do.
    EXPECT_EQ(json::to_text(*back), text);
  }
}

TEST(Builtins, GraphShapes) {
  struct Case {
    Circuit c;
    std::size_t steps, edges;
  };
  // The last row follows from the second. The reviewed circuit adds three steps to the unattended
  // 21, which gives 24, and it takes one edge away and adds four: 30 - 1 + 4 = 33.
  const Case cases[] = {{default_circuit(), 23, 32},
                        {unattended_circuit(), 21, 30},
                        {work_subtasks_circuit(), 17, 19},
                        {evaluate_and_fix_circuit(), 21, 33},
                        {reviewed_unattended_circuit(), 24, 33}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.c.id);
    EXPECT_EQ(k.c.steps.size(), k.steps);
    EXPECT_EQ(k.c.edges.size(), k.edges);
    std::set<std::string> ids;
    // insert reports false for an id already in the set, so a repeated step id is named in the
    // failure.
    for (const Step& st : k.c.steps) EXPECT_TRUE(ids.insert(st.id).second) << st.id;
    // Exactly one success end and the failure end "gave_up".
    EXPECT_EQ(k.c.step("gave_up")->kind.get_if<StepKind::End>()->outcome, RunOutcome::Failure);
    EXPECT_EQ(k.c.step("shipped")->kind.get_if<StepKind::End>()->outcome, RunOutcome::Success);
  }
  // Which circuits rebase, and whether a person is asked first.
  EXPECT_TRUE(default_circuit().step("rebase_offer"));
  // The reviewed circuit asks a person before the merge but not before a rebase, so it stands with
  // the unattended one here.
  for (const Circuit& c : {unattended_circuit(), reviewed_unattended_circuit()}) {
    EXPECT_TRUE(c.step("rebase")) << c.id;
    EXPECT_FALSE(c.step("rebase_offer")) << c.id;
  }
  for (const Circuit& c : {work_subtasks_circuit(), evaluate_and_fix_circuit()}) EXPECT_FALSE(c.step("rebase")) << c.id;
  // Two edges may share from and port.
  const auto ef = edge_ids(evaluate_and_fix_circuit());
  // One port with two edges starts both judges from the same result. The target is part of the
  // edge id, which keeps the two ids apart.
  EXPECT_EQ(std::count(ef.begin(), ef.end(), "implement.changes->judge_opus"), 1);
  EXPECT_EQ(std::count(ef.begin(), ef.end(), "implement.changes->judge_sonnet"), 1);
  // The step equals a session built with defaults only, so the standard circuit gives it no
  // settings of its own.
  EXPECT_EQ(default_circuit().step("implement")->kind, StepKind(StepKind::AgentSession{}));
}

TEST(Builtins, ReviewedUnattendedIsDerived) {
  const Circuit c = reviewed_unattended_circuit();
  const Circuit u = unattended_circuit();
  // The approval is put between in_review and merge. Steps above row 700 keep their place, while
  // merge moves down by 140 from 700 to 840, and approve takes the row it left.
  EXPECT_EQ(c.step("in_review")->y, 560);
  EXPECT_EQ(c.step("checks_failed")->y, 560);
  EXPECT_EQ(c.step("merge")->y, 840);  // at exactly 700 it moves
  EXPECT_EQ(c.step("gave_up")->y, 1540);
  EXPECT_EQ(c.step("approve")->y, 700);
  std::vector<std::string> tail;
  // Starts at the last step of the unattended circuit: with 21 steps that is index 20, "gave_up".
  // What follows must be exactly the three added steps, so additions go to the end and do not mix
  // with the copied ones.
  for (std::size_t i = u.steps.size() - 1; i < c.steps.size(); ++i) tail.push_back(c.steps[i].id);
  EXPECT_EQ(tail, (std::vector<std::string>{"gave_up", "approve", "changes_requested", "parked"}));
  // Looks at the two ends and not at the port, so no edge of any kind may lead from in_review to
  // merge past the approval.
  for (const Edge& e : c.edges) EXPECT_FALSE(e.from == "in_review" && e.to == "merge");
  auto expected = edge_ids(u);
  // The expected list is the unattended one without its direct edge, followed by the four new
  // edges in this order. The comparison is by position, so adding them in another order fails.
  std::erase(expected, "in_review.out->merge");
  for (const char* e : {"in_review.out->approve", "approve.approved->merge", "approve.rejected->changes_requested",
                        "changes_requested.out->parked"})
    expected.push_back(e);
  EXPECT_EQ(edge_ids(c), expected);
  EXPECT_EQ(c.step("approve")->kind.get_if<StepKind::WaitForUser>()->title, "Merge this into the initiative?");
}

TEST(Builtins, SharedTexts) {
  const std::string p = rebase_prompt();
  // The prompt is a template: its {base} places are still open here. The rule on the next line is
  // built with the same placeholder as its argument, so that its text can be found in the prompt
  // unchanged.
  EXPECT_EQ(count(p, "{base}"), 8u);
  EXPECT_EQ(count(p, local_base_rule("{base}")), 1u);
  EXPECT_NE(p.find("\"up to date\""), std::string::npos);
  EXPECT_NE(p.find("\"nothing to do\""), std::string::npos);
  EXPECT_TRUE(p.starts_with("Merging this task's branch into {base} was blocked by a conflict. Rebase"));
  EXPECT_TRUE(p.ends_with("you are done: the merge is retried automatically."));
  for (const Circuit& c : every_builtin()) {
    // all_steps also reaches the steps held in a tree, where the plain steps list is empty.
    for (const Step* st : c.all_steps()) {
      const auto* k = st->kind.get_if<StepKind::AgentSession>();
      if (k && k->goal == SessionGoal::Rebase) {
        EXPECT_EQ(k->prompt, p) << c.id;
        EXPECT_TRUE(k->resume) << c.id;
      }
    }
  }
  // The test is an "any" over equal comparisons of the merge's blockCode. With "dirty_base" it
  // holds; with "merge_conflict", or with no code at all, it does not.
  const Expr test = merge_blocked_on_uncommitted();
  ASSERT_EQ(test.op, Expr::Op::Any);
  std::vector<std::string> codes;
  for (const Expr& e : test.args) {
    EXPECT_EQ(e.step, "merge");
    EXPECT_EQ(e.key, "blockCode");
    EXPECT_EQ(e.cmp, CmpOp::Eq);
    codes.push_back(e.value.as_string());
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"dirty_worktree", "dirty_base", "dirty_repo", "stale_submodules"}));
  EXPECT_EQ(default_circuit().step("uncommitted_changes")->kind.get_if<StepKind::SetState>()->reason,
            std::string(kUncommittedSentence));
  // The gate holds while the rebase step has had fewer than 2 attempts: at 0 and 1 it is true,
  // from 2 on it is false.
  EXPECT_EQ(json::to_text(unattended_circuit().step("rebase_left")->kind),
            R"({"kind":"gate","expr":{"op":"attempts","arg":{"step":"rebase","cmp":"lt","value":2}}})");
}

// The rebase offer asks with the merge's own refusal, whatever blocked it: a conflict with the base,
// or an agent session that still runs, which no rebase would clear.
TEST(Builtins, TheRebaseOfferSaysWhatBlockedTheMerge) {
  const std::string refusals[] = {"an agent session is still running",
                                  "Merge blocked in repo: the branch conflicts with `main` in a.txt"};
  for (const Circuit& c : {default_circuit(), default_tree_circuit()}) {
    const Step* offer = nullptr;
    for (const Step* st : c.all_steps())
      if (st->id == "rebase_offer") offer = st;
    ASSERT_NE(offer, nullptr) << c.id;
    for (const std::string& why : refusals) {
      RunState run;
      run.circuit = c;
      StepRun merge;
      merge.id = "m1";
      merge.step_id = "merge";
      merge.attempt = 1;
      // A blocked merge is a step that succeeded and left by the port "blocked", not one that
      // failed. The reason travels in its output, from which the offer takes its words.
      merge.status = StepStatus::Succeeded;
      merge.port = "blocked";
      merge.output = json::Value::object({{"error", json::Value(why)}});
      run.steps.push_back(merge);
      // Expanding fills the step's text from the run's records and returns the filled step as the
      // first of a pair. The offer in the circuit itself is not changed.
      const auto expanded = circuit_engine::reference::expand_step_for(*offer, run, std::nullopt);
      ASSERT_TRUE(expanded) << c.id;
      const auto* wait = expanded->first.kind.get_if<StepKind::WaitForUser>();
      ASSERT_TRUE(wait != nullptr && wait->body) << c.id;
      EXPECT_TRUE(wait->body->starts_with("The merge was blocked: " + why + "\n\n")) << c.id << ": " << *wait->body;
      // The offer must not claim that the base has moved on, since that would be untrue when a
      // running session is what blocked the merge.
      EXPECT_EQ(wait->body->find("has moved on"), std::string::npos) << c.id << ": " << *wait->body;
      EXPECT_EQ(wait->title, "Merge blocked \u2014 rebase with AI?") << c.id;
    }
  }
}

// Where the standard circuit takes a blocked merge, by what blocked it: gates are decided on the
// merge's own output, the first step that is not a gate is where the run goes.
TEST(Builtins, ABlockedMergeIsRoutedByWhatBlockedIt) {
  const Circuit c = default_circuit();
  // Walks the graph by hand from the port "blocked" of the merge. At each gate it evaluates the
  // expression on the prepared run and leaves by "true" or "false"; the first step that is not a
  // gate is the answer. Nothing is started or finished on the way.
  const auto route = [&c](const json::Value& output) {
    RunState run;
    run.circuit = c;
    StepRun merge;
    merge.id = "m1";
    merge.step_id = "merge";
    merge.attempt = 1;
    merge.status = StepStatus::Succeeded;
    merge.port = "blocked";
    merge.output = output;
    run.steps.push_back(merge);
    std::string at = "merge";
    std::string port = "blocked";
    // Ten hops bound the walk, so gates that lead back to each other give a failing answer instead
    // of a hang.
    for (int hops = 0; hops < 10; ++hops) {
      std::string next;
      // If several edges shared this step and port, the last would win, so the walk suits only
      // ports with a single edge.
      for (const Edge& e : c.edges)
        if (e.from == at && e.port == port) next = e.to;
      // The returned words match no expected step, so a missing edge fails the comparison and says
      // where the walk ended.
      if (next.empty()) return "<no edge from " + at + "." + port + ">";
      const auto* gate = c.step(next)->kind.get_if<StepKind::Gate>();
      if (gate == nullptr) return next;
      at = next;
      port = circuit_engine::eval(gate->expr, run) ? "true" : "false";
    }
    return std::string("<a loop of gates>");
  };
  // Without a code the key is left out altogether rather than written empty, which is the shape
  // the last row below tests.
  const auto blocked = [](std::optional<std::string> code) {
    json::Object o;
    o.emplace_back("error", json::Value(std::string("why")));
    if (code) o.emplace_back("blockCode", json::Value(*code));
    return json::Value::object(std::move(o));
  };
  struct Case {
    std::optional<std::string> code;
    std::string to;
  };
  // For "base_busy" the uncommitted gate is false and the cut_short gate true, which leads to
  // merge_again. "dirty_worktree" already leaves at the first gate. With no code neither gate
  // holds, and the run falls through to the rebase offer.
  const Case cases[] = {
      {"interrupted", "merge_again"},        {"base_busy", "merge_again"},
      {"merge_conflict", "rebase_offer"},    {"merge_in_progress", "rebase_offer"},
      {"dirty_worktree", "uncommitted_changes"}, {std::nullopt, "rebase_offer"},
  };
  for (const Case& k : cases) EXPECT_EQ(route(blocked(k.code)), k.to) << k.code.value_or("<no code>");

  // The offer says the merge did not finish, with the merge's own words, and runs it again.
  const Step* again = c.step("merge_again");
  ASSERT_NE(again, nullptr);
  RunState run;
  run.circuit = c;
  StepRun merge;
  merge.id = "m1";
  merge.step_id = "merge";
  merge.attempt = 1;
  merge.status = StepStatus::Succeeded;
  merge.port = "blocked";
  merge.output = blocked("interrupted");
  run.steps.push_back(merge);
  const auto expanded = circuit_engine::reference::expand_step_for(*again, run, std::nullopt);
  ASSERT_TRUE(expanded);
  const auto* wait = expanded->first.kind.get_if<StepKind::WaitForUser>();
  ASSERT_TRUE(wait != nullptr && wait->body);
  EXPECT_EQ(wait->title, "Merge interrupted \u2014 run it again?");
  EXPECT_TRUE(wait->body->starts_with("The merge did not finish: why\n\n")) << *wait->body;
  // Both answers need a way on: yes goes back to the merge, no to the step where a blocked merge
  // ends.
  const auto ids = edge_ids(c);
  for (const char* e : {"merge_again.approved->merge", "merge_again.rejected->merge_blocked"})
    EXPECT_NE(std::find(ids.begin(), ids.end(), e), ids.end()) << e;
}

// A run of a built-in against a small world: gates decide on their own expression, and every other
// step that waits finishes with the next move the world has for it. Both engines, real records.
struct Played {
  // The state as replayed last, from which the tests read the final status and reason.
  RunState state;
  std::string waits_at;  // the step the run waits on when the world had no more moves; "" if none
  // Counts the starts of each step. A step that did not run has no entry, so its absence is tested
  // with count, while at() would throw.
  std::map<std::string, int> ran;
};

// Returns a pointer into the circuit, valid only as long as the circuit lives, or null when no
// step has the id. It searches graphs and trees alike.
const Step* step_of(const Circuit& c, std::string_view id) {
  for (const Step* st : c.all_steps())
    if (st->id == id) return st;
  return nullptr;
}

// Plays a run to its end or until it is stuck. Each pass replays all records from the start to get
// the state, then does one thing: it starts the first ready step, or finishes one running step
// with the next answer from its queue. The state itself is not edited; it changes only through the
// records added. The world is passed by value because its queues are used up.
Played play(const Circuit& c, std::map<std::string, std::deque<std::pair<std::string, json::Value>>> world) {
  namespace payload = domain::payload;
  std::vector<circuit_engine::RunRecord> records;
  // Raised before each use, so every record has its own time and later records have later times.
  std::int64_t clock = 0;
  int step_runs = 0;
  Played out;
  const auto finish = [&](const std::string& run, std::string port, json::Value output) {
    records.push_back({payload::StepFinished{"r", run, std::move(port), std::move(output)}, ++clock});
  };
  // Bounds the run, so a circuit that goes round for ever ends as a test failure. Starting a step
  // and finishing a waiting one each take a pass.
  for (int moves = 0; moves < 200; ++moves) {
    out.state = circuit_engine::replay_run("r", c, records, 0, "test");
    if (out.state.status != RunStatus::Running) return out;
    if (!out.state.ready.empty()) {
      // One step is started per pass, although more may be ready; the others are still ready after
      // the next replay.
      const ReadyStep next = out.state.ready.front();
      const Step* st = step_of(c, next.step_id);
      if (st == nullptr) return out;
      const std::string run = "sr" + std::to_string(++step_runs);
      records.push_back({payload::StepStarted{"r", run, st->id, next.attempt, std::nullopt, std::nullopt}, ++clock});
      ++out.ran[st->id];
      const StepKind& k = st->kind;
      // Only gates, starts, state changes and ends are finished at once. Any other step stays
      // running, and the world is asked about it when nothing is ready any more. The gate is
      // evaluated on the state from before its own start record.
      if (const auto* gate = k.get_if<StepKind::Gate>())
        finish(run, circuit_engine::eval(gate->expr, out.state) ? "true" : "false", json::Value());
      else if (k.is<StepKind::Start>() || k.is<StepKind::SetState>() || k.is<StepKind::End>())
        finish(run, "out", json::Value());
      // Going round again here means that all ready steps are started before any waiting step is
      // finished, so steps that run side by side are all open when the world answers.
      continue;
    }
    bool moved = false;
    for (const StepRun& r : out.state.steps) {
      if (r.status != StepStatus::Running) continue;
      // Indexing makes an empty queue for a step the world does not mention, so an unknown step
      // and one with no answers left are treated alike.
      auto& queue = world[r.step_id];
      if (queue.empty()) {
        out.waits_at = r.step_id;
        // The search goes on, because another running step may still have an answer. If none has,
        // waits_at keeps the last step looked at.
        continue;
      }
      finish(r.id, queue.front().first, queue.front().second);
      queue.pop_front();
      moved = true;
      // One finish per pass: it may make new steps ready or end the run, so the state has to be
      // replayed before the next choice.
      break;
    }
    if (!moved) return out;
    // The name noted during the search is dropped, since the run did move; only a run that is
    // really stuck keeps one.
    out.waits_at.clear();
  }
  ADD_FAILURE() << c.id << " never stopped";
  return out;
}

// How each circuit that merges takes a merge cut short (by a stop of the program, or another merge
// holding the repository past the wait) and one blocked by a conflict: a person is asked to run
// it again where there is one to ask, the unattended ones run it again by themselves a few times,
// and a conflict still goes to a rebase.
TEST(Builtins, AMergeCutShortIsRunAgainAndAConflictRebased) {
  const auto blocked = [](std::string code) {
    return std::pair<std::string, json::Value>(
        "blocked", json::Value::object({{"error", json::Value(std::string("why"))}, {"blockCode", json::Value(code)}}));
  };
  const std::pair<std::string, json::Value> merged("merged", json::Value());
  const auto reply = [](std::string port) { return std::pair<std::string, json::Value>(std::move(port), json::Value()); };
  // Says who deals with a merge cut short. The reviewed unattended circuit counts as Nobody: a
  // person approves its merge beforehand, but it repeats one that was cut short by itself.
  enum class Who { Person, Nobody };
  struct Case {
    Circuit c;
    Who who;
  };
  const Case circuits[] = {{default_circuit(), Who::Person},
                           {default_tree_circuit(), Who::Person},
                           {unattended_circuit(), Who::Nobody},
                           {reviewed_unattended_circuit(), Who::Nobody},
                           {unattended_tree_circuit(), Who::Nobody}};
  const std::string again_sentence =
      "The merge was cut short before it finished, and running it again was declined. Nothing of it is in the base "
      "branch.";
  for (const Case& k : circuits) {
    SCOPED_TRACE(k.c.id);
    // Answers each outside step up to the merge in the simplest way, so that only the merges and
    // the answers to merge_again differ between runs. Entries for steps that a circuit does not
    // have are simply not used. The rebase steps get no answer, so a run that reaches one stops
    // there and shows it in waits_at.
    const auto world = [&](std::deque<std::pair<std::string, json::Value>> merges,
                           std::deque<std::pair<std::string, json::Value>> again = {}) {
      std::map<std::string, std::deque<std::pair<std::string, json::Value>>> w;
      w["workspace"] = {reply("ok")};
      w["implement"] = {reply("changes")};
      w["checks"] = {reply("passed")};
      w["approve"] = {reply("approved")};
      w["cleanup"] = {reply("out")};
      w["merge"] = std::move(merges);
      w["merge_again"] = std::move(again);
      return play(k.c, std::move(w));
    };
    for (const char* code : {"interrupted", "base_busy"}) {
      SCOPED_TRACE(code);
      if (k.who == Who::Person) {
        // Asked with the merge's own words; approving runs it again and it lands.
        const Played asked = world({blocked(code)});
        // merge_again got no answer in this world, so the run rests on the question and its state
        // can be used to expand the text.
        EXPECT_EQ(asked.waits_at, "merge_again");
        const Step* offer = step_of(k.c, "merge_again");
        ASSERT_NE(offer, nullptr);
        const auto expanded = circuit_engine::reference::expand_step_for(*offer, asked.state, std::nullopt);
        ASSERT_TRUE(expanded);
        const auto* wait = expanded->first.kind.get_if<StepKind::WaitForUser>();
        ASSERT_TRUE(wait != nullptr && wait->body);
        EXPECT_EQ(wait->title, "Merge interrupted \u2014 run it again?");
        EXPECT_TRUE(wait->body->starts_with("The merge did not finish: why\n\n")) << *wait->body;
        EXPECT_EQ(asked.ran.count("rebase_offer"), 0u);
        const Played landed = world({blocked(code), merged}, {reply("approved")});
        EXPECT_EQ(landed.state.status, RunStatus::Completed) << landed.state.reason.value_or("");
        // Two runs of the merge: the one cut short and the one that landed. The checks after it
        // show that no rebase came in between.
        EXPECT_EQ(landed.ran.at("merge"), 2);
        EXPECT_EQ(landed.ran.count("rebase"), 0u);
        EXPECT_EQ(landed.ran.count("rebase_offer"), 0u);
        // Declining stops the run as a blocked merge does.
        const Played declined = world({blocked(code)}, {reply("rejected")});
        EXPECT_EQ(declined.state.status, RunStatus::Failed);
        EXPECT_EQ(declined.ran.at("merge"), 1);
        // The tree has no step for a blocked merge and ends with a sentence as its reason; the
        // graph is recognised by having run its merge_blocked step.
        if (k.c.is_tree()) EXPECT_EQ(declined.state.reason, again_sentence);
        else EXPECT_EQ(declined.ran.count("merge_blocked"), 1u);
      } else {
        // Run again by itself, and it lands.
        const Played landed = world({blocked(code), merged});
        EXPECT_EQ(landed.state.status, RunStatus::Completed) << landed.state.reason.value_or("");
        EXPECT_EQ(landed.ran.at("merge"), 2);
        EXPECT_EQ(landed.ran.count("rebase"), 0u);
        // Cut short every time: three merges in all, then it ends as a blocked merge does.
        const Played gave_up = world({blocked(code), blocked(code), blocked(code), blocked(code)});
        EXPECT_EQ(gave_up.state.status, RunStatus::Failed);
        EXPECT_EQ(gave_up.ran.at("merge"), 3);
        EXPECT_EQ(gave_up.ran.count("rebase"), 0u);
        // A tree's run ends with the merge's own words, as for any blocked merge.
        if (k.c.is_tree()) EXPECT_EQ(gave_up.state.reason, "why");
        else EXPECT_EQ(gave_up.ran.count("merge_blocked"), 1u);
      }
    }
    // A conflict is still rebased, asking first where a person is there.
    const Played conflict = world({blocked("merge_conflict")});
    // With a single blocked answer and none for the rebase steps, the run must come to rest at the
    // first step that deals with the conflict.
    EXPECT_EQ(conflict.waits_at, k.who == Who::Person ? "rebase_offer" : "rebase");
    EXPECT_EQ(conflict.ran.count("merge_again"), 0u);
  }
}

TEST(Builtins, TreeShapes) {
  struct Case {
    Circuit c;
    std::size_t nodes;
  };
  const Case cases[] = {{default_tree_circuit(), 21},
                        {unattended_tree_circuit(), 14},
                        {work_subtasks_tree_circuit(), 14},
                        {evaluate_and_fix_tree_circuit(), 18},
                        {weekly_research_circuit(), 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.c.id);
    const auto ids = tree_ids(k.c);
    EXPECT_EQ(ids.size(), k.nodes);
    // A set drops repeated ids, so equal sizes mean that each node's id occurs once in its tree.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    k.c.tree->walk([](const TreeNode& n) { EXPECT_FALSE(n.cleanup()) << n.id(); });
  }
  // Before each new merge: the merge again when it was cut short, else the rebase round.
  const auto ids_below = [](const TreeNode& n) {
    std::vector<std::string> out;
    for (const TreeNode& k : n.children()) out.push_back(k.id());
    return out;
  };
  // Builds the merge with or without a person to ask and returns the steps of its rebase round.
  // The retry allows three merges in all, which is where the three in the played runs come from.
  // Without a person the condition is turned round: not_cut_short leads to the rebase round, and a
  // merge that was cut short skips it and goes straight to the next try.
  const auto round_ids = [&](bool offer) {
    const TreeNode m = merge_with_rebases(offer);
    EXPECT_TRUE(m.is(Control::Kind::Retry));
    EXPECT_EQ(m.control.max, 3u);
    EXPECT_TRUE(m.before()->is(Control::Kind::IfElse));
    EXPECT_EQ(ids_below(*m.before()), offer ? (std::vector<std::string>{"cut_short", "merge_again", "rebase_round"})
                                             : (std::vector<std::string>{"not_cut_short", "rebase_round"}));
    const TreeNode* round = m.before()->find("rebase_round");
    EXPECT_TRUE(round->is(Control::Kind::InOrder));
    return ids_below(*round);
  };
  EXPECT_EQ(round_ids(false), (std::vector<std::string>{"uncommitted", "rebase"}));
  EXPECT_EQ(round_ids(true), (std::vector<std::string>{"uncommitted", "rebase_offer", "rebase"}));
  // The trees' gate passes when nothing is uncommitted: the negation of the graphs' test.
  const Circuit standard = default_tree_circuit();
  const TreeNode* gate = standard.tree->find("uncommitted");
  // In the tree this gate must be true for the run to go on, and when it is false the run stops
  // with the sentence checked below. The graph asks the opposite question, where true leads to
  // uncommitted_changes.
  EXPECT_EQ(gate->step.kind.get_if<StepKind::Gate>()->expr, Expr::negate(merge_blocked_on_uncommitted()));
  EXPECT_EQ(gate->failure_reason, std::string(kUncommittedSentence));
  // Merge leaves: the evaluate-and-fix tree's alone has no sentence.
  for (const Circuit& c : {default_tree_circuit(), unattended_tree_circuit(), work_subtasks_tree_circuit()})
    EXPECT_TRUE(c.tree->find("merge")->failure_reason) << c.id;
  EXPECT_FALSE(evaluate_and_fix_tree_circuit().tree->find("merge")->failure_reason);
  const Circuit ef = evaluate_and_fix_tree_circuit();
  const TreeNode* reviewing = ef.tree->find("reviewing");
  // Four reviews in all, counted as for the merge above. The fix runs before each new one, so
  // there are at most three fixes.
  EXPECT_EQ(reviewing->control.max, 4u);
  EXPECT_TRUE(ef.tree->find("reviews")->is(Control::Kind::Together));
  EXPECT_TRUE(ef.tree->find("review")->is(Control::Kind::IfElse));
  EXPECT_EQ(reviewing->before()->id(), "fix");
  EXPECT_EQ(ef.tree->find("judge_opus")->step.kind.get_if<StepKind::AgentEval>()->model, ModelChoice{"opus"});
  const Circuit weekly = weekly_research_circuit();
  const TreeNode* decide = weekly.tree->find("decide");
  // Asserted before the index on the next line, which would otherwise read past the end if a child
  // were missing.
  ASSERT_EQ(decide->children().size(), 2u);
  EXPECT_EQ(decide->children()[1].id(), "file");
}

// Dry runs of the default circuits with a person who approves and agents that produce changes.
TEST(Builtins, DryRunsReachTheirSuccessEnd) {
  using circuit_engine::simulate::SimAction;
  const auto finish = [](std::string id, std::string port) { return SimAction{SimAction::Finish{id, port}}; };
  struct Case {
    Circuit c;
    std::vector<SimAction> script;
    std::string end_step;  // the end step that must have run, "" for a tree
  };
  // One script serves the standard graph and its tree, since both use the same step ids and ports
  // for the work that is done outside the engine.
  const std::vector<SimAction> happy = {finish("workspace", "ok"), finish("implement", "changes"),
                                        finish("approve", "approved"), finish("merge", "merged"),
                                        finish("cleanup", "out")};
  // Here a gate's answer is written in the script, whereas play works it out from the merge's
  // output. The two forms differ after a blocked merge. The graph asks uncommitted first, and
  // "false" lets it go on to cut_short. The tree asks cut_short first, and its uncommitted gate is
  // the negated one, so there "true" is the answer that goes on.
  const Case cases[] = {
      {default_circuit(), happy, "shipped"},
      {default_tree_circuit(), happy, ""},
      // A blocked merge: not uncommitted files, so a person accepts the rebase, which lands.
      {default_circuit(),
       {finish("workspace", "ok"), finish("implement", "changes"), finish("approve", "approved"),
        finish("merge", "blocked"), finish("uncommitted", "false"), finish("cut_short", "false"),
        finish("rebase_offer", "approved"), finish("rebase", "changes"), finish("merge", "merged"),
        finish("cleanup", "out")},
       "shipped"},
      // A merge cut short: a person runs it again, and it lands.
      {default_circuit(),
       {finish("workspace", "ok"), finish("implement", "changes"), finish("approve", "approved"),
        finish("merge", "blocked"), finish("uncommitted", "false"), finish("cut_short", "true"),
        finish("merge_again", "approved"), finish("merge", "merged"), finish("cleanup", "out")},
       "shipped"},
      {default_tree_circuit(),
       {finish("workspace", "ok"), finish("implement", "changes"), finish("approve", "approved"),
        finish("merge", "blocked"), finish("cut_short", "false"), finish("uncommitted", "true"),
        finish("rebase_offer", "approved"), finish("rebase", "changes"), finish("merge", "merged"),
        finish("cleanup", "out")},
       ""},
      {unattended_circuit(),
       {finish("workspace", "ok"), finish("implement", "changes"), finish("checks", "passed"),
        finish("merge", "merged"), finish("cleanup", "out")},
       "shipped"},
                        {unattended_tree_circuit(),
       {finish("workspace", "ok"), finish("implement", "changes"), finish("checks", "passed"),
        finish("merge", "merged"), finish("cleanup", "out")},
       ""},
      {work_subtasks_circuit(),
       {finish("workspace", "ok"), finish("subtasks", "done"), finish("integration", "passed"),
        finish("approve", "approved"), finish("merge", "merged"), finish("cleanup", "out")},
       "shipped"},
      {work_subtasks_tree_circuit(),
       {finish("workspace", "ok"), finish("subtasks", "done"), finish("integration", "passed"),
        finish("approve", "approved"), finish("merge", "merged"), finish("cleanup", "out")},
       ""},
      {evaluate_and_fix_circuit(),
       {finish("workspace", "ok"), finish("implement", "changes"), finish("judge_opus", "pass"),
        finish("judge_sonnet", "fail"), finish("both_happy", "false"), finish("fix", "changes"),
        finish("judge_opus", "pass"), finish("judge_sonnet", "pass"), finish("both_happy", "true"),
        finish("approve", "approved"), finish("merge", "merged"), finish("cleanup", "out")},
       "shipped"},
      {reviewed_unattended_circuit(),
       {finish("workspace", "ok"), finish("implement", "changes"), finish("checks", "passed"),
        finish("approve", "approved"), finish("merge", "merged"), finish("cleanup", "out")},
       "shipped"},
      {weekly_research_circuit(),
       {finish("research", "answered"), finish("propose", "proposed"), finish("review", "approved"),
        finish("file", "filed")},
       ""},
      {evaluate_and_fix_tree_circuit(),
       {finish("workspace", "ok"), finish("implement", "changes"), finish("judge_opus", "fail"),
        finish("judge_sonnet", "pass"), finish("fix", "changes"), finish("judge_opus", "pass"),
        finish("judge_sonnet", "pass"), finish("approve", "approved"), finish("merge", "merged"),
        finish("cleanup", "out")},
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.c.id);
    const circuit_engine::simulate::Simulation sim = circuit_engine::simulate::simulate(k.c, k.script);
    // The text after << is evaluated only when the check fails, so refused is read only when it
    // holds something.
    EXPECT_FALSE(sim.refused) << sim.refused->message;
    // This alone does not tell which end was reached, because parking also completes a run. The
    // graphs therefore name their end step as well.
    EXPECT_EQ(sim.state.status, RunStatus::Completed) << sim.state.reason.value_or("");
    if (!k.end_step.empty()) {
      const StepRun* end = sim.state.current(k.end_step);
      ASSERT_TRUE(end);
      EXPECT_EQ(end->status, StepStatus::Succeeded);
      EXPECT_EQ(end->port, "out");
    }
  }
  // A rejected diff parks the task: a success end, but not "shipped".
  const auto parked = circuit_engine::simulate::simulate(
      default_circuit(), {finish("workspace", "ok"), finish("implement", "changes"), finish("approve", "rejected")});
  EXPECT_EQ(parked.state.status, RunStatus::Completed);
  // Tolerates a step without a run, for which current gives null; this is needed for the ends that
  // were not reached.
  const auto finished = [](const RunState& st, std::string_view id) {
    const StepRun* r = st.current(id);
    return r && r->status == StepStatus::Succeeded;
  };
  EXPECT_TRUE(finished(parked.state, "parked"));
  EXPECT_FALSE(finished(parked.state, "shipped"));
  // Uncommitted files stop the default graph on its failure end.
  const auto stuck = circuit_engine::simulate::simulate(
      default_circuit(), {finish("workspace", "ok"), finish("implement", "changes"), finish("approve", "approved"),
                          finish("merge", "blocked"), finish("uncommitted", "true")});
  // Here the run fails although its last step succeeded: the outcome comes from the kind of the
  // end step, not from how that step itself went.
  EXPECT_EQ(stuck.state.status, RunStatus::Failed);
  EXPECT_TRUE(finished(stuck.state, "gave_up"));
  EXPECT_FALSE(finished(stuck.state, "shipped"));
}

TEST(ResumeCircuits, WhichCircuitsResume) {
  // Only the opening is what the copy is recognised by; the words after it are free.
  const std::string fix = std::string(kCheckFixOpening) + " — make them pass.";
  const std::string back = std::string(kSendBackOpening) + ": see the notes.";
  for (const Circuit& c : every_builtin()) {
    SCOPED_TRACE(c.id);
    // The index of "implement" in this list is used further down on the copy's steps_mut, so both
    // lists must give the steps in the same order.
    const auto steps = c.all_steps();
    const bool has_check = std::any_of(steps.begin(), steps.end(), [](const Step* s) { return s->kind.is<StepKind::Check>(); });
    const bool has_work = c.step("implement") != nullptr;
    const auto f = fixing_checks(c, fix);
    // The check fix needs a check step as well as the coding step, while sending back needs only
    // the coding step. Where one is missing, the answer is empty and not an unchanged copy.
    EXPECT_EQ(f.has_value(), has_check && has_work);
    const auto b = sending_back(c, back);
    ASSERT_EQ(b.has_value(), has_work);
    if (!b) continue;
    const auto* k = b->step("implement")->kind.get_if<StepKind::AgentSession>();
    EXPECT_EQ(k->prompt, back);
    EXPECT_TRUE(k->resume);
    // The resumed session must not plan first, whatever the circuit had set for its coding step.
    EXPECT_FALSE(k->plan);
    EXPECT_TRUE(is_send_back(*b));
    EXPECT_FALSE(is_check_fix(*b));
    // The circuit it came from is not taken for a send back, so the mark lies in the copied step
    // alone.
    EXPECT_FALSE(is_send_back(c));
    // Only the first coding step changes.
    Circuit expect = c;
    *expect.steps_mut()[std::find_if(steps.begin(), steps.end(), [](const Step* s) { return s->id == "implement"; }) -
                        steps.begin()] = *b->step("implement");
    // Compares whole circuits, so a change to any other step, edge or field in the copy would show
    // here.
    EXPECT_EQ(*b, expect);
    if (f) {
      EXPECT_TRUE(is_check_fix(*f));
      EXPECT_FALSE(is_send_back(*f));
    }
  }
  // The fix pass of the evaluate-and-fix graph keeps its own prompt.
  const auto ef = sending_back(evaluate_and_fix_circuit(), back);
  EXPECT_EQ(ef->step("fix")->kind, evaluate_and_fix_circuit().step("fix")->kind);
  // The standard circuit has no check step, so there is nothing to fix and no copy is made.
  EXPECT_FALSE(fixing_checks(default_circuit(), fix));
  EXPECT_TRUE(fixing_checks(unattended_tree_circuit(), fix));
}

TEST(ResumeCircuits, RecognisedByTheOpeningOnly) {
  struct Case {
    const char* what;
    std::string prompt;
    bool resume;
    bool check_fix;
    bool send_back;
  };
  const std::string open_fix(kCheckFixOpening);
  const std::string open_back(kSendBackOpening);
  // Both conditions must hold: the prompt begins with the opening, and the session resumes. The
  // opening alone is enough, one byte less is not, and letter case counts. In the last row the
  // text matches but resume is off, so neither question says yes.
  const Case cases[] = {
      {"exactly the opening", open_fix, true, true, false},
      {"one byte short", open_fix.substr(0, open_fix.size() - 1), true, false, false},
      {"other case", "the project's checks failed on this task's branch", true, false, false},
      {"send back, exactly", open_back, true, false, true},
      {"not resumed", open_fix + "!", false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Circuit c = default_circuit();
    // Index 2 must be the coding session of the standard circuit. A step added before it would
    // shift the index, and get_if gives null for a step of another kind.
    auto* s = c.steps_mut()[2]->kind.get_if<StepKind::AgentSession>();
    s->prompt = k.prompt;
    s->resume = k.resume;
    EXPECT_EQ(is_check_fix(c), k.check_fix);
    EXPECT_EQ(is_send_back(c), k.send_back);
  }
  // The lengths in bytes are pinned because recognition depends on the exact text: a prompt that
  // begins with a different wording would no longer be recognised.
  EXPECT_EQ(kCheckFixOpening.size(), 49u);
  EXPECT_EQ(kSendBackOpening.size(), 64u);
}

}  // namespace
}  // namespace calvorine_core::circuit::builtin
